// Whole-buffer frame calls: the frame's parts written or read in place, with
// no buffers of their own.
#include "frame_content.h"
#include "frame_format.h"
#include "frame_level.h"
#include "overlap.h"

using namespace kovra::frame;

extern "C" uint64_t KovraFrameCompressBound(uint64_t n, const KovraFrameParams *params) {
    KovraFrameParams p;
    if (!NormalizeParams(params, p) || n > (UINT64_MAX >> 2)) return 0;
    if (!params) p.flags |= KovraFrameContentSize;  // as the one-shot calls write by default
    const uint64_t blocks = (n + p.blockSize - 1) / p.blockSize;
    return HeaderSizeFor(p.flags) + blocks * BlockPrefixSize(p.flags) + n + KovraFrameEndSize;
}

KovraFrameParams kovra::frame::OneShotDefaults(size_t srcLen) {
    KovraFrameParams p = KovraFrameDefaultParams();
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
    for (size_t done = 0; done < srcLen;) {
        const size_t n = srcLen - done < p.blockSize ? srcLen - done : p.blockSize;
        size_t len = capacity - pos;
        status = EncodeBlockAt(dst + pos, &len, src + done, n, p, level, workspace, workspaceSize);
        if (status != StatusOk) return status;
        pos += len;
        done += n;
    }
    size_t len = capacity - pos;
    status = KovraFrameWriteEnd(dst + pos, &len, KovraFrameHashDigest(&hash));
    if (status != StatusOk) return status;
    *dstLen = pos + len;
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
    size_t out = 0;
    for (;;) {
        size_t blockLen = 0;
        uint32_t decoded = 0;
        status = KovraFrameReadBlockHeader(&blockLen, &decoded, src + pos, srcLen - pos, &p);
        if (status != StatusOk) return status;
        if (decoded == 0) break;
        if (blockLen > srcLen - pos) return StatusFrameTruncated;
        if ((status = content.announce(decoded)) != StatusOk) return status;
        size_t len = capacity - out;
        status = KovraFrameDecodeBlock(dst + out, &len, src + pos, blockLen, &p);
        if (status != StatusOk) return status;
        content.take(dst + out, len);
        out += len;
        pos += blockLen;
    }
    status = content.finish(src + pos, srcLen - pos);
    if (status != StatusOk) return status;
    used = pos + KovraFrameEndSize;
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
    do {
        size_t used = 0, produced = 0;
        const int32_t status =
            DecompressFrame(dst + out, capacity - out, src + pos, srcLen - pos, used, produced);
        if (status == StatusFrameNoMagic && pos != 0) return StatusFrameTrailingData;
        if (status != StatusOk) return status;
        pos += used;
        out += produced;
    } while (pos < srcLen);
    *dstLen = out;
    return StatusOk;
}
