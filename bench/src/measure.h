// Times codecs on one input: every codec compresses and decompresses the
// input several times, the codecs taking turns round by round so that drift in
// the machine's speed hits all of them alike, and the best single call counts.
// Every decompression is checked against the input.
#pragma once

#include "codec.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra::bench {

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

// A codec that decompressed to something other than its input, or whose
// compressed size changed between runs on the same input.
class VerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TimingPlan {
    // Time each codec may spend per input in each direction; a fast codec makes
    // as many calls as fit, a slow one at least minRuns.
    double secondsPerDirection = 0.15;
    int minRuns = 3;
    // The calls after the first are spread over this many rounds.
    int rounds = 5;
    // Keeps tiny inputs from making hundreds of thousands of calls.
    int maxRuns = 20000;
};

struct Measurement {
    std::string codec;
    int level = 0;
    std::string label;
    unsigned threads = 1;
    std::string input;
    uint64_t bytes = 0;
    uint64_t compressedBytes = 0;
    double compressSeconds = 0;    // best single call
    double decompressSeconds = 0;  // best single call
    int compressRuns = 0;
    int decompressRuns = 0;

    double ratio() const { return double(bytes) / double(compressedBytes); }
    // Megabytes (10^6) of input per second, in both directions.
    double compressMBps() const { return double(bytes) / compressSeconds / 1e6; }
    double decompressMBps() const { return double(bytes) / decompressSeconds / 1e6; }
};

// One Measurement per codec, in the codecs' order. Throws CodecError when a
// call fails and VerificationError when a result is wrong. The input must not
// be empty.
std::vector<Measurement> measure(std::span<const std::unique_ptr<Codec>> codecs, const Input &input,
                                 const TimingPlan &plan);

}  // namespace kovra::bench
