// Outputs that are character devices (/dev/null, a terminal): written in
// place, since there is no file to replace and a temporary file beside
// /dev/null could not be renamed over it anyway.
#pragma once

#include <filesystem>
#include <functional>

#include "kovra/files.h"

namespace kovra::detail {

bool isCharacterDevice(const std::filesystem::path &target);

// Opens the device for writing, checks what was opened, runs write(fd) and
// closes it. Throws FileError.
void writeDevice(const std::filesystem::path &target, DeviceTargets devices, const std::function<void(int fd)> &write);

}  // namespace kovra::detail
