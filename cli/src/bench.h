// -b: in-memory encode and decode speed of one buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kovra::cli {

// Encodes and decodes the data several times, checks the round trip and
// returns one line: sizes, ratio and the best speed of each direction.
std::string benchmarkBuffer(std::span<const uint8_t> data, const std::string &name, int level = 0);

}  // namespace kovra::cli
