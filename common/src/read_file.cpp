#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors.h"
#include "file_identity.h"
#include "kovra/files.h"
#include "unique_fd.h"

namespace kovra {
namespace {

using detail::byteCount;

[[noreturn]] void throwTooLarge(const std::string &name, const std::string &subject, uint64_t maxSize) {
    throw SizeLimitError("read", name, subject + ", more than the limit of " + byteCount(maxSize));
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

// Reads to the end of an input of unknown length. Never asks for more than
// one byte past the limit, so an endless or huge input is refused as soon as
// it passes the limit rather than after a further chunk.
std::vector<uint8_t> readUnknownLength(int fd, const std::string &name, uint64_t maxSize) {
    std::vector<uint8_t> data;
    size_t chunk = size_t{1} << 16;
    for (;;) {
        const uint64_t allowed = maxSize + 1 - data.size();
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(chunk, allowed));
        const size_t start = data.size();
        data.resize(start + ask);
        const size_t got = readUpTo(fd, data.data() + start, ask, name);
        data.resize(start + got);
        if (data.size() > maxSize)
            throwTooLarge(name, "the input is longer", maxSize);
        if (got < ask)
            return data;
        chunk = std::min<size_t>(chunk * 2, size_t{1} << 26);
    }
}

// An ordinary file may be changed by another program while it is read; the
// bytes read are then not the file the size described, so coding them would
// silently produce the wrong result.
[[noreturn]] void throwChangedSize(const std::string &name, bool grew) {
    throw FileError("read", name, grew ? "the file grew while it was read" : "the file shrank while it was read");
}

std::vector<uint8_t> readKnownSize(int fd, uint64_t size, const std::string &name) {
    std::vector<uint8_t> data(size);
    if (readUpTo(fd, data.data(), data.size(), name) != size)
        throwChangedSize(name, false);
    uint8_t extra;
    if (readUpTo(fd, &extra, 1, name) != 0)
        throwChangedSize(name, true);
    return data;
}

}  // namespace

std::vector<uint8_t> readWholeFile(const std::filesystem::path &path, uint64_t maxSize, FileIdentity *identity) {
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
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        throw FileError("read", name, "it is not a regular file");
    if (identity)
        *identity = detail::identityOf(st);

    const auto size = static_cast<uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && size > 0) {
        if (size > maxSize)
            throwTooLarge(name, "the file is " + byteCount(size), maxSize);
        return readKnownSize(fd.get(), size, name);
    }
    // Devices and files that do not know their size ahead (those of /proc
    // report 0) are read to their end; a device reads blocking, as usual.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return readUnknownLength(fd.get(), name, maxSize);
}

std::vector<uint8_t> readToEnd(int fd, const std::string &name, uint64_t maxSize) {
    // A redirected regular file tells its length: refuse it without reading.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        const uint64_t left = static_cast<uint64_t>(st.st_size - std::max<off_t>(position, 0));
        if (position >= 0 && position <= st.st_size && left > maxSize)
            throwTooLarge(name, "the input is " + byteCount(left), maxSize);
    }
    return readUnknownLength(fd, name, maxSize);
}

}  // namespace kovra
