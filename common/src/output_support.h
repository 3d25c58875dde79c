// What the two output writers (a whole buffer, a stream of pieces) share.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "kovra/files.h"

namespace kovra::detail {

// The mode and time an output takes over, if any (see WriteOptions).
std::optional<FileMetadata> metadataToCarry(const WriteOptions &options, const std::string &name);
void applyMetadata(int fd, const FileMetadata &metadata, const std::string &name);

// Outputs that are character devices (/dev/null, a terminal) are written in
// place: there is no file to replace, and a temporary file beside /dev/null
// could not be renamed over it anyway.

bool isCharacterDevice(const std::filesystem::path &target);

// Opens the device for writing, checks what was opened, runs write(fd) and
// closes it. Throws FileError.
void writeDevice(const std::filesystem::path &target, DeviceTargets devices, const std::function<void(int fd)> &write);

}  // namespace kovra::detail
