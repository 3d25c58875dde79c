// A block's two steps on their own, for a reader that verifies the block's
// checksum on one thread (the one that reads blocks in, in order) and decodes
// it on another: KovraFrameDecodeBlock is the two in a row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovra32_frame.h"

namespace kovra::frame {

// The whole block src[0 .. blockLen), whose header KovraFrameReadBlockHeader
// has accepted with these (normalised) parameters: StatusOk, or
// StatusFrameBlockChecksum when the frame has block checksums and this one
// does not match.
int32_t VerifyBlock(const uint8_t *src, size_t blockLen, const KovraFrameParams &params);

// Decodes such a block, once verified, into dst[0 .. decodedLen), decodedLen
// being the size its header states: StatusOk or StatusFrameBlockCorrupt.
int32_t DecodeVerifiedBlock(uint8_t *dst, uint32_t decodedLen, const uint8_t *src, size_t blockLen,
                            const KovraFrameParams &params);

}  // namespace kovra::frame
