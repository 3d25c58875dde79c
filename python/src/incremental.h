// kovra.compressobj and kovra.decompressobj: objects in the shape of zlib's
// that write and read frames in pieces over the library's incremental writer
// and reader. Every codec call runs with the GIL released; Python threads
// that share one object take turns.
#pragma once

#include "levels.h"
#include "streams.h"
#include "support.h"

#include "kovra32_frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kovra::python {

class Compressor {
public:
    Compressor(Level level, std::optional<uint64_t> blockSize) : writer_(level, blockSize) {}
    // Takes all of data; returns the frame bytes ready so far (often none).
    pyb::bytes compress(const ByteView &data);
    // Ends the frame and returns its last bytes; compress is refused after.
    pyb::bytes flush();

private:
    FrameWriter writer_;
    bool flushed_ = false;
};

class Decompressor {
public:
    Decompressor();
    // Decodes what data (after any input held from before) gives, at most
    // maxLength bytes when maxLength >= 0.
    pyb::bytes decompress(const ByteView &data, int64_t maxLength);
    // All that the input held decodes to; decompress is refused after.
    pyb::bytes flush();

    bool eof() const;
    bool needsInput() const;
    pyb::bytes unusedData() const;

private:
    struct Free {
        void operator()(KovraFrameReader *reader) const { KovraFrameReaderFree(reader); }
    };
    void run(const uint8_t *src, size_t n, size_t limit);
    size_t feed(const uint8_t *src, size_t n, size_t limit);
    bool atFrameEnd() const;

    mutable std::mutex lock_;
    std::unique_ptr<KovraFrameReader, Free> reader_;
    std::vector<uint8_t> held_;    // input the reader has not taken yet
    std::vector<uint8_t> out_;     // output of the current call
    size_t outLen_ = 0;
    std::vector<uint8_t> unused_;  // bytes after the last frame that begin no frame
    bool trailing_ = false;        // unused_ has begun: nothing more is decoded
    bool outputFull_ = false;      // the last call stopped at its max_length
    bool flushed_ = false;
};

// Adds Compressor, Decompressor, compressobj and decompressobj to the module.
void registerIncremental(pyb::module_ &m);

}  // namespace kovra::python
