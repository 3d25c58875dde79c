// The level calls of the frame API: the growable parameter block is read
// here, the work is done by the block and one-shot code every writer shares.
#include <cstddef>

#include "frame_format.h"
#include "frame_level.h"

namespace kovra::frame {

bool ReadEncodeParams(const KovraFrameEncodeParams *in, KovraFrameParams &frame, int32_t &level) {
    if (!in) {
        level = KovraLevelExact;
        return NormalizeParams(nullptr, frame);
    }
    // One layout so far; a caller built against a later one asks for
    // something this library cannot do.
    if (in->size != sizeof(KovraFrameEncodeParams)) return false;
    if (KovraEncodeLevelWorkspaceSize(in->level) == 0) return false;
    level = in->level;
    return NormalizeParams(&in->frame, frame);
}

}  // namespace kovra::frame

using namespace kovra::frame;

extern "C" KovraFrameEncodeParams KovraFrameDefaultEncodeParams(void) {
    KovraFrameEncodeParams p{};
    p.size = sizeof p;
    p.level = KovraLevelExact;
    p.frame = KovraFrameDefaultParams();
    return p;
}

extern "C" uint32_t KovraFrameEncodeLevelWorkspaceSize(int32_t level) {
    const uint32_t n = KovraEncodeLevelWorkspaceSize(level);
    if (n == 0) return 0;
    const uint32_t exact = KovraFrameEncodeWorkspaceSize();
    return n > exact ? n : exact;
}

extern "C" int32_t KovraFrameEncodeBlockLevel(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                              size_t srcLen, const KovraFrameEncodeParams *params,
                                              void *workspace, size_t workspaceSize) {
    KovraFrameParams p;
    int32_t level = 0;
    if (!params || !ReadEncodeParams(params, p, level) || !workspace ||
        workspaceSize < KovraFrameEncodeLevelWorkspaceSize(level) ||
        reinterpret_cast<uintptr_t>(workspace) % 8 != 0)
        return StatusInvalidArgument;
    return EncodeBlockAt(dst, dstLen, src, srcLen, p, level, workspace, workspaceSize);
}

extern "C" int32_t KovraFrameCompressLevel(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                           size_t srcLen, const KovraFrameEncodeParams *params,
                                           void *workspace, size_t workspaceSize) {
    KovraFrameParams p;
    int32_t level = 0;
    if (!ReadEncodeParams(params, p, level) || !workspace ||
        workspaceSize < KovraFrameEncodeLevelWorkspaceSize(level) ||
        reinterpret_cast<uintptr_t>(workspace) % 8 != 0)
        return StatusInvalidArgument;
    if (!params) p = OneShotDefaults(srcLen);
    return CompressAt(dst, dstLen, src, srcLen, p, level, workspace, workspaceSize);
}
