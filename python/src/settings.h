// The settings callers give from Python, checked against their ranges before
// any work: a value outside its range raises KovraError with
// StatusInvalidArgument, whatever its size or sign, as the library would
// refuse it. A value of the wrong type raises TypeError.
#pragma once

#include "levels.h"
#include "support.h"

#include <cstdint>
#include <optional>

namespace kovra::python {

// None (the default level), 0 (the exact encoder) or 1 to 9.
Level levelSetting(pyb::handle value);

// None (the frame default) or a block size for frameParams, which judges it;
// values that no block size can be are refused here.
std::optional<uint64_t> blockSizeSetting(pyb::handle value);

// 0 (one per processor) to 1024, the tool's range for -T. Gives the threads
// to use: never more than the processors this process may run on, since
// each one holds a workspace and a block and more could only wait.
unsigned threadsSetting(pyb::handle value);

// None (no limit) or a byte count from 0 to 2^64 - 1.
std::optional<uint64_t> maxSizeSetting(pyb::handle value);

}  // namespace kovra::python
