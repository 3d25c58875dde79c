// A one-line progress display on standard error for long work: files done,
// bytes done, speed. Shown only when enabled (standard error is a terminal and
// the user did not ask for quiet) and once the work has taken a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kovra::cli {

class Progress {
public:
    Progress(bool enabled, size_t totalFiles);

    // Redraws the line, at most a few times a second.
    void update(size_t filesDone, uint64_t bytesDone);

    // Removes the line, so that other output starts on a clean line.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    size_t totalFiles_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    bool shown_ = false;
};

}  // namespace kovra::cli
