#include "tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <new>

#include "bench.h"
#include "console.h"
#include "kovra/files.h"
#include "naming.h"

namespace kovra::cli {
namespace {

namespace fs = std::filesystem;

// A failure of this tool's own making, reported like the layer's errors.
FileError toolError(const std::string &name, const std::string &cause) {
    return FileError("handle", name, cause);
}

struct Target {
    bool toStdout = false;
    fs::path path;
};

bool isStdin(const std::string &input) { return input == kStdinName; }

Target targetFor(const Options &options, const std::string &input) {
    if (options.toStdout)
        return {true, {}};
    if (options.output)
        return {false, *options.output};
    if (isStdin(input))
        return {true, {}};
    if (options.mode == Mode::Encode)
        return {false, encodedNameFor(input)};
    if (auto name = decodedNameFor(input))
        return {false, *name};
    throw toolError(input, std::string("the name does not end in ") + kEncodedSuffix +
                               "; use -o to name the output");
}

bool sameFileAsDescriptor(int fd, const std::string &path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Refusals that need no reading: they leave every file as it was.
void checkTarget(const Options &options, const std::string &input, const Target &target) {
    const std::string name = displayName(input);
    if (target.toStdout) {
        if (options.mode == Mode::Encode && isTerminal(STDOUT_FILENO))
            throw toolError(name, "encoded data is not written to a terminal; use -o or redirect the output");
        if (!isStdin(input) && sameFileAsDescriptor(STDOUT_FILENO, input))
            throw toolError(name, "standard output is the input file itself");
        return;
    }
    const std::string out = target.path.string();
    if (isStdin(input) ? sameFileAsDescriptor(STDIN_FILENO, out) : sameFile(input, target.path))
        throw toolError(name, "the output " + out + " is the input file itself");
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw toolError(out, "it is a folder");
    if (!options.force && ::lstat(out.c_str(), &st) == 0)
        throw toolError(out, "already exists; use -f to overwrite");
}

std::vector<uint8_t> readInput(const Options &options, const std::string &input, uint64_t limit) {
    if (!isStdin(input))
        return readWholeFile(input, limit);
    if (options.mode != Mode::Encode && isTerminal(STDIN_FILENO))
        throw toolError("stdin", "encoded data is not read from a terminal");
    return readToEnd(STDIN_FILENO, "stdin", limit);
}

void deliver(const Options &options, const std::string &input, const Target &target,
             std::vector<uint8_t> output, TaskResult &result) {
    if (target.toStdout) {
        result.data = std::move(output);
        result.hasData = true;
        return;
    }
    const fs::path source = input;
    writeFileAtomically(target.path, output,
                        {.overwrite = options.force, .copyMetaFrom = isStdin(input) ? nullptr : &source});
    if (options.removeInput && !isStdin(input)) {
        std::error_code error;
        if (!fs::remove(source, error))
            throw toolError(input, "the output is complete but the input cannot be removed: " +
                                       (error ? systemText(error.value()) : std::string("it is gone")));
    }
}

std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

void convert(const Options &options, const std::string &input, TaskResult &result) {
    const bool encoding = options.mode == Mode::Encode;
    const Target target = targetFor(options, input);
    checkTarget(options, input, target);
    std::vector<uint8_t> in = readInput(options, input, encoding ? kMaxCodecInput : kMaxStreamSize);
    result.inputBytes = in.size();
    std::vector<uint8_t> out = encoding ? encodeBuffer(in, result.name)
                                        : decodeBuffer(in, result.name, options.maxSize);
    const uint64_t encoded = encoding ? out.size() : in.size();
    const uint64_t decoded = encoding ? in.size() : out.size();
    const uint64_t produced = out.size();
    in = {};
    deliver(options, input, target, std::move(out), result);
    if (options.verbosity >= 2)
        result.errors += "kovra: " + result.name + ": " + std::to_string(result.inputBytes) + " -> " +
                         std::to_string(produced) + " bytes (encoded size " + percent(encoded, decoded) +
                         " of decoded), " + (target.toStdout ? std::string("stdout") : target.path.string()) +
                         "\n";
}

void test(const Options &options, const std::string &input, TaskResult &result) {
    const std::vector<uint8_t> stream = readInput(options, input, kMaxStreamSize);
    result.inputBytes = stream.size();
    const uint64_t size = decodeBuffer(stream, result.name, options.maxSize).size();
    if (options.verbosity >= 1)
        result.report = result.name + ": OK, decodes to " + std::to_string(size) + " bytes\n";
}

void list(const Options &options, const std::string &input, TaskResult &result) {
    const std::vector<uint8_t> stream = readInput(options, input, kMaxStreamSize);
    result.inputBytes = stream.size();
    result.encodedBytes = stream.size();
    result.decodedBytes = decodedSizeOf(stream, result.name);
    result.report = listRow(result.encodedBytes, result.decodedBytes, result.name);
}

void bench(const Options &options, const std::string &input, TaskResult &result) {
    const std::vector<uint8_t> data = readInput(options, input, kMaxCodecInput);
    result.inputBytes = data.size();
    result.report = benchmarkBuffer(data, result.name);
}

}  // namespace

TaskResult runTask(const Options &options, const std::string &input) {
    TaskResult result;
    result.name = displayName(input);
    try {
        switch (options.mode) {
        case Mode::Encode:
        case Mode::Decode: convert(options, input, result); break;
        case Mode::Test: test(options, input, result); break;
        case Mode::List: list(options, input, result); break;
        case Mode::Bench: bench(options, input, result); break;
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
