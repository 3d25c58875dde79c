// Whole buffers in one call: bare streams and frames, told apart on reading
// by their first bytes as the kovra tool does (KovraFrameProbe).
#pragma once

#include "levels.h"
#include "support.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kovra::python {

pyb::bytes compressBare(const ByteView &input, Level level);

// Frame or bare stream. maxSize: refuse data that decodes to more bytes,
// before decoding what would pass it.
pyb::bytes decompressAny(const ByteView &input, std::optional<uint64_t> maxSize);
size_t decompressAnyInto(const ByteView &input, const ByteView &output);
uint64_t decodedSizeAny(const ByteView &input);

}  // namespace kovra::python
