#include "framed.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "console.h"
#include "kovra/frame_stream.h"
#include "kovra32_frame.h"

namespace kovra::cli {
namespace {

namespace fs = std::filesystem;

// Passes bytes through and tells the memory gate how many, so that the
// progress display follows the input as it is read.
class CountingSource final : public ByteSource {
public:
    CountingSource(ByteSource &source, MemoryGate &gate) : source_(source), gate_(gate) {}
    size_t read(std::span<uint8_t> buffer) override {
        const size_t n = source_.read(buffer);
        gate_.progressed(n, 0, 0);
        return n;
    }

private:
    ByteSource &source_;
    MemoryGate &gate_;
};

// Standard output, whose failures read as they do for bare streams: naming
// the input, since standard output has no name of its own.
class StdoutSink final : public ByteSink {
public:
    explicit StdoutSink(std::string name) : name_(std::move(name)) {}
    void write(std::span<const uint8_t> data) override {
        try {
            sink_.write(data);
        } catch (const FileError &error) {
            throw toolError(name_, "cannot write to standard output: " + error.cause());
        }
    }

private:
    FdSink sink_{STDOUT_FILENO, "stdout"};
    std::string name_;
};

std::string blockSizeText(uint32_t size) {
    return size >= (1u << 20) ? std::to_string(size >> 20) + " MiB" : std::to_string(size >> 10) + " KiB";
}

// "4 MiB" when every frame has one block size, else each frame's:
// "4 MiB (frames 1-2), 64 KiB (frame 3)".
std::string blockSizesText(const std::vector<FrameSummary::BlockSizeRun> &runs) {
    if (runs.size() == 1)
        return blockSizeText(runs.front().blockSize);
    std::string text;
    uint64_t first = 1;
    for (const auto &run : runs) {
        const uint64_t last = first + run.frames - 1;
        text += (text.empty() ? "" : ", ") + blockSizeText(run.blockSize) +
                (run.frames == 1 ? " (frame " + std::to_string(first) + ")"
                                 : " (frames " + std::to_string(first) + "-" + std::to_string(last) + ")");
        first = last + 1;
    }
    return text;
}

// The line under a framed file's row of -l, lined up with the names.
std::string listFrameDetails(const FrameSummary &summary) {
    std::string line(listRow(0, 0, "").size() - 1, ' ');
    if (summary.frames > 1)
        line += std::to_string(summary.frames) + " frames, ";
    else
        line += "frame, ";
    line += std::to_string(summary.blocks) + (summary.blocks == 1 ? " block" : " blocks");
    line += " of " + blockSizesText(summary.blockSizes);
    if (summary.rawBlocks > 0)
        line += " (" + std::to_string(summary.rawBlocks) + " stored raw)";
    line += summary.contentSizePresent ? ", content size in the header" : ", no content size";
    line += summary.blockChecksums ? ", block checksums" : ", no block checksums";
    line += summary.indexes ? ", index" : ", no index";
    return line + "\n";
}

// Tells the memory gate of each block finished, for the progress display.
std::function<void(uint64_t, uint64_t)> blockProgress(MemoryGate &memory) {
    return [&memory](uint64_t consumed, uint64_t produced) { memory.progressed(0, consumed, produced); };
}

// With one thread, each block decodes on a thread of its own while this one
// reads the next, verifies it, takes the content checksum of the one before
// and writes it out: -t too, which has no output but the same checks.
FrameDecodeSettings decodeSettings(const Options &options, MemoryGate &memory) {
    return {.threads = options.blockThreads,
            .maxSize = options.maxSizeGiven ? options.maxSize : UINT64_MAX,
            .overlapIo = true,
            .onBlock = blockProgress(memory)};
}

// The blocks in flight are reserved by the block size of the frame being
// read: its header is read before any of its blocks is taken, and a frame of
// larger blocks than those before it waits there for the difference.
FrameStarts reserveBlocks(const Options &options, InputProbe &probe, MemoryGate &memory) {
    memory.reserve(framedMemory(probe.blockSize, options.blockThreads));
    return [&options, &probe, &memory](uint32_t blockSize) {
        if (blockSize <= probe.blockSize)
            return;
        memory.reserve(framedMemory(blockSize, options.blockThreads) -
                       framedMemory(probe.blockSize, options.blockThreads));
        probe.blockSize = blockSize;
    };
}

}  // namespace

void writeTarget(const Options &options, const OpenedInput &in, const Target &target, MemoryGate &memory,
                 const std::function<void(ByteSink &)> &produce) {
    if (target.toStdout) {
        memory.awaitTurn();
        widenPipe(STDOUT_FILENO);
        StdoutSink sink(in.name());
        produce(sink);
        return;
    }
    writeFileStreaming(target.path,
                       {.overwrite = options.force,
                        .metadata = in.named() ? &in.metadata() : nullptr,
                        .devices = deviceTargets(options),
                        // Flushed to disk only when the input goes next:
                        // otherwise the input still holds the data.
                        .durable = options.removeInput},
                       [&](int fd) {
                           FdSink sink(fd, target.path.string());
                           produce(sink);
                       });
}

void encodeFramed(const Options &options, OpenedInput &in, const Target &target, MemoryGate &memory,
                  TaskResult &result) {
    const FrameEncodeSettings settings{.blockSize = options.blockSize,
                                       .index = !options.noIndex,
                                       .contentSize = in.sizeLeft(),
                                       .threads = options.blockThreads,
                                       .level = options.level,
                                       .overlapIo = true,
                                       .onBlock = blockProgress(memory)};
    memory.reserve(framedMemory(options.blockSize, options.blockThreads));
    CountingSource source(in, memory);
    StreamTotals totals;
    writeTarget(options, in, target, memory, [&](ByteSink &sink) {
        totals = encodeFrameStream(source, sink, settings, result.name);
        in.checkUnchanged();
    });
    result.inputBytes = totals.inputBytes;
    removeInputIfAsked(options, in, target, result);
    if (options.verbosity >= 2)
        result.errors += codedLine(result, totals.outputBytes, totals.outputBytes, totals.inputBytes, target);
}

void decodeFramed(const Options &options, const Target &target, InputProbe &probe, MemoryGate &memory,
                  TaskResult &result) {
    const FrameStarts frameStarts = reserveBlocks(options, probe, memory);
    CountingSource source(probe.input, memory);
    StreamTotals totals;
    writeTarget(options, probe.input, target, memory, [&](ByteSink &sink) {
        totals = decodeFrameStream(source, sink, decodeSettings(options, memory), result.name, frameStarts);
        probe.input.checkUnchanged();
    });
    result.inputBytes = totals.inputBytes;
    removeInputIfAsked(options, probe.input, target, result);
    if (options.verbosity >= 2)
        result.errors += codedLine(result, totals.outputBytes, totals.inputBytes, totals.outputBytes, target);
}

// Decodes every block to nowhere: that verifies every checksum, which
// walking the headers would not.
void testFramed(const Options &options, InputProbe &probe, MemoryGate &memory, TaskResult &result) {
    const FrameStarts frameStarts = reserveBlocks(options, probe, memory);
    CountingSource source(probe.input, memory);
    NullSink sink;
    const StreamTotals totals =
        decodeFrameStream(source, sink, decodeSettings(options, memory), result.name, frameStarts);
    result.inputBytes = totals.inputBytes;
    if (options.verbosity >= 1)
        result.report = result.name + ": OK, decodes to " + std::to_string(totals.outputBytes) + " bytes\n";
}

void listFramed(InputProbe &probe, TaskResult &result) {
    const FrameSummary summary = summarizeFrames(probe.input, result.name);
    result.inputBytes = result.encodedBytes = summary.encodedBytes;
    result.decodedBytes = summary.decodedBytes;
    result.report = listRow(summary.encodedBytes, summary.decodedBytes, result.name) + listFrameDetails(summary);
}

}  // namespace kovra::cli
