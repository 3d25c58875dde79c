#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "kovra/files.h"
#include "device_target.h"
#include "kovra/temporary_file.h"
#include "unique_fd.h"

namespace kovra {
namespace {

void writeAll(int fd, std::span<const uint8_t> data, const std::string &name) {
    if (const int err = writeFully(fd, data))
        detail::throwSystemError("write", name, err);
}

struct stat metadataOf(const std::filesystem::path &source, const std::string &name) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        throw FileError("write", name,
                        "cannot read the mode and time of " + source.string() + ": " + systemErrorText(errno));
    return st;
}

void applyMetadata(int fd, const struct stat &source, const std::string &name) {
    // Only permission bits travel: set-user-ID and the like are not ours to copy.
    if (::fchmod(fd, source.st_mode & 0777) != 0)
        detail::throwSystemError("write", name, errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    if (::futimens(fd, times) != 0)
        detail::throwSystemError("write", name, errno);
}

}  // namespace

namespace detail {

bool isCharacterDevice(const std::filesystem::path &target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace detail

void checkOutputTarget(const std::filesystem::path &target, bool overwrite, const std::string &existsCause,
                       DeviceTargets devices) {
    const std::string name = target.string();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw FileError("write", name, "it is a folder");
        if (S_ISCHR(st.st_mode) && devices != DeviceTargets::Refused)
            return;
        if (!S_ISREG(st.st_mode))
            throw FileError("write", name, "it is not a regular file");
    }
    // lstat: a dangling symbolic link exists too, and a rename would replace it.
    if (!overwrite && ::lstat(target.c_str(), &st) == 0)
        throw FileError("write", name, existsCause);
}

namespace detail {

void writeDevice(const std::filesystem::path &target, DeviceTargets devices,
                 const std::function<void(int fd)> &write) {
    const std::string name = target.string();
    detail::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        detail::throwSystemError("write", name, errno);
    // Checked on what was opened: the name may have changed since it was checked.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        detail::throwSystemError("write", name, errno);
    if (!S_ISCHR(st.st_mode))
        throw FileError("write", name, "it is not a regular file");
    if (devices == DeviceTargets::DevicesButTerminals && ::isatty(fd.get()) == 1)
        throw FileError("write", name, "encoded data is not written to a terminal");
    write(fd.get());
    if (::close(fd.release()) != 0 && errno != EINTR)
        detail::throwSystemError("write", name, errno);
}

}  // namespace detail

void writeFileAtomically(const std::filesystem::path &target, std::span<const uint8_t> data,
                         const WriteOptions &options) {
    const std::string name = target.string();
    if (options.devices != DeviceTargets::Refused && detail::isCharacterDevice(target))
        return detail::writeDevice(target, options.devices, [&](int fd) { writeAll(fd, data, name); });
    checkOutputTarget(target, options.overwrite);
    struct stat source {};
    if (options.copyMetaFrom)
        source = metadataOf(*options.copyMetaFrom, name);

    // A copy of another file's data starts readable by its owner alone and
    // gets the source's mode once complete, so a private input is never
    // readable by others through its copy.
    TemporaryFile temporary(target, options.copyMetaFrom ? 0600 : 0666);
    writeAll(temporary.fd(), data, name);
    if (options.copyMetaFrom)
        applyMetadata(temporary.fd(), source, name);
    if (::fsync(temporary.fd()) != 0)
        detail::throwSystemError("write", name, errno);
    temporary.close();
    temporary.publish(options.overwrite);
}

}  // namespace kovra
