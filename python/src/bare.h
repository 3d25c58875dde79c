// Bare streams: the codec's own format, no header, at most 2 GiB - 1 of input.
#pragma once

#include "levels.h"
#include "support.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kovra::python {

// A workspace for the encoder, kept by each thread between calls.
void *threadWorkspace(Level level);

// The exact decoded size of a bare stream, found by walking it; raises
// KovraError for a stream that does not decode. Needs no GIL.
uint64_t bareDecodedSize(const uint8_t *src, size_t n);

// Decodes a bare stream of at most `limit` bytes in one pass, into a buffer
// of a first guess at its size, with no walk before: gives nothing when that
// cannot settle it (the output may be larger, the stream fails, or there is
// no memory for the guess), and the caller then walks the stream for its
// size and decodes it as before, which also raises what a failure raises.
// Needs the GIL.
std::optional<pyb::bytes> decompressBareAtOnce(const ByteView &input, uint64_t limit);

// Decodes a stream whose decoded size is known to be exactly size, into
// capacity >= size. Needs no GIL.
void bareDecode(uint8_t *dst, uint64_t size, const uint8_t *src, size_t n);

}  // namespace kovra::python
