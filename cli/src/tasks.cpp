#include "tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <thread>

#include "bench.h"
#include "console.h"
#include "framed.h"
#include "kovra/async_sink.h"
#include "kovra/files.h"
#include "kovra/foreign_formats.h"
#include "kovra/frame_stream.h"
#include "kovra/grown_buffer.h"
#include "kovra/mapped_file.h"
#include "kovra32.h"
#include "kovra32_frame.h"
#include "naming.h"

namespace kovra::cli {
namespace {

namespace fs = std::filesystem;

Target targetFor(const Options &options, const std::string &input) {
    if (options.toStdout || (!options.output && isStdin(input)))
        return {.toStdout = true, .path = {}};
    if (options.output)
        return {.named = false, .path = *options.output};
    if (options.mode == Mode::Encode)
        return {.named = true, .path = encodedNameFor(input)};
    if (auto name = decodedNameFor(input))
        return {.named = true, .path = *name};
    // What a folder is matters more than its name, as encoding says.
    std::error_code error;
    if (fs::is_directory(input, error))
        throw toolError(input, "it is a folder, not a file");
    throw toolError(input, std::string("the name does not end in ") + kEncodedSuffix + "; use -o to name the output");
}

// Refusals that need nothing read: they leave every file as it was.
void refuseBeforeReading(const Options &options, const std::string &input, const OpenedInput &in,
                         const Target &target) {
    const std::string &name = in.name();
    if (target.toStdout) {
        // Descriptor 1 holds /dev/null only because the program was started
        // without one: the data would be lost without a word.
        if (standardDescriptorWasClosed(STDOUT_FILENO))
            throw toolError(name, "standard output is closed");
        if (options.mode == Mode::Encode && isTerminal(STDOUT_FILENO))
            throw toolError(name, "encoded data is not written to a terminal; use -o or redirect the output");
        if (in.named() && sameFile(STDOUT_FILENO, input))
            throw toolError(name, "standard output is the input file itself");
        return;
    }
    if (target.named) {
        // Only a file is worked on under a name made from its own: a device
        // or a pipe would give names such as /dev/null.kovra.
        if (in.kind() != InputKind::Regular)
            throw toolError(name, "it is not a regular file; use -c or -o to name the output");
        if (options.mode == Mode::Encode && !options.force && decodedNameFor(input))
            throw toolError(name,
                            std::string("the name already ends in ") + kEncodedSuffix + "; use -f to encode it again");
    }
    const std::string out = target.path.string();
    if (sameFile(in.fd(), out))
        throw toolError(name, "the output " + quotedName(out) + " is the input file itself");
    checkOutputTarget(target.path, options.force, "already exists; use -f to overwrite", deviceTargets(options));
}

std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%",
                  whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// An input read into memory asks the gate for room as its buffer grows, so
// that one read from a pipe counts before it is whole.
std::function<void(uint64_t)> reserveFrom(MemoryGate &memory) {
    return [&memory](uint64_t bytes) { memory.reserve(bytes); };
}

// The input of a bare encode: a regular file is mapped for the encoder
// levels, which read it in place; anything else, and any input of the exact
// encoder, is read whole into memory grown in place.
//
// A mapped file may change under the encoder, by another program's fault.
// No level misbehaves then: every length a level writes is bounded by
// positions and by what is left of the input, never by what its bytes said
// earlier (a match is extended under the limit n - p whatever its prefix
// agreed on, offsets come from positions inside the window, the writer keeps
// every store under the capacity and copies stored runs from inside the
// input), so a change can only give a stream of other bytes, which
// checkUnchanged then refuses (any write moves the file's modification
// time) before a named output is published. The exact encoder's index over
// the window keeps chains of positions that agree on their prefixes, and
// reasons from what it indexed; it is given a copy, which the bytes the
// size and the identity describe cannot change under.
void encodeBare(const Options &options, OpenedInput &in, const Target &target, MemoryGate &memory,
                TaskResult &result) {
    const bool inPlace = options.level != KovraLevelExact && in.mappable();
    std::optional<MappedFile> file;
    std::unique_ptr<GrownBuffer> copy;
    size_t size = 0;
    try {
        if (inPlace) {
            file.emplace(in, kMaxCodecInput);
            size = file->size();
        } else {
            copy = std::make_unique<GrownBuffer>(reserveFrom(memory));
            size = in.readAllInto(kMaxCodecInput, *copy);
        }
    } catch (const SizeLimitError &error) {
        // A bare stream has a size limit; frames have none.
        throw toolError(result.name, error.cause() + "; leave out --bare for inputs of 2 GiB or more");
    }
    result.inputBytes = size;
    size_t produced = 0;
    std::optional<CodedBuffer> out;
    if (size > 0) {
        const uint64_t capacity = encodedCapacity(size);
        memory.reserve(capacity + KovraEncodeLevelWorkspaceSize(options.level));
        out.emplace(capacity);
        EncoderWorkspace workspace(options.level);
        const auto encode = [&](std::span<const uint8_t> data) {
            produced = encodeInto(data, std::span(out->data(), capacity), workspace, result.name);
        };
        if (file)
            file->read(encode);
        else
            encode(std::span<const uint8_t>(copy->data(), size));
        out->shrink(produced);
    }
    if (file)
        in.checkUnchanged();
    file.reset();
    copy.reset();
    in.close();
    writeTarget(options, in, target, memory, [&](ByteSink &sink) {
        if (out)
            sink.write(out->bytes());
    });
    removeInputIfAsked(options, in, target, result);
    memory.progressed(size, size, produced);
    if (options.verbosity >= 2)
        result.errors += codedLine(result, produced, produced, size, target);
}

// A bare stream is needed whole: a named file is mapped in place, anything
// else (a pipe, a device) is read into memory first, up to the longest
// stream the encoder writes for --max-size bytes (within what one decoder
// call takes), so that an endless pipe is refused once it passes that.
uint64_t bareStreamLimit(const Options &options, const OpenedInput &in) {
    if (in.mappable() || options.maxSize >= kMaxStreamSize)
        return kMaxStreamSize;
    const uint64_t decoded = options.maxSize;
    return std::min<uint64_t>(kMaxStreamSize, decoded + (decoded + 7) / 8 + 34);
}

// The walk of a bare stream for its decoded size (which also proves it
// valid), on a thread of its own beside the decode: it takes about three
// quarters of the decode's time, and in front of it would hold up every byte
// of output.
class WalkBeside {
public:
    WalkBeside(const MappedFile &file, const std::string &name, uint64_t maxSize)
        : thread_([this, &file, &name, maxSize] { run(file, name, maxSize); }) {}
    ~WalkBeside() {
        if (thread_.joinable())
            thread_.join();
    }
    WalkBeside(const WalkBeside &) = delete;
    WalkBeside &operator=(const WalkBeside &) = delete;

    // Whether the walk has refused the stream (so far).
    bool refused() const { return refused_.load(std::memory_order_acquire); }

    // Waits for the walk: the decoded size, or its refusal thrown.
    uint64_t verdict() {
        if (thread_.joinable())
            thread_.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return size_;
    }

private:
    void run(const MappedFile &file, const std::string &name, uint64_t maxSize) {
        try {
            file.read([&](std::span<const uint8_t> stream) { size_ = checkedDecodedSize(stream, name, maxSize); });
        } catch (...) {
            failure_ = std::current_exception();
            refused_.store(true, std::memory_order_release);
        }
    }

    uint64_t size_ = 0;
    std::exception_ptr failure_;
    std::atomic<bool> refused_{false};
    std::thread thread_;  // last: it starts once the rest is ready
};

// The pieces of a decoded bare stream are written a MiB at a time, the most
// a pipe holds (see widenPipe).
constexpr size_t kWriteBehind = size_t(1) << 20;

// Writes on only while the walk has not refused the stream.
class WhileWalkAgrees final : public ByteSink {
public:
    struct Refused {};
    WhileWalkAgrees(ByteSink &sink, const WalkBeside &walk) : sink_(sink), walk_(walk) {}
    void write(std::span<const uint8_t> data) override {
        if (walk_.refused())
            throw Refused{};
        sink_.write(data);
    }

private:
    ByteSink &sink_;
    const WalkBeside &walk_;
};

// A bare stream is decoded once, straight from the mapping, in pieces
// through a small buffer into the output: no buffer of the decoded size,
// whose fresh pages would cost more than the decode. The walk beside it
// refuses a malformed stream, or one over the limit, before a named output
// is published, and stops the decode at its next piece; to standard output
// or a device the pieces before that are written, as with a damaged frame
// (a stream that claims gigabytes is small, and its walk ends at once).
//
// There is no copy of the stream: another program may change the file
// meanwhile, but the decoder checks every token against its output whatever
// the bytes say, so a change can only give wrong bytes, and checkUnchanged
// then refuses them (any write moves the file's modification time) before a
// named output is published. A copy would cost the file's size in memory and
// a pass over it, for a file that changes under the tool only by fault.
void decodeBare(const Options &options, InputProbe &probe, const Target &target, MemoryGate &memory,
                TaskResult &result) {
    OpenedInput &in = probe.input;
    const MappedFile file(in, bareStreamLimit(options, in), reserveFrom(memory));
    result.inputBytes = file.size();
    // Data of another format is almost never a valid bare stream: its walk
    // comes first, so that none of it is decoded to standard output.
    if (file.size() > 0 && foreignFormatOf(in.head()))
        file.read([&](std::span<const uint8_t> stream) { checkedDecodedSize(stream, result.name, options.maxSize); });
    WalkBeside walk(file, result.name, options.maxSize);
    memory.reserve(file.size() > 0 ? kPiecesBuffer + 2 * kWriteBehind : 0);
    uint64_t size = 0;
    writeTarget(options, in, target, memory, [&](ByteSink &sink) {
        // Written on a thread of its own while the next piece decodes.
        AsyncSink behind(sink, kWriteBehind);
        WhileWalkAgrees gated(behind, walk);
        uint64_t produced = 0;
        try {
            if (file.size() > 0)
                file.read([&](std::span<const uint8_t> stream) { produced = decodeInPieces(stream, gated, result.name); });
            behind.finish();
        } catch (...) {
            walk.verdict();  // the walk's refusal, when there is one, tells why
            throw;
        }
        size = walk.verdict();
        if (produced != size)
            throw toolError(result.name, "the decoder produced " + std::to_string(produced) +
                                             " bytes where the stream walk found " + std::to_string(size));
        in.checkUnchanged();
    });
    removeInputIfAsked(options, in, target, result);
    memory.progressed(result.inputBytes, result.inputBytes, size);
    if (options.verbosity >= 2)
        result.errors += codedLine(result, size, result.inputBytes, size, target);
}

// A bare stream has no magic number, so any data that is not KOVRA reaches
// the bare decoder, which can only say what it found wrong. Its refusal
// (a codec result) says what the data is not and, for the common formats,
// what it is.
template <class Work>
void asBareStream(const Options &options, const OpenedInput &in, Work work) {
    try {
        work();
    } catch (const FileError &error) {
        if (error.status() == 0)
            throw;
        const std::optional<std::string> format = foreignFormatOf(in.head());
        const char *notKovra =
            options.readAsBare ? "not a valid bare stream" : "not a KOVRA frame, and not a valid bare stream";
        throw FileError("decode", error.name(),
                        (format ? *format + ", " : std::string()) + notKovra + ": " + error.cause(), error.status());
    }
}

void convert(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    const Target target = targetFor(options, input);
    if (options.mode == Mode::Encode) {
        OpenedInput in = openInput(options, input, result.name);
        refuseBeforeReading(options, input, in, target);
        if (options.frame)
            return encodeFramed(options, in, target, memory, result);
        return encodeBare(options, in, target, memory, result);
    }
    InputProbe probe{openInput(options, input, result.name)};
    refuseBeforeReading(options, input, probe.input, target);
    probeStream(options, probe, result.name);
    if (probe.framed)
        return decodeFramed(options, target, probe, memory, result);
    asBareStream(options, probe.input, [&] { decodeBare(options, probe, target, memory, result); });
}

// The walk that finds the decoded size proves the stream valid to its end,
// so nothing is decoded and nothing of the decoded size is allocated.
void test(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    InputProbe probe = probeInput(options, input, result.name);
    if (probe.framed)
        return testFramed(options, probe, memory, result);
    const MappedFile file(probe.input, bareStreamLimit(options, probe.input), reserveFrom(memory));
    result.inputBytes = file.size();
    uint64_t size = 0;
    asBareStream(options, probe.input, [&] {
        file.read(
            [&](std::span<const uint8_t> stream) { size = checkedDecodedSize(stream, result.name, options.maxSize); });
    });
    memory.progressed(result.inputBytes, result.inputBytes, size);
    // Unlike a frame's, a bare stream's OK proves no content right: it has
    // no checksum, and one cut between two tokens still decodes.
    if (options.verbosity >= 1)
        result.report = result.name + ": OK, decodes to " + std::to_string(size) + " bytes" +
                        (file.size() > 0 ? " (a bare stream, which carries no checksum)" : "") +
                        "\n";
}

void list(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    if (standardDescriptorWasClosed(STDOUT_FILENO))
        throw toolError(result.name, "standard output is closed");
    InputProbe probe = probeInput(options, input, result.name);
    if (probe.framed)
        return listFramed(probe, result);
    const MappedFile file(probe.input, kMaxStreamSize, reserveFrom(memory));
    result.inputBytes = result.encodedBytes = file.size();
    asBareStream(options, probe.input, [&] {
        file.read([&](std::span<const uint8_t> stream) { result.decodedBytes = decodedSizeOf(stream, result.name); });
    });
    result.report = listRow(result.encodedBytes, result.decodedBytes, result.name);
}

void bench(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    OpenedInput in = openInput(options, input, result.name);
    GrownBuffer buffer(reserveFrom(memory));
    const size_t size = in.readAllInto(kMaxCodecInput, buffer);
    const std::span<const uint8_t> data(buffer.data(), size);
    result.inputBytes = data.size();
    // The encoded data and the decoded copy beside the data.
    memory.reserve(benchMemory(options, data.size()));
    result.report = benchmarkBuffer(data, result.name, benchCases(options, result.name));
}

}  // namespace

OpenedInput openInput(const Options &options, const std::string &input, const std::string &name) {
    OpenedInput in = isStdin(input) ? OpenedInput::standardInput(name) : OpenedInput(input);
    if (in.kind() == InputKind::Terminal && options.mode != Mode::Encode && options.mode != Mode::Bench)
        throw toolError(name, "encoded data is not read from a terminal");
    return in;
}

void probeStream(const Options &options, InputProbe &probe, const std::string &name) {
    const std::span<const uint8_t> head = probe.input.probe(kFrameProbeBytes);
    const StreamClass kind = options.readAsBare ? StreamClass{} : classifyStream(head);
    if (kind.kind == StreamKind::UnsupportedFrame)
        throw toolError(name, kind.unsupported);
    if (kind.kind == StreamKind::Frame) {
        KovraFrameParams params{};
        size_t headerLength = 0;
        if (KovraFrameReadHeader(&params, &headerLength, head.data(), head.size()) == StatusOk)
            probe.blockSize = params.blockSize;
        // A cut or damaged header: the reader refuses it before any block.
        probe.blockSize = probe.blockSize != 0 ? probe.blockSize : uint32_t{KovraFrameMinBlockSize};
        probe.framed = true;
    }
}

InputProbe probeInput(const Options &options, const std::string &input, const std::string &name) {
    InputProbe probe{openInput(options, input, name)};
    probeStream(options, probe, name);
    return probe;
}

void removeInputIfAsked(const Options &options, const OpenedInput &in, const Target &target, TaskResult &result) {
    if (!options.removeInput || !in.named())
        return;
    std::error_code error;
    if (!target.toStdout && fs::is_character_file(target.path, error)) {
        // Written to /dev/null or a terminal: nothing keeps the data.
        result.errors += errorLine(result.name, "the output is a device, so the input is kept");
        return;
    }
    switch (in.removeIfUnchanged()) {
    case Removal::Removed: return;
    case Removal::Gone: {
        // The wish came true, though not by this task: say so, without failing.
        const bool namedTwice = std::count(options.inputs.begin(), options.inputs.end(), in.name()) > 1;
        result.errors += errorLine(result.name, namedTwice ? "the output is complete; the input was already removed "
                                                             "by its earlier task (it was named more than once)"
                                                           : "the output is complete; the input was already "
                                                             "removed by another program");
        return;
    }
    case Removal::Replaced:
        throw toolError(result.name,
                        "the output is complete, but another file took the input's name while it was coded, so "
                        "that file is kept");
    case Removal::Changed:
        throw toolError(result.name, "the output is complete, but the input changed while it was coded, so it is kept");
    }
}

std::string codedLine(const TaskResult &result, uint64_t produced, uint64_t encoded, uint64_t decoded,
                      const Target &target) {
    return "kovra: " + result.name + ": " + std::to_string(result.inputBytes) + " -> " + std::to_string(produced) +
           " bytes (encoded size " + percent(encoded, decoded) + " of decoded), " +
           (target.toStdout ? std::string("stdout") : quotedName(target.path.string())) + "\n";
}

TaskResult runTask(const Options &options, const std::string &input, MemoryGate &memory) {
    TaskResult result;
    result.name = displayName(input);
    try {
        switch (options.mode) {
        case Mode::Encode:
        case Mode::Decode: convert(options, input, memory, result); break;
        case Mode::Test: test(options, input, memory, result); break;
        case Mode::List: list(options, input, memory, result); break;
        case Mode::Bench: bench(options, input, memory, result); break;
        }
    } catch (const FileError &error) {
        result.ok = false;
        result.errors += errorLine(error);
    } catch (const std::bad_alloc &) {
        result.ok = false;
        result.errors += errorLine(result.name, "not enough memory");
    }
    if (!result.ok)
        result.report.clear();
    return result;
}

std::string listHeader() {
    char line[128];
    std::snprintf(line, sizeof line, "%15s %15s %9s  %s\n", "encoded", "decoded", "ratio", "name");
    return line;
}

std::string listRow(uint64_t encoded, uint64_t decoded, const std::string &name) {
    char ratio[32] = "-";
    if (encoded > 0)
        std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(decoded) / static_cast<double>(encoded));
    char line[128];
    std::snprintf(line, sizeof line, "%15" PRIu64 " %15" PRIu64 " %9s  ", encoded, decoded, ratio);
    return line + name + "\n";
}

}  // namespace kovra::cli
