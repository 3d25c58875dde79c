#include "framed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
        FdSink sink(STDOUT_FILENO, "stdout");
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

// The line under a framed file's row of -l, lined up with the names.
std::string listFrameDetails(const FrameSummary &summary) {
    std::string line(listRow(0, 0, "").size() - 1, ' ');
    if (summary.frames > 1)
        line += std::to_string(summary.frames) + " frames, ";
    else
        line += "frame, ";
    line += std::to_string(summary.blocks) + (summary.blocks == 1 ? " block" : " blocks");
    if (summary.blockSize != 0)
        line += " of " + blockSizeText(summary.blockSize);
    if (summary.rawBlocks > 0)
        line += " (" + std::to_string(summary.rawBlocks) + " stored raw)";
    line += summary.contentSizePresent ? ", content size in the header" : ", no content size";
    line += summary.blockChecksums ? ", block checksums" : ", no block checksums";
    return line + "\n";
}

FrameDecodeSettings decodeSettings(const Options &options) {
    return {.threads = options.blockThreads, .maxSize = options.maxSizeGiven ? options.maxSize : UINT64_MAX};
}

}  // namespace

void encodeFramed(const Options &options, const std::string &input, const Target &target, MemoryGate &memory,
                  TaskResult &result) {
    std::optional<InputFile> file;
    if (!isStdin(input))
        file.emplace(input);
    const int fd = file ? file->fd() : STDIN_FILENO;
    const FrameEncodeSettings settings{
        .blockSize = options.blockSize,
        .contentSize = regularSizeLeft(fd),
        .threads = options.blockThreads,
        .level = options.level};
    memory.reserve(framedMemory(options.blockSize, options.blockThreads));
    FdSource source(fd, result.name);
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
    PrefixedSource source(probe.head, rest);
    StreamTotals totals;
    writeTarget(options, input, target, memory, [&](ByteSink &sink) {
        totals = decodeFrameStream(source, sink, decodeSettings(options), result.name);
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
    PrefixedSource source(probe.head, rest);
    NullSink sink;
    const StreamTotals totals = decodeFrameStream(source, sink, decodeSettings(options), result.name);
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
