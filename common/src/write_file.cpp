#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "kovra/files.h"
#include "kovra/temporary_file.h"

namespace kovra {
namespace {

// The mode a newly created file gets, read once before main (umask can only
// be read by setting it, which must not race with other threads).
const mode_t g_newFileMode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

// Refuses targets that a rename would destroy or that cannot be replaced.
void checkTarget(const std::filesystem::path &target, bool overwrite) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return;  // absent, or unreachable: creating the temporary will say why
    const std::string name = target.string();
    if (S_ISDIR(st.st_mode))
        throw FileError("write", name, "it is a folder");
    if (!S_ISREG(st.st_mode))
        throw FileError("write", name, "it is not a regular file");
    if (!overwrite)
        throw FileError("write", name, "the file already exists");
}

void writeAll(int fd, std::span<const uint8_t> data, const std::string &name) {
    while (!data.empty()) {
        ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            detail::throwSystemError("write", name, errno);
        }
        data = data.subspan(static_cast<size_t>(put));
    }
}

struct stat metadataOf(const std::filesystem::path &source, const std::string &name) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        throw FileError("write", name,
                        "cannot read the mode and time of " + source.string() + ": " +
                            detail::systemCause(errno));
    return st;
}

void applyMetadata(int fd, const struct stat *source, const std::string &name) {
    // Only permission bits travel: set-user-ID and the like are not ours to copy.
    const mode_t mode = source ? (source->st_mode & 0777) : g_newFileMode;
    if (::fchmod(fd, mode) != 0)
        detail::throwSystemError("write", name, errno);
    if (source) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, source->st_mtim};
        if (::futimens(fd, times) != 0)
            detail::throwSystemError("write", name, errno);
    }
}

}  // namespace

bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void writeFileAtomically(const std::filesystem::path &target, std::span<const uint8_t> data,
                         const WriteOptions &options) {
    const std::string name = target.string();
    checkTarget(target, options.overwrite);
    struct stat source {};
    if (options.copyMetaFrom)
        source = metadataOf(*options.copyMetaFrom, name);

    TemporaryFile temporary(target);
    writeAll(temporary.fd(), data, name);
    applyMetadata(temporary.fd(), options.copyMetaFrom ? &source : nullptr, name);
    if (::fsync(temporary.fd()) != 0)
        detail::throwSystemError("write", name, errno);
    temporary.close();
    temporary.publish(options.overwrite);
}

}  // namespace kovra
