// Outputs written in pieces, for work on data of any size: built in a
// temporary file that replaces its target only when complete. (Inputs are
// opened as OpenedInput, kovra/opened_input.h.)
#pragma once

#include <filesystem>
#include <functional>

#include "kovra/files.h"

namespace kovra {

// Calls write(fd) with a temporary file beside `target`, then flushes it to
// disk and renames it over the target, as writeFileAtomically does with a
// buffer. On any failure, an exception from `write` included, nothing is left
// behind and an existing target is unchanged. A target that is a character
// device is written directly when the options allow it.
void writeFileStreaming(const std::filesystem::path &target, const WriteOptions &options,
                        const std::function<void(int fd)> &write);

}  // namespace kovra
