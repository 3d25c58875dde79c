/*
 * Drives the library's incremental frame writer and reader for Python. FrameWriter passes input
 * through a fixed buffer, out_, and gathers what comes out into a string that becomes bytes;
 * compress may be called repeatedly until finish closes the frame. FrameStreamReader decodes
 * between buffers its caller owns, and its failures go through failReader, which adds the place
 * where decoding stopped.
 */
#include "streams.h"

#include <string>

namespace kovra::python {

// ---- writing ---------------------------------------------------------------

FrameWriter::FrameWriter(Level level, std::optional<uint64_t> blockSize, bool index)
    : params_(frameParams(level, blockSize, std::nullopt)) {
    // The flag must be set before encodeParams and KovraFrameCompressBound are given params_.
    if (index)
        params_.flags |= KovraFrameIndex;
    int32_t status = StatusOk;
    const KovraFrameEncodeParams encoding = encodeParams(level, params_);
    writer_.reset(KovraFrameWriterCreateLevel(&encoding, &status));
    if (!writer_)
        fail(status);
    // Room for what one block of input can give: a header, the block, an end.
    out_.resize(KovraFrameCompressBound(params_.blockSize, &params_));
}

pyb::bytes FrameWriter::compress(const ByteView &data) {
    std::string result;
    {
        pyb::gil_scoped_release unlocked;
        // The GIL is released before waiting for the lock, and the lock is dropped before the GIL
        // is retaken. A thread waiting for its turn therefore never holds the GIL that the running
        // one needs to return.
        const std::lock_guard turn(lock_);
        if (finished_)
            fail(StatusInvalidArgument, {}, "the frame was already finished");
        size_t pos = 0;
        // taken and written go in as the bytes left and the room, and come back as the bytes used.
        // If 60 of 100 bytes are taken, the next round starts at 60. The loop also goes on after
        // the input is used up, until no output is pending, and runs once even for empty data.
        do {
            size_t taken = data.size() - pos, written = out_.size();
            const int32_t status = KovraFrameWrite(writer_.get(), out_.data(), &written, data.data() + pos, &taken);
            result.append(reinterpret_cast<const char *>(out_.data()), written);
            if (status != StatusOk)
                fail(status);
            pos += taken;
        } while (pos < data.size() || KovraFrameWriterPending(writer_.get()) != 0);
    }
    return pyb::bytes(result);
}

pyb::bytes FrameWriter::finish() {
    std::string result;
    {
        pyb::gil_scoped_release unlocked;
        const std::lock_guard turn(lock_);
        // A second finish (close after close) has nothing more to give.
        while (!finished_) {
            size_t written = out_.size();
            const int32_t status = KovraFrameWriterEnd(writer_.get(), out_.data(), &written);
            result.append(reinterpret_cast<const char *>(out_.data()), written);
            if (status != StatusOk)
                fail(status);
            // Set only when nothing is pending, so an end larger than out_ takes several rounds.
            // From then on compress refuses data.
            finished_ = KovraFrameWriterPending(writer_.get()) == 0;
        }
    }
    return pyb::bytes(result);
}

// ---- reading ---------------------------------------------------------------

FrameStreamReader::FrameStreamReader() {
    int32_t status = StatusOk;
    reader_.reset(KovraFrameReaderCreate(&status));
    if (!reader_)
        fail(status);
}

// Takes no lock itself: the caller holds lock() around the call.
std::pair<size_t, size_t> FrameStreamReader::read(uint8_t *dst, size_t capacity, const uint8_t *src, size_t n) {
    size_t written = capacity, taken = n;
    if (const int32_t status = KovraFrameRead(reader_.get(), dst, &written, src, &taken); status != StatusOk)
        failReader(reader_.get(), status);
    return {written, taken};
}

void FrameStreamReader::finish() const {
    if (const int32_t status = KovraFrameReaderFinish(reader_.get()); status != StatusOk)
        failReader(reader_.get(), status);
}

void failReader(const KovraFrameReader *reader, int32_t status) {
    KovraFrameLocation where{};
    KovraFrameReaderFailure(reader, &where);
    if (where.status == StatusOk)  // finishing a cut frame: the part it was cut in
        where.status = status;
    failAt(where);
}

}  // namespace kovra::python
