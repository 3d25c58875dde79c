// Framed KOVRA as the command-line tool writes it by default with --frame:
// 4 MiB blocks with block checksums, the blocks of one frame on N threads
// (one thread as the tool's -T1 runs it: the block worked on a thread of its
// own while the calling thread reads, verifies and writes).
// Each call goes through the file layer's framed streams, so the figures
// include what the tool pays besides the codec: the reads into block buffers,
// the threads' start and hand-over, and the checksums.
#include "codec.h"

#include <kovra/frame_stream.h>
#include <kovra32_frame.h>

#include <cstring>

namespace kovra::bench {
namespace {

// Collects a framed stream's output into the caller's buffer.
class SpanSink final : public ByteSink {
public:
    explicit SpanSink(std::span<uint8_t> room) : room_(room) {}
    void write(std::span<const uint8_t> data) override
    {
        if (data.size() > room_.size() - used_)
            throw FileError("write", "the output buffer", "it is full");
        std::memcpy(room_.data() + used_, data.data(), data.size());
        used_ += data.size();
    }
    size_t used() const { return used_; }

private:
    std::span<uint8_t> room_;
    size_t used_ = 0;
};

class KovraFrame final : public Codec {
public:
    explicit KovraFrame(unsigned threads) : Codec("kovra-frame", 0, threads) {}

    size_t compressBound(size_t n) const override
    {
        const KovraFrameParams params = KovraFrameDefaultParams();
        return KovraFrameCompressBound(n, &params);
    }

    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        return run(
            [&](SpanSink &sink) {
                MemorySource source(src);
                FrameEncodeSettings settings;  // the defaults: 4 MiB blocks, block checksums
                settings.threads = threads();
                settings.overlapIo = true;  // as the tool runs one thread
                encodeFrameStream(source, sink, settings, "the input");
            },
            dst);
    }

    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        return run(
            [&](SpanSink &sink) {
                MemorySource source(src);
                decodeFrameStream(source, sink, {.threads = threads(), .maxSize = dst.size(), .overlapIo = true},
                                  "the frame");
            },
            dst);
    }

private:
    template <class Work>
    size_t run(Work work, std::span<uint8_t> dst)
    {
        SpanSink sink(dst);
        try {
            work(sink);
        } catch (const FileError &error) {
            fail(error.what());
        }
        return sink.used();
    }
};

}  // namespace

std::unique_ptr<Codec> makeKovraFrame(unsigned threads)
{
    return std::make_unique<KovraFrame>(threads);
}

}  // namespace kovra::bench
