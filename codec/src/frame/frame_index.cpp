// The index after a frame's end: built by the writers, checked by the readers.
#include "frame_index.h"

#include <cstring>

namespace kovra::frame {

// Store32 fixes the byte order of the count, so the check comes out the same on any host. With no
// entries, only the four count bytes are hashed.
uint32_t IndexCheck(const uint8_t *entries, uint32_t count) {
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, entries, size_t(count) * kIndexEntrySize);
    uint8_t countBytes[4];
    Store32(countBytes, count);
    KovraFrameHashUpdate(&hash, countBytes, sizeof countBytes);
    return uint32_t(KovraFrameHashDigest(&hash));
}

void WriteIndexTrailer(uint8_t *index, uint32_t count) {
    // For 2 entries the trailer starts at byte 16, its check lies at 20 and the mark at 24, so the
    // index ends at 28, which is IndexSize(2).
    uint8_t *trailer = index + size_t(count) * kIndexEntrySize;
    Store32(trailer, count);
    Store32(trailer + 4, IndexCheck(index, count));
    std::memcpy(trailer + 8, kIndexMark, sizeof kIndexMark);
}

bool IndexBuilder::add(const uint8_t *blockHeader) {
    const size_t at = size_t(count_) * kIndexEntrySize;
    // The first 4096 bytes hold 512 entries; the 513th doubles the buffer to 8192.
    if (at + kIndexEntrySize > bytes_.capacity) {
        const size_t grown = bytes_.capacity ? bytes_.capacity * 2 : 4096;
        if (!bytes_.reserve(grown)) return false;
    }
    std::memcpy(bytes_.data + at, blockHeader, kIndexEntrySize);
    ++count_;
    return true;
}

const uint8_t *IndexBuilder::finish(size_t &len) {
    len = IndexSize(count_);
    // Entries alone can fill the buffer exactly, so room for the trailer is asked for here. The
    // pointer returned is into the builder's own buffer and lasts no longer than that.
    if (!bytes_.reserve(len)) return nullptr;
    WriteIndexTrailer(bytes_.data, count_);
    return bytes_.data;
}

int32_t IndexExpect::verify(const uint8_t *src, size_t n) const {
    if (n < size()) return StatusFrameTruncated;
    uint32_t count = 0;
    // The count is read from where the blocks read put the trailer: an index
    // of another length has no mark there.
    if (!ReadIndexTrailer(src, size(), count) || count != count_) return StatusFrameBlockHeader;
    // The check sits 4 bytes into the 12-byte trailer, hence size() - 8. Testing it first tells a
    // damaged index from an intact one that lists other blocks.
    if (Load32(src + size() - 8) != IndexCheck(src, count)) return StatusFrameBlockChecksum;
    // hash_ took the entries one by one as the blocks passed. A streaming hash does not depend on
    // how its input is split, so the two digests can be compared without the reader keeping any
    // entries.
    KovraFrameHash read;
    KovraFrameHashReset(&read);
    KovraFrameHashUpdate(&read, src, size_t(count) * kIndexEntrySize);
    if (KovraFrameHashDigest(&read) != KovraFrameHashDigest(&hash_)) return StatusFrameBlockHeader;
    return StatusOk;
}

bool ReadIndexTrailer(const uint8_t *data, size_t n, uint32_t &count) {
    const uint8_t *trailer = data + n - kIndexTrailerSize;
    if (std::memcmp(trailer + 8, kIndexMark, sizeof kIndexMark) != 0) return false;
    count = Load32(trailer);
    return true;
}

int32_t VerifyIndexAlone(const uint8_t *index, uint32_t count, const KovraFrameParams &params) {
    if (Load32(index + size_t(count) * kIndexEntrySize + 4) != IndexCheck(index, count))
        return StatusFrameBlockChecksum;
    for (uint32_t i = 0; i < count; ++i) {
        size_t blockLen = 0;
        uint32_t decoded = 0;
        const int32_t status = KovraFrameReadBlockHeader(&blockLen, &decoded, index + size_t(i) * kIndexEntrySize,
                                                         kIndexEntrySize, &params);
        // A decoded size of 0 means the end mark, which cannot stand as an entry.
        if (status != StatusOk || decoded == 0) return StatusFrameBlockHeader;
    }
    return StatusOk;
}

}  // namespace kovra::frame
