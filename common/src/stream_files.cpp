#include "kovra/stream_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device_target.h"
#include "errors.h"
#include "kovra/temporary_file.h"

namespace kovra {

void writeFileStreaming(const std::filesystem::path &target, const WriteOptions &options,
                        const std::function<void(int fd)> &write) {
    const std::string name = target.string();
    if (options.devices != DeviceTargets::Refused && detail::isCharacterDevice(target))
        return detail::writeDevice(target, options.devices, write);
    checkOutputTarget(target, options.overwrite);
    struct stat source {};
    if (options.copyMetaFrom && ::stat(options.copyMetaFrom->c_str(), &source) != 0)
        throw FileError(
            "write", name,
            "cannot read the mode and time of " + options.copyMetaFrom->string() + ": " + systemErrorText(errno));

    // As with writeFileAtomically: a copy of another file's data is readable
    // by its owner alone until it is complete and takes the source's mode.
    TemporaryFile temporary(target, options.copyMetaFrom ? 0600 : 0666);
    write(temporary.fd());
    if (options.copyMetaFrom) {
        if (::fchmod(temporary.fd(), source.st_mode & 0777) != 0)
            detail::throwSystemError("write", name, errno);
        const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
        if (::futimens(temporary.fd(), times) != 0)
            detail::throwSystemError("write", name, errno);
    }
    if (::fsync(temporary.fd()) != 0)
        detail::throwSystemError("write", name, errno);
    temporary.close();
    temporary.publish(options.overwrite);
}

}  // namespace kovra
