/*
 * Measures how fast one in-memory buffer encodes and decodes, as a bare stream and as frames. Each
 * case is a pair of closures over its settings, so the measuring loop treats all forms alike. That
 * loop times the encoder, feeds its last output to the decoder, compares the result with the input
 * and adds a report line. The memory estimate counts the buffers these closures and the loop hold,
 * so a change to one must be carried to the other.
 */
#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "framed.h"
#include "kovra/files.h"
#include "kovra/frame_stream.h"
#include "kovra32.h"

namespace kovra::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Runs at least once and at most kMaxRuns times, stopping after kTimeBudget,
// and gives the fastest run in seconds: the least disturbed by other work.
constexpr int kMaxRuns = 7;
constexpr std::chrono::milliseconds kTimeBudget{1500};

// The budget is checked only after a run, so a slow one is never cut short: at 0.4 s a run, the
// fourth ends at 1.6 s and is the last.
template <typename Work>
double bestSeconds(Work work) {
    double best = 0;
    const auto start = Clock::now();
    for (int run = 0; run < kMaxRuns; ++run) {
        const auto before = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
        // The first run must set best, since no time is below its initial 0.
        if (run == 0 || seconds < best)
            best = seconds;
        if (Clock::now() - start > kTimeBudget)
            break;
    }
    return best;
}

double megabytesPerSecond(size_t bytes, double seconds) {
    // A run too short for the clock to see gives 0 rather than a division by zero.
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

std::string blockSizeLabel(uint32_t size) {
    return size >= (1u << 20) ? std::to_string(size >> 20) + " MiB" : std::to_string(size >> 10) + " KiB";
}

// Frames as the tool writes them: content size known, block checksums on.
BenchCase frameCase(uint32_t blockSize, unsigned threads, int level, const std::string &name) {
    BenchCase c;
    c.label = "frame, " + blockSizeLabel(blockSize) + " blocks, " + std::to_string(threads) +
              (threads == 1 ? " thread" : " threads");
    // Captures by copy, because the closure outlives this call and its parameters.
    c.encode = [=](std::span<const uint8_t> data) {
        MemorySource source(data);
        VectorSink sink;
        sink.bytes.reserve(data.size() + data.size() / 64 + 64);
        encodeFrameStream(source, sink,
                          {.blockSize = blockSize, .contentSize = data.size(), .threads = threads, .level = level},
                          name);
        return std::move(sink.bytes);
    };
    c.decode = [=](std::span<const uint8_t> frame, size_t size) {
        MemorySource source(frame);
        VectorSink sink;
        sink.bytes.reserve(size);
        decodeFrameStream(source, sink, {.threads = threads}, name);
        return std::move(sink.bytes);
    };
    return c;
}

}  // namespace

std::vector<BenchCase> benchCases(const Options &options, const std::string &name) {
    std::vector<BenchCase> cases;
    // Copies only the level, not a reference to options, into the closure.
    cases.push_back(
        {"bare stream", [=, level = options.level](std::span<const uint8_t> data) { return encodeBuffer(data, name, level); },
         [=](std::span<const uint8_t> stream, size_t) { return decodeBuffer(stream, name, kMaxCodecInput); }});
    if (!options.frame)
        return cases;
    // The set drops a duplicate and sorts: 0 or 1 threads give one case, 4 give a case on 1 and
    // then one on 4.
    for (const unsigned threads : std::set<unsigned>{1, std::max(options.blockThreads, 1u)})
        cases.push_back(frameCase(options.blockSize, threads, options.level, name));
    return cases;
}

// The larger of the two forms is enough, not their sum, as each case's buffers are freed before
// the next case starts.
uint64_t benchMemory(const Options &options, uint64_t dataSize) {
    const uint64_t bare = uint64_t{KovraEncodeBound(static_cast<uint32_t>(dataSize))} + dataSize;
    if (!options.frame)
        return bare;
    // The frame, its decoded copy, and the blocks in flight.
    return std::max(bare, 2 * dataSize + dataSize / 64 + 64 + framedMemory(options.blockSize, options.blockThreads));
}

std::string benchmarkBuffer(std::span<const uint8_t> data, const std::string &name,
                            const std::vector<BenchCase> &cases) {
    if (data.empty())
        return name + ": empty, nothing to measure\n";

    std::string report;
    for (const BenchCase &c : cases) {
        std::vector<uint8_t> encoded;
        const double encodeSeconds = bestSeconds([&] { encoded = c.encode(data); });
        std::vector<uint8_t> decoded;
        const double decodeSeconds = bestSeconds([&] { decoded = c.decode(encoded, data.size()); });
        // Checked outside the timed calls. The size comes first, since std::equal would read past
        // the input if the decoded data were longer.
        if (decoded.size() != data.size() || !std::equal(decoded.begin(), decoded.end(), data.begin()))
            throw FileError("measure", name, c.label + ": the decoded data differs from the original");

        // Holds only numbers; the name and label, of any length, are joined as strings below.
        char line[256];
        std::snprintf(line, sizeof line, "%zu -> %zu bytes, ratio %.3f, encode %.1f MB/s, decode %.1f MB/s\n",
                      data.size(), encoded.size(),
                      static_cast<double>(data.size()) / static_cast<double>(encoded.size()),
                      megabytesPerSecond(data.size(), encodeSeconds), megabytesPerSecond(data.size(), decodeSeconds));
        report += name + ": " + c.label + ": " + line;
    }
    return report;
}

}  // namespace kovra::cli
