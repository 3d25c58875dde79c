#include "tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <new>

#include "bench.h"
#include "console.h"
#include "framed.h"
#include "kovra/files.h"
#include "kovra/frame_stream.h"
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
    throw toolError(input, std::string("the name does not end in ") + kEncodedSuffix + "; use -o to name the output");
}

// Refusals that need no reading: they leave every file as it was.
void refuseBeforeReading(const Options &options, const std::string &input, const Target &target) {
    const std::string name = displayName(input);
    if (target.toStdout) {
        if (options.mode == Mode::Encode && isTerminal(STDOUT_FILENO))
            throw toolError(name, "encoded data is not written to a terminal; use -o or redirect the output");
        if (!isStdin(input) && sameFile(STDOUT_FILENO, input))
            throw toolError(name, "standard output is the input file itself");
        return;
    }
    if (target.named) {
        // Only a file is worked on under a name made from its own: a device
        // or a pipe would give names such as /dev/null.kovra.
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            throw toolError(name, "it is not a regular file; use -c or -o to name the output");
        if (options.mode == Mode::Encode && !options.force && decodedNameFor(input))
            throw toolError(name,
                            std::string("the name already ends in ") + kEncodedSuffix + "; use -f to encode it again");
    }
    const std::string out = target.path.string();
    if (isStdin(input) ? sameFile(STDIN_FILENO, out) : sameFile(input, out))
        throw toolError(name, "the output " + out + " is the input file itself");
    checkOutputTarget(target.path, options.force, "already exists; use -f to overwrite");
}

// The size a named file will take in memory, as far as it is known before
// reading (0 for files that do not know their size ahead).
uint64_t sizeBeforeReading(const std::string &input) {
    struct stat st {};
    return !isStdin(input) && ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                                                     : 0;
}

void refuseTerminalInput(const Options &options, const std::string &input) {
    if (isStdin(input) && options.mode != Mode::Encode && options.mode != Mode::Bench && isTerminal(STDIN_FILENO))
        throw toolError("stdin", "encoded data is not read from a terminal");
}

std::vector<uint8_t> readInput(const Options &options, const std::string &input, uint64_t limit,
                               FileIdentity *identity = nullptr) {
    refuseTerminalInput(options, input);
    return isStdin(input) ? readToEnd(STDIN_FILENO, "stdin", limit) : readWholeFile(input, limit, identity);
}

// A bare stream whose first bytes were read to probe it: the rest of
// standard input or of a device, after them.
std::vector<uint8_t> readProbedStream(const InputProbe &probe, const std::string &name) {
    std::vector<uint8_t> rest = readToEnd(probe.fd, name, kMaxStreamSize - probe.head.size());
    rest.insert(rest.begin(), probe.head.begin(), probe.head.end());
    return rest;
}

// Runs `work` over a whole bare stream: a named file is walked in place, so
// a stream of gigabytes costs no memory; standard input is read first.
template <class Work>
void withStream(const std::string &input, const InputProbe &probe, TaskResult &result, Work work) {
    if (!probe.mappable()) {
        const std::vector<uint8_t> stream = readProbedStream(probe, result.name);
        result.inputBytes = stream.size();
        work(std::span<const uint8_t>(stream));
        return;
    }
    const MappedFile file(input, kMaxStreamSize);
    result.inputBytes = file.size();
    file.read(work);
}

void deliver(const Options &options, const std::string &input, const Target &target, std::vector<uint8_t> output,
             const FileIdentity &read, TaskResult &result) {
    if (target.toStdout) {
        result.data = std::move(output);
        result.hasData = true;
        return;
    }
    const fs::path source = input;
    writeFileAtomically(target.path, output,
                        {.overwrite = options.force, .copyMetaFrom = isStdin(input) ? nullptr : &source});
    removeInputIfAsked(options, input, read);
}

std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%",
                  whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// Encoding holds the input, the encoder's output and its tables.
std::vector<uint8_t> encodeInput(const Options &options, const std::string &input, MemoryGate &memory,
                                 FileIdentity &identity, TaskResult &result) {
    const uint64_t expected = sizeBeforeReading(input);
    memory.reserve(expected);
    std::vector<uint8_t> in;
    try {
        in = readInput(options, input, kMaxCodecInput, &identity);
    } catch (const SizeLimitError &error) {
        // A bare stream has a size limit; frames have none.
        throw toolError(result.name, error.cause() + "; leave out --bare for inputs of 2 GiB or more");
    }
    if (in.size() > expected)
        memory.reserve(in.size() - expected);
    result.inputBytes = in.size();
    memory.reserve(KovraMaxEncodedSize(static_cast<uint32_t>(in.size())) + 1 + KovraEncodeFastWorkspaceSize());
    return in;
}

// Decoding a named file walks it in place first, so that a stream that would
// decode to more than the limit is refused before it is read; then the
// stream is copied (the decoder must not read a file that another program
// may change under it) and decoded.
std::vector<uint8_t> decodedInput(const Options &options, const std::string &input, const InputProbe &probe,
                                  MemoryGate &memory, FileIdentity &identity, TaskResult &result) {
    if (!probe.mappable()) {
        std::vector<uint8_t> stream = readProbedStream(probe, result.name);
        memory.reserve(stream.size());
        result.inputBytes = stream.size();
        memory.reserve(checkedDecodedSize(stream, result.name, options.maxSize));
        return decodeBuffer(stream, result.name, options.maxSize);
    }
    const MappedFile file(input, kMaxStreamSize);
    // Only the file that was probed is decoded and may be removed.
    if (!(file.identity() == probe.file->identity()))
        throw toolError(result.name, "the file changed while it was read");
    identity = file.identity();
    result.inputBytes = file.size();
    std::vector<uint8_t> stream;
    file.read([&](std::span<const uint8_t> bytes) {
        const uint64_t size = checkedDecodedSize(bytes, result.name, options.maxSize);
        memory.reserve(bytes.size() + size);
        stream.assign(bytes.begin(), bytes.end());
    });
    return decodeBuffer(stream, result.name, options.maxSize);
}

void convert(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    const bool encoding = options.mode == Mode::Encode;
    const Target target = targetFor(options, input);
    refuseBeforeReading(options, input, target);
    if (encoding && options.frame)
        return encodeFramed(options, input, target, memory, result);
    FileIdentity identity;
    uint64_t encoded = 0, decoded = 0;
    std::vector<uint8_t> out;
    if (encoding) {
        std::vector<uint8_t> in = encodeInput(options, input, memory, identity, result);
        out = encodeBuffer(in, result.name, options.level);
        encoded = out.size();
        decoded = in.size();
    } else {
        InputProbe probe = probeInput(options, input, result.name);
        if (probe.framed)
            return decodeFramed(options, input, target, probe, memory, result);
        out = decodedInput(options, input, probe, memory, identity, result);
        encoded = result.inputBytes;
        decoded = out.size();
    }
    const uint64_t produced = out.size();
    deliver(options, input, target, std::move(out), identity, result);
    memory.progressed(result.inputBytes, result.inputBytes, produced);
    if (options.verbosity >= 2)
        result.errors += codedLine(result, produced, encoded, decoded, target);
}

// The walk that finds the decoded size proves the stream valid to its end,
// so nothing is decoded and nothing of the decoded size is allocated.
void test(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    InputProbe probe = probeInput(options, input, result.name);
    if (probe.framed)
        return testFramed(options, probe, memory, result);
    uint64_t size = 0;
    withStream(input, probe, result, [&](std::span<const uint8_t> stream) {
        size = checkedDecodedSize(stream, result.name, options.maxSize);
    });
    memory.progressed(result.inputBytes, result.inputBytes, size);
    if (options.verbosity >= 1)
        result.report = result.name + ": OK, decodes to " + std::to_string(size) + " bytes\n";
}

void list(const Options &options, const std::string &input, TaskResult &result) {
    InputProbe probe = probeInput(options, input, result.name);
    if (probe.framed)
        return listFramed(probe, result);
    withStream(input, probe, result, [&](std::span<const uint8_t> stream) {
        result.encodedBytes = stream.size();
        result.decodedBytes = decodedSizeOf(stream, result.name);
    });
    result.report = listRow(result.encodedBytes, result.decodedBytes, result.name);
}

void bench(const Options &options, const std::string &input, MemoryGate &memory, TaskResult &result) {
    memory.reserve(sizeBeforeReading(input));
    const std::vector<uint8_t> data = readInput(options, input, kMaxCodecInput);
    result.inputBytes = data.size();
    // The encoded data and the decoded copy beside the data.
    memory.reserve(benchMemory(options, data.size()));
    result.report = benchmarkBuffer(data, result.name, benchCases(options, result.name));
}

}  // namespace

InputProbe probeInput(const Options &options, const std::string &input, const std::string &name) {
    refuseTerminalInput(options, input);
    InputProbe probe;
    if (!isStdin(input))
        probe.file = std::make_unique<InputFile>(input);
    probe.fd = probe.file ? probe.file->fd() : STDIN_FILENO;
    probe.head.resize(kFrameProbeBytes);
    FdSource source(probe.fd, name);
    size_t got = 0;
    while (got < probe.head.size()) {
        const size_t n = source.read(std::span(probe.head).subspan(got));
        if (n == 0)
            break;
        got += n;
    }
    probe.head.resize(got);
    const StreamClass kind = options.readAsBare ? StreamClass{} : classifyStream(probe.head);
    if (kind.kind == StreamKind::UnsupportedFrame)
        throw toolError(name, kind.unsupported);
    if (kind.kind == StreamKind::Frame) {
        KovraFrameParams params{};
        size_t headerLength = 0;
        if (KovraFrameReadHeader(&params, &headerLength, probe.head.data(), probe.head.size()) == StatusOk)
            probe.blockSize = params.blockSize;
        // A cut or damaged header: the reader refuses it before any block.
        probe.blockSize = probe.blockSize != 0 ? probe.blockSize : uint32_t{KovraFrameMinBlockSize};
        probe.framed = true;
    }
    return probe;
}

void removeInputIfAsked(const Options &options, const std::string &input, const FileIdentity &read) {
    if (options.removeInput && !isStdin(input) && !removeIfUnchanged(input, read))
        throw toolError(input,
                        "the output is complete, but the input was changed or replaced while it was "
                        "coded, so it is kept");
}

std::string codedLine(const TaskResult &result, uint64_t produced, uint64_t encoded, uint64_t decoded,
                      const Target &target) {
    return "kovra: " + result.name + ": " + std::to_string(result.inputBytes) + " -> " + std::to_string(produced) +
           " bytes (encoded size " + percent(encoded, decoded) + " of decoded), " +
           (target.toStdout ? std::string("stdout") : target.path.string()) + "\n";
}

TaskResult runTask(const Options &options, const std::string &input, MemoryGate &memory) {
    TaskResult result;
    result.name = displayName(input);
    try {
        switch (options.mode) {
        case Mode::Encode:
        case Mode::Decode: convert(options, input, memory, result); break;
        case Mode::Test: test(options, input, memory, result); break;
        case Mode::List: list(options, input, result); break;
        case Mode::Bench: bench(options, input, memory, result); break;
        }
    } catch (const FileError &error) {
        result.ok = false;
        result.errors += errorLine(error);
    } catch (const std::bad_alloc &) {
        result.ok = false;
        result.errors += errorLine(result.name, "not enough memory");
    }
    if (!result.ok) {
        result.data.clear();
        result.hasData = false;
        result.report.clear();
    }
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
