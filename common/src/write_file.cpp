/*
 * Writes bytes to a named target and reports failures as exceptions that carry the target's name.
 * Regular files go through writeFileStreaming, which is handed a callback that fills the
 * descriptor. Character devices are opened and written directly by writeDevice. The target check
 * looks only at the path, so writeDevice tests the opened descriptor again before it lets any byte
 * out.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "kovra/files.h"
#include "kovra/stream_files.h"
#include "output_support.h"
#include "unique_fd.h"

namespace kovra {
namespace {

void writeAll(int fd, std::span<const uint8_t> data, const std::string &name) {
    if (const int err = writeFully(fd, data))
        detail::throwSystemError("write", name, err);
}

}  // namespace

namespace detail {

// Explicit metadata wins over copyMetaFrom, and an empty result means neither was given. A source
// that cannot be read throws, with the error naming the output as well as the source.
std::optional<FileMetadata> metadataToCarry(const WriteOptions &options, const std::string &name) {
    if (options.metadata)
        return *options.metadata;
    if (!options.copyMetaFrom)
        return std::nullopt;
    struct stat st {};
    if (::stat(options.copyMetaFrom->c_str(), &st) != 0)
        throw FileError("write", name,
                        "cannot read the mode and time of " + options.copyMetaFrom->string() + ": " +
                            systemErrorText(errno));
    // st_mode still holds the file type bits here; applyMetadata masks them off, so 0104755 ends
    // up as 0755.
    return FileMetadata{static_cast<uint32_t>(st.st_mode), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void applyMetadata(int fd, const FileMetadata &metadata, const std::string &name) {
    // Only permission bits travel: set-user-ID and the like are not ours to copy.
    if (::fchmod(fd, metadata.mode & 0777) != 0)
        throwSystemError("write", name, errno);
    // The first entry is the access time, which UTIME_OMIT leaves as it is; only the modification
    // time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(metadata.mtimeSeconds),
                                       static_cast<long>(metadata.mtimeNanoseconds)}};
    if (::futimens(fd, times) != 0)
        throwSystemError("write", name, errno);
}

bool isCharacterDevice(const std::filesystem::path &target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace detail

void checkOutputTarget(const std::filesystem::path &target, bool overwrite, const std::string &existsCause,
                       DeviceTargets devices) {
    const std::string name = target.string();
    struct stat st {};
    // stat follows symbolic links, so a link is judged by what it points to. When stat fails, as
    // for a new file, the type checks are skipped.
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw FileError("write", name, "it is a folder");
        // Returns before the overwrite test, so an accepted device is not refused for already
        // existing.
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
    // Without O_CREAT a device that has vanished is an error, not a new regular file. O_NOCTTY
    // keeps a terminal from becoming the controlling one.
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
    // release() gives up ownership first, so the destructor cannot close the descriptor twice.
    // Closing here lets a late write error be reported.
    if (::close(fd.release()) != 0 && errno != EINTR)
        detail::throwSystemError("write", name, errno);
}

}  // namespace detail

// The same steps as a streamed write, with the data at hand.
void writeFileAtomically(const std::filesystem::path &target, std::span<const uint8_t> data,
                         const WriteOptions &options) {
    const std::string name = target.string();
    writeFileStreaming(target, options, [&](int fd) { writeAll(fd, data, name); });
}

}  // namespace kovra
