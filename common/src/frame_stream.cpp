// Framed streams for the tools, over the library's frames on threads
// (kovra32_threads.h): the sources and sinks of this layer handed to it as
// callbacks, and its failures, which name where they happened, turned into
// this layer's FileError messages.
#include <exception>
#include <vector>

#include "errors.h"
#include "kovra/frame_stream.h"
#include "kovra32_threads.h"

namespace kovra {
namespace {

using detail::byteCount;

// What a callback returns when this layer's code threw: the run stops, and
// the exception is thrown again once it has returned.
constexpr int32_t kStopped = -1;

// Gathers pieces far smaller than a write before they reach the sink: the
// library hands over each block as it is checked, and a frame of a million
// one-byte blocks written piece by piece took a million system calls, twenty
// times its decode. Larger pieces pass straight, in order.
class GatheringSink final : public ByteSink {
public:
    explicit GatheringSink(ByteSink &sink) : sink_(sink) {}

    void write(std::span<const uint8_t> data) override {
        if (pending_.size() + data.size() > kGather)
            flush();
        if (data.size() >= kGather)
            sink_.write(data);
        else
            pending_.insert(pending_.end(), data.begin(), data.end());
    }

    void flush() {
        if (pending_.empty())
            return;
        sink_.write(pending_);
        pending_.clear();
    }

private:
    static constexpr size_t kGather = 64 * 1024;
    ByteSink &sink_;
    std::vector<uint8_t> pending_;
};

// The sources, sinks and callbacks of one run, seen from the library.
struct Bridge {
    ByteSource *source = nullptr;
    ByteSink *sink = nullptr;
    const std::function<void(uint64_t, uint64_t)> *onBlock = nullptr;
    const FrameStarts *frameStarts = nullptr;
    std::exception_ptr error{};

    template <class Call>
    int32_t guarded(Call call) {
        if (error)
            return kStopped;
        try {
            call();
            return 0;
        } catch (...) {
            error = std::current_exception();
            return kStopped;
        }
    }

    static Bridge &of(void *context) { return *static_cast<Bridge *>(context); }

    static int32_t read(void *context, uint8_t *buffer, size_t capacity, size_t *got) {
        Bridge &b = of(context);
        return b.guarded([&] { *got = b.source->read(std::span(buffer, capacity)); });
    }

    static int32_t write(void *context, const uint8_t *data, size_t len) {
        Bridge &b = of(context);
        return b.guarded([&] { b.sink->write(std::span(data, len)); });
    }

    static void block(void *context, uint64_t consumed, uint64_t produced) {
        Bridge &b = of(context);
        b.guarded([&] { (*b.onBlock)(consumed, produced); });
    }

    static int32_t frame(void *context, const KovraFrameParams *params) {
        Bridge &b = of(context);
        return b.guarded([&] { (*b.frameStarts)(params->blockSize); });
    }

    KovraThreadsIo io() {
        KovraThreadsIo io{};
        io.context = this;
        io.read = &Bridge::read;
        io.write = sink ? &Bridge::write : nullptr;
        io.block = onBlock && *onBlock ? &Bridge::block : nullptr;
        io.frame = frameStarts && *frameStarts ? &Bridge::frame : nullptr;
        return io;
    }

    // A run that stopped because this layer threw ends with that exception.
    void rethrowStop(int32_t status) const {
        if (status == kStopped && error)
            std::rethrow_exception(error);
    }
};

std::string at(const std::string &what, uint64_t offset) { return what + " at offset " + std::to_string(offset); }

// The part of the data a failure is in, as the messages name it.
std::string partName(const KovraFrameLocation &where) {
    switch (where.part) {
    case KovraFramePartBlock: return at("block " + std::to_string(where.block), where.inputOffset);
    case KovraFramePartEnd: return at("the end of the frame", where.inputOffset);
    case KovraFramePartIndex: return at("the index after the frame's end", where.inputOffset);
    default: return at(where.frame > 1 ? "the data" : "the frame header", where.inputOffset);
    }
}

[[noreturn]] void throwFrameError(const std::string &action, const std::string &name, const std::string &where,
                                  int32_t status) {
    throw FileError(action, name, where + ": " + KovraFrameStatusText(status), status);
}

// The codes of a damaged index are those of damaged blocks (what the index
// lists), which would name the wrong part of the file.
[[noreturn]] void throwFrameError(const std::string &action, const std::string &name, const KovraFrameLocation &where,
                                  int32_t status) {
    const bool damagedIndex = where.part == KovraFramePartIndex &&
                              (status == StatusFrameBlockHeader || status == StatusFrameBlockChecksum);
    if (damagedIndex)
        throw FileError(action, name, partName(where) + ": the index is damaged (it does not match the frame's blocks)",
                        status);
    throwFrameError(action, name, partName(where), status);
}

KovraThreadsEncodeParams encodeParams(const FrameEncodeSettings &settings, const std::string &name) {
    KovraThreadsEncodeParams p = KovraThreadsDefaultEncodeParams();
    p.threads = settings.threads;
    p.overlapIo = settings.overlapIo;
    p.encode.level = settings.level;
    KovraFrameParams &frame = p.encode.frame;
    frame.blockSize = settings.blockSize ? settings.blockSize : kDefaultFrameBlockSize;
    frame.flags = (settings.blockChecksums ? KovraFrameBlockChecksums : 0) |
                  (settings.index ? KovraFrameIndex : 0) |
                  (settings.contentSize ? KovraFrameContentSize : 0);
    frame.contentSize = settings.contentSize.value_or(0);
    if (KovraFrameEncodeLevelWorkspaceSize(settings.level) == 0)
        throw FileError("encode", name, "the level " + std::to_string(settings.level) + " is not one of 0 to 9");
    if (KovraFrameHeaderSize(&frame) == 0)
        throw FileError("encode", name,
                        "the block size " + byteCount(settings.blockSize) +
                            " is not a power of two from 64 KiB to 64 MiB");
    return p;
}

[[noreturn]] void throwEncodeError(const std::string &name, const FrameEncodeSettings &settings,
                                   const KovraThreadsTotals &totals, const KovraFrameLocation &where, int32_t status) {
    if (status == StatusFrameOutOfMemory)
        throw FileError("encode", name, "out of memory");
    if (status == StatusFrameContentSize && where.part == KovraFramePartEnd)
        throw FileError("encode", name,
                        "the input was " + byteCount(totals.inputBytes) + " where " +
                            byteCount(*settings.contentSize) + " were announced",
                        status);
    if (status == StatusFrameContentSize)
        throw FileError("encode", name, "the input is longer than the " + byteCount(*settings.contentSize) + " announced",
                        status);
    throwFrameError("encode", name,
                    where.part == KovraFramePartHeader ? "the frame header" : "block " + std::to_string(where.block),
                    status);
}

[[noreturn]] void throwDecodeError(const std::string &name, const FrameDecodeSettings &settings,
                                   const KovraFrameLocation &where, int32_t status) {
    if (status == StatusFrameOutOfMemory)
        throw FileError("decode", name, "out of memory");
    if (status == StatusFrameContentLimit && where.part == KovraFramePartHeader)
        throw FileError("decode", name,
                        at("the frame header", where.inputOffset) + ": the frame holds " +
                            byteCount(where.params.contentSize) + ", more than the limit of " +
                            byteCount(settings.maxSize));
    if (status == StatusFrameContentLimit)
        throw FileError("decode", name, partName(where) + ": the content passes the limit of " + byteCount(settings.maxSize));
    throwFrameError("decode", name, where, status);
}

}  // namespace

StreamTotals encodeFrameStream(ByteSource &source, ByteSink &sink, const FrameEncodeSettings &settings,
                               const std::string &name) {
    const KovraThreadsEncodeParams params = encodeParams(settings, name);
    Bridge bridge{.source = &source, .sink = &sink, .onBlock = &settings.onBlock};
    const KovraThreadsIo io = bridge.io();
    KovraThreadsTotals totals{};
    KovraFrameLocation where{};
    const int32_t status = KovraThreadsEncode(&params, &io, &totals, &where);
    bridge.rethrowStop(status);
    if (status != StatusOk)
        throwEncodeError(name, settings, totals, where, status);
    return {totals.inputBytes, totals.outputBytes};
}

StreamTotals decodeFrameStream(ByteSource &source, ByteSink &sink, const FrameDecodeSettings &settings,
                               const std::string &name, const FrameStarts &frameStarts) {
    KovraThreadsDecodeParams params = KovraThreadsDefaultDecodeParams();
    params.threads = settings.threads;
    params.overlapIo = settings.overlapIo;
    params.maxContent = settings.maxSize;
    GatheringSink gathered(sink);
    Bridge bridge{.source = &source, .sink = &gathered, .onBlock = &settings.onBlock, .frameStarts = &frameStarts};
    const KovraThreadsIo io = bridge.io();
    KovraThreadsTotals totals{};
    KovraFrameLocation where{};
    const int32_t status = KovraThreadsDecode(&params, &io, &totals, &where);
    // The content before a failure in the data is handed over too; a sink
    // that failed is given nothing more.
    if (!bridge.error)
        gathered.flush();
    bridge.rethrowStop(status);
    if (status != StatusOk)
        throwDecodeError(name, settings, where, status);
    return {totals.inputBytes, totals.outputBytes};
}

FrameSummary summarizeFrames(ByteSource &source, const std::string &name) {
    FrameSummary summary;
    // Each frame's block size, gathered into runs as the headers are read.
    const FrameStarts runs = [&summary](uint32_t blockSize) {
        auto &sizes = summary.blockSizes;
        if (sizes.empty() || sizes.back().blockSize != blockSize)
            sizes.push_back({blockSize, 0});
        ++sizes.back().frames;
    };
    Bridge bridge{.source = &source, .frameStarts = &runs};
    const KovraThreadsIo io = bridge.io();
    KovraThreadsSummary found{};
    KovraFrameLocation where{};
    const int32_t status = KovraThreadsSurvey(&io, &found, &where);
    bridge.rethrowStop(status);
    if (status == StatusFrameOutOfMemory)
        throw FileError("list", name, "out of memory");
    if (status != StatusOk)
        throwFrameError("list", name, where, status);
    summary.frames = found.frames;
    summary.blocks = found.blocks;
    summary.rawBlocks = found.rawBlocks;
    summary.encodedBytes = found.encodedBytes;
    summary.decodedBytes = found.decodedBytes;
    summary.contentSizePresent = found.contentSizes != 0;
    summary.blockChecksums = found.blockChecksums != 0;
    summary.indexes = found.indexes != 0;
    return summary;
}

StreamClass classifyStream(std::span<const uint8_t> head) {
    if (!KovraFrameProbe(head.data(), head.size()))
        return {StreamKind::Bare, {}};
    // A verified header this reader cannot handle is refused naming why; a
    // cut or damaged one is left to the frame reader, which names the damage.
    KovraFrameParams params{};
    size_t headerLen = 0;
    switch (const int32_t status = KovraFrameReadHeader(&params, &headerLen, head.data(), head.size())) {
    case StatusFrameVersion:
    case StatusFrameFlags:
    case StatusFrameBlockSize: return {StreamKind::UnsupportedFrame, KovraFrameStatusText(status)};
    default: return {StreamKind::Frame, {}};
    }
}

}  // namespace kovra
