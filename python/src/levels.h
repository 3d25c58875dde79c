// The encoder's level, in one place: None (or 0) is the exact encoder, 1 to 9
// the library's levels from fastest to smallest. Every call that encodes
// (bare streams, frames, the incremental writer) takes its encoder and frame
// parameters from here.
#pragma once

#include "kovra32_frame.h"

#include <cstdint>
#include <optional>

namespace kovra::python {

using Level = std::optional<int>;

// Refuses a level the library does not have, as KovraError with
// StatusInvalidArgument.
void checkLevel(Level level);

// Bytes of workspace encodeStream needs at this level
// (8-byte aligned).
uint32_t encodeWorkspaceSize(Level level);

// Encodes one bare stream at this level; the status of the library's call.
int32_t encodeStream(Level level, uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                     void *workspace);

// Frame parameters for writing at this level: block checksums always, the
// content size when known. Refuses a block size the format does not allow.
KovraFrameParams frameParams(Level level, std::optional<uint64_t> blockSize, std::optional<uint64_t> contentSize);

// The frame parameters together with the level, for the library's level calls.
KovraFrameEncodeParams encodeParams(Level level, const KovraFrameParams &frame);

}  // namespace kovra::python
