// One block of a frame: encoded or decoded on its own, so the blocks of one
// frame can be handled on different threads.
#include <cstring>

#include "frame_block.h"
#include "frame_format.h"
#include "frame_level.h"
#include "overlap.h"

using namespace kovra::frame;

namespace {

void WriteBlockHeader(uint8_t *dst, bool raw, uint32_t stored, uint32_t decoded, uint32_t flags) {
    Store32(dst, (raw ? kRawBit : 0) | stored);
    Store32(dst + kEndMarkSize, decoded);
    if (flags & KovraFrameBlockChecksums)
        Store32(dst + kBlockHeaderSize, BlockCheck(dst, dst + BlockPrefixSize(flags), stored));
}

// Runs the encoder that the workspace allows: the fast search when the
// workspace is aligned and large enough for it, else the plain one on the same
// memory (a caller aligned to 4 bytes only, as this call once asked, still
// works). Both give the same bytes. Other levels run KovraEncodeLevel in the
// workspace.
int32_t EncodeInto(uint8_t *data, uint32_t &length, const uint8_t *src, uint32_t n,
                   int32_t level, void *workspace, size_t workspaceSize) {
    const uint32_t size = workspaceSize > UINT32_MAX ? UINT32_MAX : uint32_t(workspaceSize);
    if (level != KovraLevelExact)
        return KovraEncodeLevel(data, &length, src, n, level, workspace, size);
    if (!workspace) return KovraEncode(data, &length, src, n);
    if (reinterpret_cast<uintptr_t>(workspace) % 8 == 0 && size >= KovraEncodeFastWorkspaceSize())
        return KovraEncodeFastSized(data, &length, src, n, workspace, size);
    return KovraEncodeWithWorkspace(data, &length, src, n, workspace);
}

// Encodes into the data area with a capacity one byte below the input's size,
// so that success means the stream is smaller than the data.
bool EncodeSmaller(uint8_t *data, uint32_t &stored, const uint8_t *src, uint32_t n,
                   int32_t level, void *workspace, size_t workspaceSize) {
    if (n < 2) return false;
    uint32_t length = n - 1;
    const int32_t status = EncodeInto(data, length, src, n, level, workspace, workspaceSize);
    if (status != StatusOk) return false;
    stored = length;
    return true;
}

int32_t EncodeBlock(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                    const KovraFrameParams *params, void *workspace, uint32_t workspaceSize) {
    KovraFrameParams p;
    if (!NormalizeParams(params, p)) return StatusInvalidArgument;
    return kovra::frame::EncodeBlockAt(dst, dstLen, src, srcLen, p, KovraLevelExact, workspace,
                                       workspace ? workspaceSize : 0);
}

}  // namespace

int32_t kovra::frame::EncodeBlockAt(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                    size_t srcLen, const KovraFrameParams &p, int32_t level,
                                    void *workspace, size_t workspaceSize) {
    if (!dst || !dstLen || !src || srcLen == 0 || srcLen > p.blockSize)
        return StatusInvalidArgument;
    // The block is written while its data is still read, into memory the
    // workspace must not share either.
    if (kovra::buffersOverlap(dst, *dstLen, src, srcLen) ||
        kovra::buffersOverlap(workspace, workspaceSize, dst, *dstLen) ||
        kovra::buffersOverlap(workspace, workspaceSize, src, srcLen))
        return StatusInvalidArgument;
    const size_t prefix = BlockPrefixSize(p.flags);
    if (*dstLen < prefix + srcLen) return StatusFrameOutputTooSmall;
    const uint32_t n = uint32_t(srcLen);
    uint8_t *data = dst + prefix;
    uint32_t stored = 0;
    const bool raw = !EncodeSmaller(data, stored, src, n, level, workspace, workspaceSize);
    if (raw) {
        std::memcpy(data, src, n);
        stored = n;
    }
    WriteBlockHeader(dst, raw, stored, n, p.flags);
    *dstLen = prefix + stored;
    return StatusOk;
}

int32_t kovra::frame::VerifyBlock(const uint8_t *src, size_t blockLen, const KovraFrameParams &p) {
    if (!(p.flags & KovraFrameBlockChecksums)) return StatusOk;
    const size_t prefix = BlockPrefixSize(p.flags);
    return Load32(src + kBlockHeaderSize) == BlockCheck(src, src + prefix, blockLen - prefix)
               ? int32_t(StatusOk)
               : int32_t(StatusFrameBlockChecksum);
}

int32_t kovra::frame::DecodeVerifiedBlock(uint8_t *dst, uint32_t decodedLen, const uint8_t *src,
                                          size_t blockLen, const KovraFrameParams &p) {
    const size_t prefix = BlockPrefixSize(p.flags);
    const uint8_t *data = src + prefix;
    const uint32_t stored = uint32_t(blockLen - prefix);
    if (Load32(src) & kRawBit) {
        std::memcpy(dst, data, stored);
        return StatusOk;
    }
    // The capacity is the stated size: the stream may not write more, and
    // one that stops short is refused.
    uint32_t length = decodedLen;
    if (KovraDecode(dst, &length, data, stored) != StatusOk || length != decodedLen)
        return StatusFrameBlockCorrupt;
    return StatusOk;
}

extern "C" uint32_t KovraFrameEncodeWorkspaceSize(void) { return KovraEncodeFastWorkspaceSize(); }

extern "C" int32_t KovraFrameEncodeBlockSized(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                              size_t srcLen, const KovraFrameParams *params,
                                              void *workspace, uint32_t workspaceSize) {
    // Checked before anything else, so that a short workspace is refused
    // whatever the block holds.
    if (workspace && (workspaceSize < KovraFrameEncodeWorkspaceSize() ||
                      reinterpret_cast<uintptr_t>(workspace) % 8))
        return StatusInvalidArgument;
    return EncodeBlock(dst, dstLen, src, srcLen, params, workspace, workspaceSize);
}

extern "C" int32_t KovraFrameEncodeBlock(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                         size_t srcLen, const KovraFrameParams *params,
                                         void *workspace) {
    return EncodeBlock(dst, dstLen, src, srcLen, params, workspace,
                       KovraFrameEncodeWorkspaceSize());
}

extern "C" int32_t KovraFrameDecodeBlock(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                         size_t srcLen, const KovraFrameParams *params) {
    KovraFrameParams p;
    if (!dstLen || (!dst && *dstLen) || !src || !params || !NormalizeParams(params, p) ||
        kovra::buffersOverlap(dst, *dstLen, src, srcLen))
        return StatusInvalidArgument;
    size_t blockLen = 0;
    uint32_t decoded = 0;
    const int32_t status = KovraFrameReadBlockHeader(&blockLen, &decoded, src, srcLen, &p);
    if (status != StatusOk) return status;
    if (decoded == 0) return StatusInvalidArgument;  // the end mark is no block
    if (srcLen < blockLen) return StatusFrameTruncated;
    // Bytes after the block belong to no block: a caller that passes them has
    // lost track of where the next one starts.
    if (srcLen > blockLen) return StatusInvalidArgument;
    if (*dstLen < decoded) return StatusFrameOutputTooSmall;

    if (const int32_t verified = VerifyBlock(src, blockLen, p); verified != StatusOk) return verified;
    if (const int32_t done = DecodeVerifiedBlock(dst, decoded, src, blockLen, p); done != StatusOk)
        return done;
    *dstLen = decoded;
    return StatusOk;
}
