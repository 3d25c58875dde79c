#include "frames.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kovra::python {
namespace {

// What a run stops with when a callback of ours failed; the exception it
// caught is thrown again once the library has returned.
constexpr int32_t kStopped = -1;

// The library's side of a run over buffers in memory: input read from one,
// output handed to a sink, and an exception in the sink kept for after.
class MemoryIo {
public:
    MemoryIo(const uint8_t *src, size_t n, const OutputSink *sink) : src_(src), n_(n), sink_(sink) {}

    KovraThreadsIo io() {
        KovraThreadsIo io{};
        io.context = this;
        io.read = &MemoryIo::read;
        io.write = &MemoryIo::write;
        return io;
    }

    // The run's status, or the exception a callback caught.
    int32_t checked(int32_t status) const {
        if (status == kStopped && pending_)
            std::rethrow_exception(pending_);
        return status;
    }

private:
    static int32_t read(void *context, uint8_t *buffer, size_t capacity, size_t *got) {
        auto &self = *static_cast<MemoryIo *>(context);
        *got = std::min(capacity, self.n_ - self.at_);
        if (*got != 0)
            std::memcpy(buffer, self.src_ + self.at_, *got);
        self.at_ += *got;
        return 0;
    }

    static int32_t write(void *context, const uint8_t *data, size_t len) {
        auto &self = *static_cast<MemoryIo *>(context);
        try {
            (*self.sink_)(data, len);
            return 0;
        } catch (...) {
            self.pending_ = std::current_exception();
            return kStopped;
        }
    }

    const uint8_t *src_;
    size_t n_;
    size_t at_ = 0;
    const OutputSink *sink_;
    std::exception_ptr pending_;
};

}  // namespace

FrameClaims surveyFrames(const uint8_t *src, size_t n) {
    MemoryIo memory(src, n, nullptr);
    const KovraThreadsIo io = memory.io();
    KovraThreadsSummary summary{};
    KovraFrameLocation where{};
    FrameClaims claims;
    if (KovraThreadsSurvey(&io, &summary, &where) != StatusOk)
        claims.fault = failureAt(where);
    claims.decodedSize = summary.decodedBytes;
    return claims;
}

void decodeFrames(const uint8_t *src, size_t n, uint64_t limit, const char *limitName, const OutputSink &sink) {
    MemoryIo memory(src, n, &sink);
    const KovraThreadsIo io = memory.io();
    KovraThreadsDecodeParams params = KovraThreadsDefaultDecodeParams();
    params.maxContent = limit;
    KovraFrameLocation where{};
    const int32_t status = memory.checked(KovraThreadsDecode(&params, &io, nullptr, &where));
    if (status == StatusFrameContentLimit) {
        where.status = StatusFrameOutputTooSmall;
        throw failureAt(where, std::string("the data decodes to more than ") + limitName + " (" +
                                   byteCount(limit) + ")");
    }
    if (status != StatusOk)
        failAt(where);
}

pyb::bytes compressFrame(const ByteView &input, Level level, std::optional<uint64_t> blockSize, unsigned threads) {
    const size_t n = input.size();
    KovraThreadsEncodeParams params = KovraThreadsDefaultEncodeParams();
    params.threads = threads;
    params.encode = encodeParams(level, frameParams(level, blockSize, n));
    const uint64_t bound = KovraFrameCompressBound(n, &params.encode.frame);
    if (bound == 0 || bound > SIZE_MAX)
        fail(StatusInvalidArgument, {}, "no frame can hold " + byteCount(n));
    BytesOut out(bound);
    size_t written = 0;
    const OutputSink sink = [&](const uint8_t *data, size_t len) {
        if (len > bound - written)
            fail(StatusFrameOutputTooSmall, {}, "the frame passed its bound");  // the library's promise broken
        std::memcpy(out.data() + written, data, len);
        written += len;
    };
    {
        pyb::gil_scoped_release unlocked;
        // The pipeline reads each block once into a buffer of its own, and
        // takes both the block's stream and the content checksum from that
        // copy: a buffer another thread changes meanwhile still gives a
        // frame that matches its own checksums.
        MemoryIo memory(input.data(), n, &sink);
        const KovraThreadsIo io = memory.io();
        KovraFrameLocation where{};
        if (memory.checked(KovraThreadsEncode(&params, &io, nullptr, &where)) != StatusOk)
            failAt(where);
    }
    return out.finish(written);
}

}  // namespace kovra::python
