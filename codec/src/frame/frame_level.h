// The encoder level in the frame calls: reading the growable parameter block,
// and the one block and one-shot encodes that every frame writer shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovra32_frame.h"

namespace kovra::frame {

// The frame parameters (normalised) and the level of a parameter block, null
// for the defaults; false when its size field, level or frame parameters are
// not valid.
bool ReadEncodeParams(const KovraFrameEncodeParams *in, KovraFrameParams &frame, int32_t &level);

// One block at a level. At level 0 a null workspace runs the encoder on the
// stack; other levels need workspaceSize >= KovraEncodeLevelWorkspaceSize.
int32_t EncodeBlockAt(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                      const KovraFrameParams &params, int32_t level, void *workspace,
                      size_t workspaceSize);

// The parameters of a one-shot frame of srcLen bytes when the caller gives
// none: the defaults, with the content size, which a one-shot call knows.
KovraFrameParams OneShotDefaults(size_t srcLen);

// A whole frame at a level, as KovraFrameCompress.
int32_t CompressAt(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                   const KovraFrameParams &params, int32_t level, void *workspace,
                   size_t workspaceSize);

}  // namespace kovra::frame
