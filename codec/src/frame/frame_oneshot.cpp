// Whole-buffer frame calls: the frame's parts written or read in place, with
// no buffers of their own.
#include <cstring>

#include "frame_content.h"
#include "frame_format.h"
#include "frame_index.h"
#include "frame_level.h"
#include "overlap.h"

using namespace kovra::frame;

namespace {

// The index of the blocks that lie from `blocks` on, written to dst.
int32_t WriteIndexOf(const uint8_t *blocks, uint32_t count, const KovraFrameParams &p, uint8_t *dst,
                     size_t capacity, size_t &len) {
    len = IndexSize(count);
    if (capacity < len) return StatusFrameOutputTooSmall;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(dst + size_t(i) * kIndexEntrySize, blocks, kIndexEntrySize);
        // The stored size leaves out the block's prefix. With block checksums the prefix is 12
        // bytes, so a word of 0x80000064 (raw, 100 bytes) puts the next block 112 bytes on.
        blocks += BlockPrefixSize(p.flags) + (Load32(blocks) & ~kRawBit);
    }
    WriteIndexTrailer(dst, count);
    return StatusOk;
}

}  // namespace

extern "C" uint64_t KovraFrameCompressBound(uint64_t n, const KovraFrameParams *params) {
    KovraFrameParams p;
    // The limit on n keeps the sums below from wrapping; 0 therefore means that there is no valid
    // bound.
    if (!NormalizeParams(params, p) || n > (UINT64_MAX >> 2)) return 0;
    if (!params) p.flags |= KovraFrameContentSize;  // as the one-shot calls write by default
    // Rounds up, and counts every block at its full content size plus prefix. With 64 KiB blocks
    // and no flags, n = 200000 gives 4 blocks: 11 header bytes, 32 of prefixes, the 200000 bytes
    // and the end. An index would add 4 * 8 + 12 = 44.
    const uint64_t blocks = (n + p.blockSize - 1) / p.blockSize;
    const uint64_t index = HasIndex(p) ? IndexSize(blocks) : 0;
    return HeaderSizeFor(p.flags) + blocks * BlockPrefixSize(p.flags) + n + KovraFrameEndSize + index;
}

KovraFrameParams kovra::frame::OneShotDefaults(size_t srcLen) {
    KovraFrameParams p = KovraFrameDefaultParams();
    // The flag and the size go together: CompressAt refuses a frame whose flag is set but whose
    // size is not srcLen.
    p.flags |= KovraFrameContentSize;
    p.contentSize = srcLen;
    return p;
}

extern "C" int32_t KovraFrameCompress(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                      size_t srcLen, const KovraFrameParams *params) {
    KovraFrameParams p;
    if (!params) {
        p = OneShotDefaults(srcLen);
    } else if (!NormalizeParams(params, p)) {
        return StatusInvalidArgument;
    }
    return kovra::frame::CompressAt(dst, dstLen, src, srcLen, p, KovraLevelExact, nullptr, 0);
}

// On entry *dstLen is the capacity, on success the frame's length. It is written only at the very
// end, so a failure leaves it as it was, though dst may already hold part of a frame.
int32_t kovra::frame::CompressAt(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                                 const KovraFrameParams &p, int32_t level, void *workspace,
                                 size_t workspaceSize) {
    if (!dst || !dstLen || (!src && srcLen) || kovra::buffersOverlap(dst, *dstLen, src, srcLen))
        return StatusInvalidArgument;
    if ((p.flags & KovraFrameContentSize) && p.contentSize != srcLen) return StatusFrameContentSize;
    const size_t capacity = *dstLen;
    size_t pos = capacity;
    int32_t status = KovraFrameWriteHeader(dst, &pos, &p);
    if (status != StatusOk) return status;

    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, src, srcLen);
    const size_t firstBlock = pos;
    uint32_t blocks = 0;
    // An empty input writes no block, just the header, the end and, if asked for, an index with no
    // entries. With 64 KiB blocks, 150000 bytes become blocks of 65536, 65536 and 18928.
    for (size_t done = 0; done < srcLen; ++blocks) {
        const size_t n = srcLen - done < p.blockSize ? srcLen - done : p.blockSize;
        // Goes in as the room left and comes back as the bytes written; the same holds for the end
        // below.
        size_t len = capacity - pos;
        status = EncodeBlockAt(dst + pos, &len, src + done, n, p, level, workspace, workspaceSize);
        if (status != StatusOk) return status;
        pos += len;
        done += n;
    }
    size_t len = capacity - pos;
    status = KovraFrameWriteEnd(dst + pos, &len, KovraFrameHashDigest(&hash));
    if (status != StatusOk) return status;
    pos += len;
    if (HasIndex(p)) {
        // The entries are copied back out of the blocks already in dst, which is why firstBlock
        // was kept and no index buffer is needed.
        status = WriteIndexOf(dst + firstBlock, blocks, p, dst + pos, capacity - pos, len);
        if (status != StatusOk) return status;
        pos += len;
    }
    *dstLen = pos;
    return StatusOk;
}

namespace {

// Decodes the frame at src into dst; on success `used` and `produced` say
// how far it went in each.
int32_t DecompressFrame(uint8_t *dst, size_t capacity, const uint8_t *src, size_t srcLen,
                        size_t &used, size_t &produced) {
    KovraFrameParams p;
    size_t pos = 0;
    int32_t status = KovraFrameReadHeader(&p, &pos, src, srcLen);
    if (status != StatusOk) return status;
    ContentCheck content;
    content.start(p);
    IndexExpect index;
    index.start();
    size_t out = 0;
    for (;;) {
        size_t blockLen = 0;
        uint32_t decoded = 0;
        status = KovraFrameReadBlockHeader(&blockLen, &decoded, src + pos, srcLen - pos, &p);
        if (status != StatusOk) return status;
        // Leaves pos on the end mark itself, because content.finish reads the end from its mark
        // onwards.
        if (decoded == 0) break;
        // The header call sees only the block's first bytes, so the whole block must be shown to
        // lie in the input before it is decoded.
        if (blockLen > srcLen - pos) return StatusFrameTruncated;
        // Announced before decoding, so a size that is refused stops the frame before this block
        // writes to dst.
        if ((status = content.announce(decoded)) != StatusOk) return status;
        size_t len = capacity - out;
        status = KovraFrameDecodeBlock(dst + out, &len, src + pos, blockLen, &p);
        if (status != StatusOk) return status;
        content.take(dst + out, len);
        index.add(src + pos);
        out += len;
        pos += blockLen;
    }
    status = content.finish(src + pos, srcLen - pos);
    if (status != StatusOk) return status;
    pos += KovraFrameEndSize;
    if (HasIndex(p)) {
        // The bytes handed over may run on into a following frame; verify looks at the first
        // index.size() of them, and pos moves by just that much.
        status = index.verify(src + pos, srcLen - pos);
        if (status != StatusOk) return status;
        pos += index.size();
    }
    used = pos;
    produced = out;
    return StatusOk;
}

}  // namespace

extern "C" int32_t KovraFrameDecompress(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                        size_t srcLen) {
    if (!dstLen || (!dst && *dstLen) || (!src && srcLen) ||
        kovra::buffersOverlap(dst, *dstLen, src, srcLen))
        return StatusInvalidArgument;
    const size_t capacity = *dstLen;
    size_t pos = 0, out = 0;
    // Frames may follow one another, and their contents are joined in dst. The body runs at least
    // once, so an empty input gets its status from the header read instead of passing as empty
    // content.
    do {
        size_t used = 0, produced = 0;
        const int32_t status =
            DecompressFrame(dst + out, capacity - out, src + pos, srcLen - pos, used, produced);
        // Bytes after a complete frame that do not start another one are trailing data; the same
        // bytes at the very start are simply not a frame.
        if (status == StatusFrameNoMagic && pos != 0) return StatusFrameTrailingData;
        if (status != StatusOk) return status;
        pos += used;
        out += produced;
    } while (pos < srcLen);
    *dstLen = out;
    return StatusOk;
}
