#include "levels.h"

#include "support.h"

#include <string>

namespace kovra::python {

namespace {

// None: the library's default level. 0, given, is the exact encoder.
int32_t levelOf(Level level) { return level.value_or(KovraLevelDefault); }

}  // namespace

void checkLevel(Level level) {
    if (KovraEncodeLevelWorkspaceSize(levelOf(level)) == 0)
        fail(StatusInvalidArgument, {},
             "level=" + std::to_string(*level) +
                 " is not one of None (the default level), 0 (the exact encoder) or 1 to 9");
}

uint32_t encodeWorkspaceSize(Level level) {
    checkLevel(level);
    // Covers the frame calls too, whose exact encoder takes at least the
    // fast search's workspace.
    return KovraFrameEncodeLevelWorkspaceSize(levelOf(level));
}

int32_t encodeStream(Level level, uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                     void *workspace) {
    // Level 0 runs the fast search, which gives the exact encoder's bytes far
    // quicker on inputs whose hash chains grow long.
    return KovraEncodeLevel(dst, dstLen, src, srcLen, levelOf(level), workspace, encodeWorkspaceSize(level));
}

KovraFrameEncodeParams encodeParams(Level level, const KovraFrameParams &frame) {
    checkLevel(level);
    KovraFrameEncodeParams params = KovraFrameDefaultEncodeParams();
    params.level = levelOf(level);
    params.frame = frame;
    return params;
}

KovraFrameParams frameParams(Level level, std::optional<uint64_t> blockSize, std::optional<uint64_t> contentSize) {
    checkLevel(level);
    KovraFrameParams params = KovraFrameDefaultParams();
    params.flags = KovraFrameBlockChecksums;
    if (blockSize)
        // 0 would ask the library for its default: from Python that is None.
        params.blockSize = *blockSize == 0 || *blockSize > UINT32_MAX ? 1 : uint32_t(*blockSize);  // 1: refused below
    if (contentSize) {
        params.flags |= KovraFrameContentSize;
        params.contentSize = *contentSize;
    }
    if (KovraFrameHeaderSize(&params) == 0)
        fail(StatusInvalidArgument, {},
             "block_size=" + std::to_string(blockSize.value_or(0)) +
                 " is not a power of two from 65536 (64 KiB) to 67108864 (64 MiB)");
    return params;
}

}  // namespace kovra::python
