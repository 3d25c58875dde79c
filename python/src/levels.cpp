#include "levels.h"

#include "support.h"

#include <string>

namespace kovra::python {

void checkLevel(Level level) {
    if (level)
        fail(StatusInvalidArgument, {},
             "level=" + std::to_string(*level) +
                 ": this version of the library has only its exact encoder, which is level=None");
}

uint32_t encodeWorkspaceSize(Level level) {
    checkLevel(level);
    return KovraEncodeFastWorkspaceSize();
}

int32_t encodeStream(Level level, uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                     void *workspace) {
    checkLevel(level);
    // The fast search gives the exact encoder's bytes, far quicker on inputs
    // whose hash chains grow long.
    return KovraEncodeFast(dst, dstLen, src, srcLen, workspace);
}

KovraFrameParams frameParams(Level level, std::optional<uint64_t> blockSize, std::optional<uint64_t> contentSize) {
    checkLevel(level);
    KovraFrameParams params = KovraFrameDefaultParams();
    params.flags = KovraFrameBlockChecksums;
    if (blockSize)
        params.blockSize = *blockSize > UINT32_MAX ? 1 : uint32_t(*blockSize);  // 1: refused below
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
