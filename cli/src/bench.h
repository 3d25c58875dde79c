// -b: in-memory encode and decode speed of one buffer, in each form the tool
// writes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "options.h"

namespace kovra::cli {

// One way of encoding that -b measures, with the decoding that undoes it.
struct BenchCase {
    std::string label;  // such as "bare stream" or "frame, 4 MiB blocks, 2 threads"
    std::function<std::vector<uint8_t>(std::span<const uint8_t>)> encode;
    // Takes the encoded data and the size it decodes to, to allocate once.
    std::function<std::vector<uint8_t>(std::span<const uint8_t>, size_t)> decode;
};

// What -b measures with these options: the bare stream and, unless --bare,
// frames of the chosen block size on one thread and on the threads asked
// (-T). The encoder's levels, when it has them, add their cases here.
std::vector<BenchCase> benchCases(const Options &options, const std::string &name);

// Bytes the cases hold beside the data, at most: for the memory gate.
uint64_t benchMemory(const Options &options, uint64_t dataSize);

// Encodes and decodes the data several times in each case, checks the round
// trip and returns one line per case: sizes, ratio and the best speed of
// each direction.
std::string benchmarkBuffer(std::span<const uint8_t> data, const std::string &name,
                            const std::vector<BenchCase> &cases);

}  // namespace kovra::cli
