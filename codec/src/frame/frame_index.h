// A frame's index: after the end, one entry per block (the first 8 bytes of
// the block: its stored-word and decoded size, as they are) and a trailer of
// the block count, a check of the entries and the count, and a mark. Every
// writer builds it with IndexBuilder; every reader that passes over the
// blocks checks it with IndexExpect, and the seeker reads it from the end of
// a file with ReadIndexTrailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_buffer.h"
#include "frame_format.h"

namespace kovra::frame {

constexpr uint8_t kIndexMark[4] = {'K', 'V', 'I', 'X'};
constexpr size_t kIndexEntrySize = KovraFrameIndexEntrySize;
constexpr size_t kIndexTrailerSize = KovraFrameIndexTrailerSize;

inline bool HasIndex(const KovraFrameParams &params) {
    return (params.flags & KovraFrameIndex) != 0;
}

// The index of n blocks takes 8 n + 12 bytes.
inline uint64_t IndexSize(uint64_t blocks) { return blocks * kIndexEntrySize + kIndexTrailerSize; }

// low32(XXH64(entries, then the 4-byte count, seed 0)).
uint32_t IndexCheck(const uint8_t *entries, uint32_t count);

// Writes the trailer after `count` entries at index (which has room).
void WriteIndexTrailer(uint8_t *index, uint32_t count);

// Collects the entries of the blocks written, then the whole index.
class IndexBuilder {
public:
    // Takes the first 8 bytes of a block as written; false when out of memory.
    bool add(const uint8_t *blockHeader);
    uint32_t count() const { return count_; }
    // The whole index, after the last block: null when out of memory.
    const uint8_t *finish(size_t &len);

private:
    Buffer bytes_;
    uint32_t count_ = 0;
};

// Follows the blocks of a frame as a reader passes them and checks the
// index that comes after its end: the index must list exactly those blocks.
class IndexExpect {
public:
    void start() {
        count_ = 0;
        KovraFrameHashReset(&hash_);
    }
    void add(const uint8_t *blockHeader) {
        KovraFrameHashUpdate(&hash_, blockHeader, kIndexEntrySize);
        ++count_;
    }
    uint64_t blocks() const { return count_; }
    uint64_t size() const { return IndexSize(count_); }
    // The index src[0 .. n): StatusFrameTruncated when shorter than size();
    // StatusFrameBlockChecksum when its check does not match its bytes;
    // StatusFrameBlockHeader when its mark, count or entries are not those
    // of the blocks read.
    int32_t verify(const uint8_t *src, size_t n) const;

private:
    KovraFrameHash hash_{};
    uint64_t count_ = 0;
};

// The trailer at the end of data[0 .. n) (n >= kIndexTrailerSize): the block
// count when the mark is there, else false.
bool ReadIndexTrailer(const uint8_t *data, size_t n, uint32_t &count);

// Checks an index read from the end of a file whose entries are
// index[0 .. 8 count) and trailer follows: its check, then each entry's
// sizes by the block header rules of these parameters. StatusOk, or
// StatusFrameBlockChecksum / StatusFrameBlockHeader.
int32_t VerifyIndexAlone(const uint8_t *index, uint32_t count, const KovraFrameParams &params);

}  // namespace kovra::frame
