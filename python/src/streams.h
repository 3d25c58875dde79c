// Frames written and read in pieces, for kovra.open: memory stays at about
// two blocks whatever the size of the data.
#pragma once

#include "levels.h"
#include "support.h"

#include "kovra32_frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kovra::python {

// The library's incremental writer, handing its output back as bytes.
class FrameWriter {
public:
    FrameWriter(Level level, std::optional<uint64_t> blockSize);
    // Takes all of data; returns the frame bytes ready so far.
    pyb::bytes compress(const ByteView &data);
    // Ends the frame; returns its last bytes. The writer takes nothing after.
    pyb::bytes finish();
    uint32_t blockSize() const { return params_.blockSize; }

private:
    std::mutex lock_;  // calls from several Python threads take turns
    struct Free {
        void operator()(KovraFrameWriter *writer) const { KovraFrameWriterFree(writer); }
    };
    KovraFrameParams params_;
    std::unique_ptr<KovraFrameWriter, Free> writer_;
    std::vector<uint8_t> out_;
    bool finished_ = false;
};

// Reads frames in a row from pieces of input, checking each block before it
// hands over its bytes and naming a damaged block by its number and offset,
// as the kovra tool does. Holds one block as read and one decoded.
class FrameStreamReader {
public:
    // Takes input into the current block until the block is whole and
    // decoded; takes nothing while decoded bytes wait. Returns bytes taken.
    size_t feed(const uint8_t *src, size_t n);
    // Hands over decoded bytes; returns how many.
    size_t drain(uint8_t *dst, size_t capacity);
    size_t waiting() const { return decoded_.size() - handedOver_; }
    // The input is over: raises unless it ended after a whole frame and all
    // its bytes were handed over.
    void finish() const;
    // Held by a caller for each feed and drain: Python threads sharing one
    // reader take turns.
    std::mutex &lock() { return lock_; }

private:
    std::mutex lock_;
    enum class Step { Header, BlockPrefix, Block, End };
    size_t take(const uint8_t *src, size_t n, size_t want);
    void onHeader();
    void onBlockPrefix();
    void onBlock();
    void onEnd();

    Step step_ = Step::Header;
    bool framesDone_ = false;  // at least one whole frame read
    std::vector<uint8_t> unit_;  // the header, block or end being gathered
    size_t need_ = 4;            // bytes of unit_ wanted before the next step
    uint64_t offset_ = 0;        // of the next input byte
    uint64_t unitOffset_ = 0;    // of unit_'s first byte
    uint64_t block_ = 0;
    uint64_t frameContent_ = 0;
    KovraFrameParams params_{};
    KovraFrameHash hash_{};
    std::vector<uint8_t> decoded_;
    size_t handedOver_ = 0;
};

}  // namespace kovra::python
