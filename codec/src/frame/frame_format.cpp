// The frame's fixed parts: parameters, the header, block headers, the end,
// the checksums and the result texts.
#include "frame_format.h"

#include <cstring>
#include <type_traits>

// The hash is compiled into this library, so users of the library need no
// xxHash at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kovra::frame {

// KovraFrameHash::state is raw storage that StateOf casts to xxHash's own type, so a state that
// outgrew it or needed stricter alignment has to fail the build here instead of overrunning the
// caller's struct.
static_assert(sizeof(XXH64_state_t) <= sizeof(KovraFrameHash::state));
static_assert(alignof(XXH64_state_t) <= alignof(KovraFrameHash));
// The 8 bytes are the content size, the one optional header field.
static_assert(KovraFrameMaxHeaderSize == kShortestHeader + 8);
static_assert(KovraFrameBlockOverhead == kBlockHeaderSize + kBlockCheckSize);
static_assert(KovraFrameEndSize == kEndMarkSize + kContentCheckSize);
// A compressed block is smaller than its data, and raw data is at most a
// block: every stored size fits below the raw bit and the codec's limit.
static_assert(int64_t(KovraFrameMaxBlockSize) <= int64_t(KovraMaxInput));

// Zero as input asks for the default, while zero as a result means the size was refused.
uint32_t EffectiveBlockSize(uint32_t blockSize) {
    if (blockSize == 0) return KovraFrameDefaultBlockSize;
    // Subtracting one flips the lowest set bit and those below it, so only a power of two leaves
    // nothing: 64 & 63 is 0, but 96 & 95 is 64. The header holds just the exponent and could not
    // express other sizes.
    const bool powerOfTwo = (blockSize & (blockSize - 1)) == 0;
    if (!powerOfTwo || blockSize < KovraFrameMinBlockSize || blockSize > KovraFrameMaxBlockSize)
        return 0;
    return blockSize;
}

// Null input selects the defaults. `out` is overwritten even when the result is false, so it may
// be used only after a true result.
bool NormalizeParams(const KovraFrameParams *in, KovraFrameParams &out) {
    out = in ? *in : KovraFrameDefaultParams();
    out.blockSize = EffectiveBlockSize(out.blockSize);
    // A size without its flag is ignored, which matches the zero KovraFrameReadHeader gives for
    // such a frame.
    if (!(out.flags & KovraFrameContentSize)) out.contentSize = 0;
    return out.blockSize != 0 && (out.flags & ~kKnownFlags) == 0;
}

uint32_t HeaderCheck(const uint8_t *header, size_t n) { return uint32_t(XXH64(header, n, 0)); }

// The block header's sizes serve as the hash seed, so damage to them shows up although only the
// data is hashed. They must therefore be in place before this is called, as in WriteBlockHeader.
uint32_t BlockCheck(const uint8_t *blockHeader, const uint8_t *data, size_t n) {
    return uint32_t(XXH64(data, n, Load64(blockHeader)));
}

namespace {

// Exact for powers of two only, which NormalizeParams ensures for block sizes: 65536 gives 16. A
// value above 2^31 would push the shift to 32, which is undefined.
unsigned Log2(uint32_t powerOfTwo) {
    unsigned log = 0;
    while ((uint32_t(1) << log) < powerOfTwo) ++log;
    return log;
}

XXH64_state_t *StateOf(KovraFrameHash *hash) {
    return reinterpret_cast<XXH64_state_t *>(hash->state);
}

const XXH64_state_t *StateOf(const KovraFrameHash *hash) {
    return reinterpret_cast<const XXH64_state_t *>(hash->state);
}

// Null for any code not listed lets KovraFrameStatusText fall back to the codec's own texts.
const char *FrameStatusText(int32_t status) {
    switch (status) {
    case StatusFrameNoMagic: return "not a KOVRA frame (no frame magic number)";
    case StatusFrameHeaderChecksum: return "the frame header is damaged (header checksum mismatch)";
    case StatusFrameVersion: return "the frame uses a newer format version than this program reads";
    case StatusFrameFlags:
        return "the frame uses features (header flags) that this program does not know";
    case StatusFrameBlockSize: return "the frame header gives an invalid block size";
    case StatusFrameBlockHeader: return "a block header is damaged (impossible sizes)";
    case StatusFrameBlockChecksum: return "a block is damaged (block checksum mismatch)";
    case StatusFrameBlockCorrupt:
        return "a block's compressed data is damaged (it does not decode to its size)";
    case StatusFrameContentSize: return "the content is not of the size the frame header states";
    case StatusFrameContentChecksum:
        return "the decoded content is wrong (content checksum mismatch)";
    case StatusFrameTruncated: return "the data ends inside a frame (truncated)";
    case StatusFrameTrailingData: return "data after the end of a frame is not another frame";
    case StatusFrameOutputTooSmall: return "the output buffer is too small";
    case StatusFrameOutOfMemory: return "out of memory for the frame buffers";
    case StatusFrameContentLimit: return "the content passes the size limit that was set";
    default: return nullptr;
    }
}

}  // namespace
}  // namespace kovra::frame

using namespace kovra::frame;

// `p` starts uninitialised, so a field added to the struct needs a value here too.
extern "C" KovraFrameParams KovraFrameDefaultParams(void) {
    KovraFrameParams p;
    p.contentSize = 0;
    p.blockSize = KovraFrameDefaultBlockSize;
    p.flags = KovraFrameBlockChecksums;
    return p;
}

extern "C" const char *KovraFrameStatusText(int32_t status) {
    const char *text = FrameStatusText(status);
    return text ? text : KovraStatusText(status);
}

extern "C" uint32_t KovraFrameHeaderSize(const KovraFrameParams *params) {
    KovraFrameParams p;
    return NormalizeParams(params, p) ? uint32_t(HeaderSizeFor(p.flags)) : 0;
}

// `*dstLen` is the capacity on entry and the header's length on success; a refused call leaves
// both it and `dst` untouched.
extern "C" int32_t KovraFrameWriteHeader(uint8_t *dst, size_t *dstLen,
                                         const KovraFrameParams *params) {
    KovraFrameParams p;
    if (!dst || !dstLen || !NormalizeParams(params, p)) return StatusInvalidArgument;
    const size_t n = HeaderSizeFor(p.flags);
    if (*dstLen < n) return StatusFrameOutputTooSmall;
    std::memcpy(dst, kMagic, sizeof kMagic);
    dst[kVersionAt] = kVersion;
    // The cast loses nothing that matters to the reader, since NormalizeParams has refused unknown
    // flags and the header gives flags a single byte.
    dst[kFlagsAt] = uint8_t(p.flags);
    dst[kBlockLogAt] = uint8_t(Log2(p.blockSize));
    if (p.flags & KovraFrameContentSize) Store64(dst + kContentSizeAt, p.contentSize);
    // Must come after the other fields, because it hashes everything from the version byte up to
    // the checksum itself. The magic is left out.
    Store32(dst + n - kHeaderCheckSize,
            HeaderCheck(dst + kVersionAt, n - kHeaderCheckSize - kVersionAt));
    *dstLen = n;
    return StatusOk;
}

// The checksum is placed by flag bit 0 alone, in every version, so a header
// can be verified before its version and flags are judged: a refusal for an
// unknown version or flag then means a real frame from a newer writer, not
// damage or data that happens to start like a frame.
extern "C" int32_t KovraFrameReadHeader(KovraFrameParams *params, size_t *headerLen,
                                        const uint8_t *src, size_t srcLen) {
    // `params` is filled only on success, but `headerLen` is also set on truncation, to the bytes
    // needed next: first the shortest header, then, once the flags are visible, the full length.
    if (!params || !headerLen || (!src && srcLen)) return StatusInvalidArgument;
    // Whatever part of the magic is present gets compared, so one wrong byte is reported as no
    // frame instead of as truncation.
    const size_t magicSeen = srcLen < sizeof kMagic ? srcLen : sizeof kMagic;
    if (magicSeen && std::memcmp(src, kMagic, magicSeen) != 0) return StatusFrameNoMagic;
    if (srcLen <= kFlagsAt) {
        *headerLen = kShortestHeader;
        return StatusFrameTruncated;
    }
    const uint32_t flags = src[kFlagsAt];
    const size_t n = HeaderSizeFor(flags);
    if (srcLen < n) {
        *headerLen = n;
        return StatusFrameTruncated;
    }
    if (Load32(src + n - kHeaderCheckSize) !=
        HeaderCheck(src + kVersionAt, n - kHeaderCheckSize - kVersionAt))
        return StatusFrameHeaderChecksum;
    if (src[kVersionAt] != kVersion) return StatusFrameVersion;
    if (flags & ~kKnownFlags) return StatusFrameFlags;
    // Checked before the shift below, since the byte can hold up to 255 and shifting a 32-bit
    // value by 32 or more is undefined.
    const unsigned blockLog = src[kBlockLogAt];
    if (blockLog < kMinBlockLog || blockLog > kMaxBlockLog) return StatusFrameBlockSize;
    params->flags = flags;
    params->blockSize = uint32_t(1) << blockLog;
    params->contentSize = (flags & KovraFrameContentSize) ? Load64(src + kContentSizeAt) : 0;
    *headerLen = n;
    return StatusOk;
}

// Data that begins with the magic, or is only its first bytes, is a frame
// (see the header for why no bare stream is taken by this).
extern "C" int32_t KovraFrameProbe(const uint8_t *src, size_t srcLen) {
    static_assert(KovraFrameProbeSize == sizeof kMagic);
    if (!src || srcLen == 0) return 0;
    const size_t seen = srcLen < sizeof kMagic ? srcLen : sizeof kMagic;
    return std::memcmp(src, kMagic, seen) == 0 ? 1 : 0;
}

// `hasSize` tells a stated size of zero from no stated size. Both outputs stay untouched unless
// the whole header is present and accepted.
extern "C" int32_t KovraFrameGetContentSize(uint64_t *contentSize, int32_t *hasSize,
                                            const uint8_t *src, size_t srcLen) {
    if (!contentSize || !hasSize) return StatusInvalidArgument;
    KovraFrameParams params;
    size_t headerLen = 0;
    const int32_t status = KovraFrameReadHeader(&params, &headerLen, src, srcLen);
    if (status != StatusOk) return status;
    *hasSize = (params.flags & KovraFrameContentSize) ? 1 : 0;
    *contentSize = params.contentSize;
    return StatusOk;
}

// Success covers the header only: `blockLen` may exceed `srcLen`, so callers must compare the two
// before touching the block's data.
extern "C" int32_t KovraFrameReadBlockHeader(size_t *blockLen, uint32_t *decodedLen,
                                             const uint8_t *src, size_t srcLen,
                                             const KovraFrameParams *params) {
    KovraFrameParams p;
    if (!blockLen || !decodedLen || !params || !NormalizeParams(params, p) || (!src && srcLen))
        return StatusInvalidArgument;
    if (srcLen < kEndMarkSize) return StatusFrameTruncated;
    const uint32_t word = Load32(src);
    // No block can start with a zero word: a raw one has the raw bit set, and a compressed one
    // stores at least 1 byte. The end mark is also shorter than a block header, hence the two
    // length checks.
    if (word == 0) {
        *blockLen = KovraFrameEndSize;
        *decodedLen = 0;
        return StatusOk;
    }
    if (srcLen < kBlockHeaderSize) return StatusFrameTruncated;
    const bool raw = word & kRawBit;
    const uint32_t stored = word & ~kRawBit;
    const uint32_t decoded = Load32(src + kEndMarkSize);
    // A writer stores a block raw unless its stream is smaller than its data.
    const bool sizesValid = decoded >= 1 && decoded <= p.blockSize &&
                            (raw ? stored == decoded : stored >= 1 && stored < decoded);
    // DecodeVerifiedBlock relies on this: it copies `stored` bytes of a raw block into room for
    // `decoded`. With 100 bytes of data, a raw block must store exactly 100 and a compressed one 1
    // to 99.
    if (!sizesValid) return StatusFrameBlockHeader;
    *blockLen = BlockPrefixSize(p.flags) + stored;
    *decodedLen = decoded;
    return StatusOk;
}

// The digest is written whatever the frame's flags are, so every end has the same size.
extern "C" int32_t KovraFrameWriteEnd(uint8_t *dst, size_t *dstLen, uint64_t contentDigest) {
    if (!dst || !dstLen) return StatusInvalidArgument;
    if (*dstLen < KovraFrameEndSize) return StatusFrameOutputTooSmall;
    Store32(dst, 0);
    Store64(dst + kEndMarkSize, contentDigest);
    *dstLen = KovraFrameEndSize;
    return StatusOk;
}

extern "C" int32_t KovraFrameCheckEnd(const uint8_t *src, size_t srcLen, uint64_t contentDigest) {
    if (!src && srcLen) return StatusInvalidArgument;
    // Tested before the length, so a further block where the end should be is reported as such
    // even when few bytes are at hand. Bytes past the end are not looked at.
    if (srcLen >= kEndMarkSize && Load32(src) != 0) return StatusFrameBlockHeader;
    if (srcLen < KovraFrameEndSize) return StatusFrameTruncated;
    return Load64(src + kEndMarkSize) == contentDigest ? int32_t(StatusOk)
                                                       : int32_t(StatusFrameContentChecksum);
}

// Needed before the first update or digest, which work on whatever state the struct holds.
extern "C" void KovraFrameHashReset(KovraFrameHash *hash) {
    if (hash) XXH64_reset(StateOf(hash), 0);
}

extern "C" void KovraFrameHashUpdate(KovraFrameHash *hash, const uint8_t *data, size_t n) {
    // Null data is accepted with a zero length; with any other length the call does nothing, and
    // no result reports it.
    if (hash && (data || !n)) XXH64_update(StateOf(hash), data, n);
}

// Taking the digest leaves the state unchanged, so more data can still be added afterwards.
extern "C" uint64_t KovraFrameHashDigest(const KovraFrameHash *hash) {
    return hash ? XXH64_digest(StateOf(hash)) : 0;
}
