#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kovra/files.h"

namespace kovra::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Runs at least once and at most kMaxRuns times, stopping after kTimeBudget,
// and gives the fastest run in seconds: the least disturbed by other work.
constexpr int kMaxRuns = 7;
constexpr std::chrono::milliseconds kTimeBudget{1500};

template <typename Work>
double bestSeconds(Work work) {
    double best = 0;
    const auto start = Clock::now();
    for (int run = 0; run < kMaxRuns; ++run) {
        const auto before = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
        if (run == 0 || seconds < best)
            best = seconds;
        if (Clock::now() - start > kTimeBudget)
            break;
    }
    return best;
}

double megabytesPerSecond(size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

}  // namespace

std::string benchmarkBuffer(std::span<const uint8_t> data, const std::string &name, int level) {
    if (data.empty())
        return name + ": empty, nothing to measure\n";

    std::vector<uint8_t> stream;
    const double encodeSeconds = bestSeconds([&] { stream = encodeBuffer(data, name, level); });
    std::vector<uint8_t> decoded;
    const double decodeSeconds = bestSeconds([&] { decoded = decodeBuffer(stream, name, data.size()); });
    if (decoded.size() != data.size() || !std::equal(decoded.begin(), decoded.end(), data.begin()))
        throw FileError("measure", name, "the decoded data differs from the original");

    char line[256];
    std::snprintf(line, sizeof line, "%zu -> %zu bytes, ratio %.3f, encode %.1f MB/s, decode %.1f MB/s\n", data.size(),
                  stream.size(), static_cast<double>(data.size()) / static_cast<double>(stream.size()),
                  megabytesPerSecond(data.size(), encodeSeconds), megabytesPerSecond(data.size(), decodeSeconds));
    return name + ": " + line;
}

}  // namespace kovra::cli
