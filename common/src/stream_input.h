// Reads a source in exact amounts, whatever piece sizes it gives, and counts
// the offset reached. Small reads (headers) come from a staging buffer, so a
// pipe that gives a byte at a time costs no more calls than it must, and a
// large read goes straight into its destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kovra/frame_stream.h"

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

}  // namespace kovra::detail
