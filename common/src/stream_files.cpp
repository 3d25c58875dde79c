#include "kovra/stream_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "kovra/temporary_file.h"
#include "output_support.h"

namespace kovra {

void writeFileStreaming(const std::filesystem::path &target, const WriteOptions &options,
                        const std::function<void(int fd)> &write) {
    const std::string name = target.string();
    if (options.devices != DeviceTargets::Refused && detail::isCharacterDevice(target))
        return detail::writeDevice(target, options.devices, write);
    checkOutputTarget(target, options.overwrite);
    const std::optional<FileMetadata> metadata = detail::metadataToCarry(options, name);

    // A copy of another file's data starts readable by its owner alone and
    // gets the source's mode once complete, so a private input is never
    // readable by others through its copy.
    TemporaryFile temporary(target, metadata ? 0600 : 0666);
    write(temporary.fd());
    if (metadata)
        detail::applyMetadata(temporary.fd(), *metadata, name);
    if (options.durable && ::fsync(temporary.fd()) != 0)
        detail::throwSystemError("write", name, errno);
    temporary.close();
    temporary.publish(options.overwrite, options.durable);
}

}  // namespace kovra
