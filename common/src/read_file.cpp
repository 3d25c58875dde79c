#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors.h"
#include "kovra/files.h"
#include "unique_fd.h"

namespace kovra {
namespace {

using detail::byteCount;

[[noreturn]] void throwTooLarge(const std::string &name, const std::string &subject, uint64_t maxSize) {
    throw FileError("read", name, subject + ", more than the limit of " + byteCount(maxSize));
}

// Reads until `buffer` is full or the end of the input; returns the count.
size_t readUpTo(int fd, uint8_t *buffer, size_t size, const std::string &name) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            detail::throwSystemError("read", name, errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Files in /proc and the like report a size of 0 (or a page) and deliver
// something else; an ordinary file may be changed by another program while it
// is read. Either way the bytes read are not the file the size described, so
// coding them would silently produce the wrong result.
[[noreturn]] void throwChangedSize(const std::string &name, bool grew) {
    throw FileError("read", name,
                    grew ? "the file grew while it was read" : "the file shrank while it was read");
}

}  // namespace

std::vector<uint8_t> readWholeFile(const std::filesystem::path &path, uint64_t maxSize) {
    const std::string name = path.string();
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        detail::throwSystemError("read", name, errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        detail::throwSystemError("read", name, errno);
    if (S_ISDIR(st.st_mode))
        throw FileError("read", name, "it is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw FileError("read", name, "it is not a regular file");

    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize)
        throwTooLarge(name, "the file is " + byteCount(size), maxSize);

    std::vector<uint8_t> data(size);
    if (readUpTo(fd.get(), data.data(), data.size(), name) != size)
        throwChangedSize(name, false);
    uint8_t extra;
    if (readUpTo(fd.get(), &extra, 1, name) != 0)
        throwChangedSize(name, true);
    return data;
}

std::vector<uint8_t> readToEnd(int fd, const std::string &name, uint64_t maxSize) {
    std::vector<uint8_t> data;
    size_t chunk = 1 << 16;
    for (;;) {
        const size_t start = data.size();
        data.resize(start + chunk);
        const size_t got = readUpTo(fd, data.data() + start, chunk, name);
        data.resize(start + got);
        if (data.size() > maxSize)
            throwTooLarge(name, "the input is longer", maxSize);
        if (got < chunk)
            return data;
        chunk = std::min<size_t>(chunk * 2, size_t{1} << 26);
    }
}

}  // namespace kovra
