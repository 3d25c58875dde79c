#include "framed.h"

#include <sys/stat.h>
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

// The bytes read ahead to tell the input's kind, then the rest of the input.
class PrefixedSource final : public ByteSource {
public:
    PrefixedSource(std::span<const uint8_t> head, ByteSource &rest) : head_(head), rest_(rest) {}
    size_t read(std::span<uint8_t> buffer) override {
        if (head_.empty())
            return rest_.read(buffer);
        const size_t n = std::min(buffer.size(), head_.size());
        std::memcpy(buffer.data(), head_.data(), n);
        head_ = head_.subspan(n);
        return n;
    }

private:
    std::span<const uint8_t> head_;
    ByteSource &rest_;
};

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

// The bytes left in a regular file from the descriptor's position, when the
// file knows its size (those in /proc report 0 and are not trusted).
std::optional<uint64_t> regularSizeLeft(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size - at);
}

// Runs produce(sink) into the target: standard output once the files before
// this one are printed, or a temporary file that replaces the target only
// when produce has returned.
template <class Produce>
void writeTarget(const Options &options, const std::string &input, const Target &target, MemoryGate &memory,
                 Produce produce) {
    if (target.toStdout) {
        memory.awaitTurn();
        StdoutSink sink(displayName(input));
        produce(sink);
        return;
    }
    const fs::path source = input;
    writeFileStreaming(target.path, {.overwrite = options.force, .copyMetaFrom = isStdin(input) ? nullptr : &source},
                       [&](int fd) {
                           FdSink sink(fd, target.path.string());
                           produce(sink);
                       });
}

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
    return line + "\n";
}

// Tells the memory gate of each block finished, for the progress display.
std::function<void(uint64_t, uint64_t)> blockProgress(MemoryGate &memory) {
    return [&memory](uint64_t consumed, uint64_t produced) { memory.progressed(0, consumed, produced); };
}

FrameDecodeSettings decodeSettings(const Options &options, MemoryGate &memory) {
    return {.threads = options.blockThreads,
            .maxSize = options.maxSizeGiven ? options.maxSize : UINT64_MAX,
            .onBlock = blockProgress(memory)};
}

}  // namespace

void encodeFramed(const Options &options, const std::string &input, const Target &target, MemoryGate &memory,
                  TaskResult &result) {
    std::optional<InputFile> file;
    if (!isStdin(input))
        file.emplace(input);
    const int fd = file ? file->fd() : STDIN_FILENO;
    const FrameEncodeSettings settings{.blockSize = options.blockSize,
                                       .contentSize = regularSizeLeft(fd),
                                       .threads = options.blockThreads,
                                       .level = options.level,
                                       .onBlock = blockProgress(memory)};
    memory.reserve(framedMemory(options.blockSize, options.blockThreads));
    FdSource fdSource(fd, result.name);
    CountingSource source(fdSource, memory);
    StreamTotals totals;
    writeTarget(options, input, target, memory, [&](ByteSink &sink) {
        totals = encodeFrameStream(source, sink, settings, result.name);
        if (file)
            file->checkUnchanged();
    });
    result.inputBytes = totals.inputBytes;
    if (file)
        removeInputIfAsked(options, input, file->identity());
    if (options.verbosity >= 2)
        result.errors += codedLine(result, totals.outputBytes, totals.outputBytes, totals.inputBytes, target);
}

void decodeFramed(const Options &options, const std::string &input, const Target &target, InputProbe &probe,
                  MemoryGate &memory, TaskResult &result) {
    memory.reserve(framedMemory(probe.blockSize, options.blockThreads));
    FdSource rest(probe.fd, result.name);
    PrefixedSource whole(probe.head, rest);
    CountingSource source(whole, memory);
    StreamTotals totals;
    writeTarget(options, input, target, memory, [&](ByteSink &sink) {
        totals = decodeFrameStream(source, sink, decodeSettings(options, memory), result.name);
        if (probe.file)
            probe.file->checkUnchanged();
    });
    result.inputBytes = totals.inputBytes;
    if (probe.file)
        removeInputIfAsked(options, input, probe.file->identity());
    if (options.verbosity >= 2)
        result.errors += codedLine(result, totals.outputBytes, totals.inputBytes, totals.outputBytes, target);
}

// Decodes every block to nowhere: that verifies every checksum, which
// walking the headers would not.
void testFramed(const Options &options, InputProbe &probe, MemoryGate &memory, TaskResult &result) {
    memory.reserve(framedMemory(probe.blockSize, options.blockThreads));
    FdSource rest(probe.fd, result.name);
    PrefixedSource whole(probe.head, rest);
    CountingSource source(whole, memory);
    NullSink sink;
    const StreamTotals totals = decodeFrameStream(source, sink, decodeSettings(options, memory), result.name);
    result.inputBytes = totals.inputBytes;
    if (options.verbosity >= 1)
        result.report = result.name + ": OK, decodes to " + std::to_string(totals.outputBytes) + " bytes\n";
}

void listFramed(InputProbe &probe, TaskResult &result) {
    FdSource rest(probe.fd, result.name);
    PrefixedSource source(probe.head, rest);
    const FrameSummary summary = summarizeFrames(source, result.name);
    result.inputBytes = result.encodedBytes = summary.encodedBytes;
    result.decodedBytes = summary.decodedBytes;
    result.report = listRow(summary.encodedBytes, summary.decodedBytes, result.name) + listFrameDetails(summary);
}

}  // namespace kovra::cli
