// Helpers for building FileError messages from system and codec results.
#pragma once

#include <cstdint>
#include <string>

namespace kovra::detail {

[[noreturn]] void throwSystemError(const std::string &action, const std::string &name, int err);

// "1 byte", "2147483648 bytes".
std::string byteCount(uint64_t n);

}  // namespace kovra::detail
