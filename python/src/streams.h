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
#include <utility>
#include <vector>

namespace kovra::python {

// The library's incremental writer, handing its output back as bytes.
class FrameWriter {
public:
    // index: end the frame with an index of its blocks (KovraFrameIndex).
    FrameWriter(Level level, std::optional<uint64_t> blockSize, bool index = false);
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

// Raises the failure `status` of a reader of frames (a call's result, or
// KovraFrameReaderFinish's for input that ended) as KovraError, named by
// the part, frame, block and offset the reader gives, as the tool names it.
[[noreturn]] void failReader(const KovraFrameReader *reader, int32_t status);

// The library's incremental reader: frames in a row from pieces of input,
// each block checked before its bytes are handed over, and a failure named
// by where the reader says it happened, as the kovra tool names it. Holds
// about two blocks.
class FrameStreamReader {
public:
    FrameStreamReader();
    // Decodes from src into dst: (bytes written, bytes of src taken).
    // Returns with room left in dst only once all of src is taken.
    std::pair<size_t, size_t> read(uint8_t *dst, size_t capacity, const uint8_t *src, size_t n);
    // The input is over: raises unless it ended after a whole frame and all
    // its bytes were handed over.
    void finish() const;
    // Held by a caller for each call: Python threads sharing one reader
    // take turns.
    std::mutex &lock() { return lock_; }

private:

    std::mutex lock_;
    struct Free {
        void operator()(KovraFrameReader *reader) const { KovraFrameReaderFree(reader); }
    };
    std::unique_ptr<KovraFrameReader, Free> reader_;
};

}  // namespace kovra::python
