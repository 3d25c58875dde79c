// A one-line progress display on standard error for long work: bytes done,
// rate, ratio so far and, when the size of the work is known, percent and
// time left. Shown only when enabled (standard error is a terminal and the
// user did not ask for quiet) and once the work has taken a while.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace kovra::cli {

// What the files worked on have done so far: bytes read, as they are read,
// and work finished (frames block by block, bare streams file by file), as
// the input bytes it took and the bytes it became, for the ratio.
struct WorkCounts {
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<uint64_t> produced{0};

    void add(uint64_t readBytes, uint64_t consumedBytes, uint64_t producedBytes) {
        read.fetch_add(readBytes, std::memory_order_relaxed);
        consumed.fetch_add(consumedBytes, std::memory_order_relaxed);
        produced.fetch_add(producedBytes, std::memory_order_relaxed);
    }
};

// What one progress line tells.
struct ProgressState {
    size_t filesDone = 0;
    size_t totalFiles = 1;
    uint64_t bytesRead = 0;
    uint64_t consumed = 0;               // of the work finished: input bytes,
    uint64_t produced = 0;               // and the bytes they became
    std::optional<uint64_t> totalBytes;  // of all inputs, when every size is known
    double seconds = 0;                  // since the work began
    bool decoding = false;               // the ratio is produced / consumed, not consumed / produced
};

// The line without its carriage return and erase sequence, such as
// "kovra: 2/3 files, 1.2 GB of 3.0 GB (40%), 118.0 MB/s, ratio 2.81, 0:15 left".
// With a known total, the bytes done are those of finished work; without,
// the bytes read. With a width (0: any), the line fits it: the ratio goes
// first, then the rate, the file count and the time left, and what is still
// too long is cut.
std::string progressText(const ProgressState &state, size_t width = 0);

// Whether long work should show its progress: on a terminal, unless quiet;
// --progress and --no-progress decide alone.
bool progressWanted(int verbosity, bool stderrIsTerminal, Options::Progress choice = Options::Progress::Auto);

class Progress {
public:
    Progress(bool enabled, size_t totalFiles, std::optional<uint64_t> totalBytes, bool decoding);

    // Redraws the line, at most a few times a second.
    void update(size_t filesDone, const WorkCounts &counts);

    // Removes the line, so that other output starts on a clean line.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    size_t totalFiles_;
    std::optional<uint64_t> totalBytes_;
    bool decoding_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    bool shown_ = false;
};

}  // namespace kovra::cli
