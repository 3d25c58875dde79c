// Reads a source in exact amounts, whatever piece sizes it gives, and counts
// the offset reached. Small reads (headers) come from a staging buffer, so a
// pipe that gives a byte at a time costs no more calls than it must, and a
// large read goes straight into its destination.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/frame_format.h"
#include "kovra/frame_stream.h"
#include "kovra32_frame.h"

namespace kovra::detail {

class StreamInput {
public:
    explicit StreamInput(ByteSource &source);

    // Reads up to n bytes into dst; fewer only when the source ends.
    size_t read(uint8_t *dst, size_t n);
    // True once the source has no more bytes (reads ahead to tell).
    bool atEnd();
    // Bytes handed out by read() so far.
    uint64_t offset() const noexcept { return offset_; }

private:
    bool refill();

    ByteSource &source_;
    std::unique_ptr<uint8_t[]> stage_;
    size_t pos_ = 0, len_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
};

// Reads a frame header. StatusOk fills params; otherwise the library's
// verdict, except that missing magic after a frame (`following`) is trailing
// data rather than a frame.
int32_t readFrameHeader(StreamInput &input, KovraFrameParams &params, bool following);

// Bytes before a block's data: its header, and its checksum when the frame has them.
inline size_t blockPrefixSize(const KovraFrameParams &params) { return frame::BlockPrefixSize(params.flags); }

// Room readBlockHeader needs: a block's prefix or the whole end of a frame.
inline constexpr size_t kBlockPrefixRoom = std::max<size_t>(KovraFrameBlockOverhead, KovraFrameEndSize);

struct BlockHeader {
    int32_t status = StatusOk;
    bool end = false;       // the end mark, with the content checksum after it
    size_t blockLen = 0;    // the whole block, prefix included
    uint32_t decodedLen = 0;
};

// Reads the next block's prefix, or the end of the frame, into `prefix`
// (kBlockPrefixRoom bytes).
BlockHeader readBlockHeader(StreamInput &input, const KovraFrameParams &params, uint8_t *prefix);

}  // namespace kovra::detail
