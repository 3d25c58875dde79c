// Reads the caller's input in exact amounts, whatever piece sizes its read
// callback gives, and counts the offset reached. Small reads (headers) come
// from a staging buffer, so a pipe that gives a byte at a time costs no more
// calls than it must, and a large read goes straight into its destination.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/frame_index.h"
#include "kovra32_threads.h"

namespace kovra::threads {

class StreamInput {
public:
    // A callback's refusal is thrown as a RunFailure at `where`, the part
    // being read.
    StreamInput(const KovraThreadsIo &io, const KovraFrameLocation &where);

    // Reads up to n bytes into dst; fewer only when the input ends.
    size_t read(uint8_t *dst, size_t n);
    // True once the input has no more bytes (reads ahead to tell).
    bool atEnd();
    // Bytes handed out by read() so far.
    uint64_t offset() const noexcept { return offset_; }

private:
    bool refill();
    size_t readSource(uint8_t *dst, size_t n);

    const KovraThreadsIo &io_;
    const KovraFrameLocation &where_;
    std::unique_ptr<uint8_t[]> stage_;
    size_t pos_ = 0, len_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
};

// Reads a frame header. StatusOk fills params; otherwise the library's
// verdict, except that missing magic after a frame (`following`) is trailing
// data rather than a frame.
int32_t readFrameHeader(StreamInput &input, KovraFrameParams &params, bool following);

// Room readBlockHeader needs: a block's prefix or the whole end of a frame.
inline constexpr size_t kBlockPrefixRoom = std::max<size_t>(KovraFrameBlockOverhead, KovraFrameEndSize);

struct BlockHeader {
    int32_t status = StatusOk;
    bool end = false;     // the end mark, with the content checksum after it
    bool raw = false;     // the data is stored as it is
    size_t prefixLen = 0; // bytes read into the prefix
    size_t blockLen = 0;  // the whole block, prefix included
    uint32_t decodedLen = 0;
};

// Reads the next block's prefix, or the end of the frame, into `prefix`
// (kBlockPrefixRoom bytes).
BlockHeader readBlockHeader(StreamInput &input, const KovraFrameParams &params, uint8_t *prefix);

// The same for the readers that stop at the first failure: `where` names the
// block about to be read, or the frame's end once its mark is found, and a
// prefix that does not read is thrown as the run's failure there.
BlockHeader readBlockHeaderOrFail(StreamInput &input, const KovraFrameParams &params, uint8_t *prefix,
                                  KovraFrameLocation &where);

// Reads the index after a frame's end and checks it against the blocks
// passed, throwing a RunFailure at `where` (the index) when it does not hold.
void readIndex(StreamInput &input, const frame::IndexExpect &expect, const KovraFrameLocation &where);

}  // namespace kovra::threads
