// Frames held whole in memory, written and read through the library's frame
// pipeline (kovra32_threads.h), failures named as the kovra tool names them.
#pragma once

#include "levels.h"
#include "support.h"

#include "kovra32_threads.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kovra::python {

// What the headers of the frames in some data claim, walked without decoding
// a block: what the blocks say they decode to, or the failure the walk met.
struct FrameClaims {
    uint64_t decodedSize = 0;
    std::optional<Failure> fault;
};

// Needs no GIL.
FrameClaims surveyFrames(const uint8_t *src, size_t n);

// Takes the next decoded bytes, in order; may throw.
using OutputSink = std::function<void(const uint8_t *data, size_t len)>;

// Decodes the frames in src[0 .. n) into sink with every check, on the
// calling thread. Content past `limit` is refused before it is decoded, as
// StatusFrameOutputTooSmall naming limitName. Needs no GIL.
void decodeFrames(const uint8_t *src, size_t n, uint64_t limit, const char *limitName, const OutputSink &sink);

// One frame of the input with its content size and block checksums, blocks
// encoded on `threads` threads (the bytes are the same on any number).
pyb::bytes compressFrame(const ByteView &input, Level level, std::optional<uint64_t> blockSize, unsigned threads);

}  // namespace kovra::python
