/*
 * Turns running byte counts into a single status line on standard error that is redrawn in place.
 * The caller polls update() with counters that other threads may be raising; it takes a snapshot
 * of them, has progressText() format it, and remembers that a line is on screen. clear() must run
 * before other output is written, or that output lands on the same row. Only the counters are
 * atomic: the drawing state has no lock, so update() and clear() belong on one thread.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "kovra/files.h"

namespace kovra::cli {
namespace {

constexpr std::chrono::milliseconds kQuietStart{1000};
constexpr std::chrono::milliseconds kRedrawEvery{250};

// Scales in steps of 1000, not 1024, and stops at PB: 1234567 is divided twice and gives "1.2 MB",
// while 999 stays "999 B".
std::string humanBytes(double bytes) {
    const char *units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 5) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// Rounds to the nearest second and shows hours only when there are some: 75.4 gives "1:15", 3725
// gives "1:02:05".
std::string duration(double seconds) {
    const auto whole = static_cast<uint64_t>(std::llround(seconds));
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return text;
}

}  // namespace

std::string progressText(const ProgressState &state) {
    std::string line = "kovra: ";
    if (state.totalFiles > 1)
        line += std::to_string(state.filesDone) + "/" + std::to_string(state.totalFiles) + " files, ";
    // Against a known total, the work finished counts (blocks read but still
    // being coded would make the time left too short); else the bytes read.
    const uint64_t doneBytes = state.totalBytes ? state.consumed : state.bytesRead;
    const double done = static_cast<double>(doneBytes);
    line += humanBytes(done);
    // Inputs can grow while they are read: past the total, the percent stops.
    const bool sized = state.totalBytes && *state.totalBytes > 0 && doneBytes <= *state.totalBytes;
    // A known total of 0 also fails this test, which keeps the division below from dividing by
    // zero.
    if (sized) {
        const double total = static_cast<double>(*state.totalBytes);
        line += " of " + humanBytes(total) + " (" + std::to_string(static_cast<int>(100 * done / total)) + "%)";
    }
    // The average since the start, not the current speed.
    const double rate = state.seconds > 0 ? done / state.seconds : 0;
    line += ", " + humanBytes(rate) + "/s";
    // The ratio of finished work only: blocks still in flight have been read
    // but not yet written.
    if (state.consumed > 0 && state.produced > 0) {
        const double in = static_cast<double>(state.consumed), out = static_cast<double>(state.produced);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", state.decoding ? out / in : in / out);
        line += std::string(", ratio ") + ratio;
    }
    // The sized test keeps the remainder from going negative. With 1800 MB to go at 118 MB/s,
    // 15.25 seconds are left, shown as "0:15".
    if (sized && rate > 0)
        line += ", " + duration((static_cast<double>(*state.totalBytes) - done) / rate) + " left";
    return line;
}

bool progressWanted(int verbosity, bool stderrIsTerminal) { return verbosity > 0 && stderrIsTerminal; }

// The clock starts at construction, so build this just before the work begins.
Progress::Progress(bool enabled, size_t totalFiles, std::optional<uint64_t> totalBytes, bool decoding)
    : enabled_(enabled),
      totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      decoding_(decoding) {}

void Progress::update(size_t filesDone, const WorkCounts &counts) {
    const auto now = Clock::now();
    if (!enabled_ || now - start_ < kQuietStart || now - lastDraw_ < kRedrawEvery)
        return;
    lastDraw_ = now;
    // Relaxed loads may catch the counters at slightly different moments, which matters little for
    // a display.
    const ProgressState state{.filesDone = filesDone,
                              .totalFiles = totalFiles_,
                              .bytesRead = counts.read.load(std::memory_order_relaxed),
                              .consumed = counts.consumed.load(std::memory_order_relaxed),
                              .produced = counts.produced.load(std::memory_order_relaxed),
                              .totalBytes = totalBytes_,
                              .seconds = std::chrono::duration<double>(now - start_).count(),
                              .decoding = decoding_};
    std::string line = progressText(state);
    line.insert(0, 1, '\r');
    // Erases what a longer previous line left to the right of this one.
    line += "\033[K";
    writeFully(STDERR_FILENO, line);
    shown_ = true;
}

void Progress::clear() {
    // Nothing is written unless a line is showing, so a disabled display emits no escape codes and
    // repeated calls are harmless.
    if (shown_)
        writeFully(STDERR_FILENO, std::string("\r\033[K"));
    shown_ = false;
}

}  // namespace kovra::cli
