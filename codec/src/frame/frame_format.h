// Byte layout of a frame, shared by the writer, the reader and the block
// calls: the magic number, field offsets, the block header's bits, and
// little-endian access that is safe at any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovra32_frame.h"

namespace kovra::frame {

constexpr uint8_t kMagic[4] = {0x8B, 'K', 'V', 'F'};
constexpr uint8_t kVersion = 1;
constexpr uint32_t kKnownFlags = KovraFrameContentSize | KovraFrameBlockChecksums | KovraFrameIndex;
constexpr unsigned kMinBlockLog = 16;
constexpr unsigned kMaxBlockLog = 26;

// Header: magic, version, flags, block size code, [content size], checksum.
constexpr size_t kVersionAt = 4;
constexpr size_t kFlagsAt = 5;
constexpr size_t kBlockLogAt = 6;
constexpr size_t kContentSizeAt = 7;
constexpr size_t kHeaderCheckSize = 4;
constexpr size_t kShortestHeader = kContentSizeAt + kHeaderCheckSize;

// Block header: a 32-bit word (bit 31: stored raw; bits 0-30: stored size),
// the decoded size, then the optional block checksum. A word of 0 is the end
// mark, which the 8-byte content checksum follows.
constexpr uint32_t kRawBit = 0x80000000u;
constexpr size_t kBlockHeaderSize = 8;
constexpr size_t kBlockCheckSize = 4;
constexpr size_t kEndMarkSize = 4;
constexpr size_t kContentCheckSize = 8;

inline uint32_t Load32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Load64(const uint8_t *p) { return Load32(p) | uint64_t(Load32(p + 4)) << 32; }

inline void Store32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void Store64(uint8_t *p, uint64_t v) {
    Store32(p, uint32_t(v));
    Store32(p + 4, uint32_t(v >> 32));
}

inline size_t HeaderSizeFor(uint32_t flags) {
    return kShortestHeader + ((flags & KovraFrameContentSize) ? 8 : 0);
}

inline size_t BlockPrefixSize(uint32_t flags) {
    return kBlockHeaderSize + ((flags & KovraFrameBlockChecksums) ? kBlockCheckSize : 0);
}

// 0 when blockSize is not a power of two in range (0 picks the default).
uint32_t EffectiveBlockSize(uint32_t blockSize);

// Valid parameters for writing, with the default block size filled in;
// false when the block size or the flags are not allowed.
bool NormalizeParams(const KovraFrameParams *in, KovraFrameParams &out);

// The checks: low 32 bits of XXH64, the block's keyed by its header.
uint32_t HeaderCheck(const uint8_t *header, size_t n);
uint32_t BlockCheck(const uint8_t *blockHeader, const uint8_t *data, size_t n);

}  // namespace kovra::frame
