#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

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

namespace {

// The parts of a line, each with a space of its own; the less a part tells,
// the sooner it goes when the line does not fit.
struct LinePart {
    std::string text;
    int dropOrder;  // 0: never dropped
};

std::string joined(const std::vector<LinePart> &parts) {
    std::string line = "kovra: ";
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i ? ", " : "") + parts[i].text;
    return line;
}

}  // namespace

std::string progressText(const ProgressState &state, size_t width) {
    std::vector<LinePart> parts;
    if (state.totalFiles > 1)
        parts.push_back({std::to_string(state.filesDone) + "/" + std::to_string(state.totalFiles) + " files", 3});
    // Against a known total, the work finished counts (blocks read but still
    // being coded would make the time left too short); else the bytes read.
    const uint64_t doneBytes = state.totalBytes ? state.consumed : state.bytesRead;
    const double done = static_cast<double>(doneBytes);
    std::string amount = humanBytes(done);
    // Inputs can grow while they are read: past the total, the percent stops.
    const bool sized = state.totalBytes && *state.totalBytes > 0 && doneBytes <= *state.totalBytes;
    if (sized) {
        const double total = static_cast<double>(*state.totalBytes);
        amount += " of " + humanBytes(total) + " (" + std::to_string(static_cast<int>(100 * done / total)) + "%)";
    }
    parts.push_back({amount, 0});
    const double rate = state.seconds > 0 ? done / state.seconds : 0;
    parts.push_back({humanBytes(rate) + "/s", 2});
    // The ratio of finished work only: blocks still in flight have been read
    // but not yet written.
    if (state.consumed > 0 && state.produced > 0) {
        const double in = static_cast<double>(state.consumed), out = static_cast<double>(state.produced);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", state.decoding ? out / in : in / out);
        parts.push_back({std::string("ratio ") + ratio, 1});
    }
    if (sized && rate > 0)
        parts.push_back({duration((static_cast<double>(*state.totalBytes) - done) / rate) + " left", 4});
    // Within the width: parts dropped, ratio first, then cut as a last resort.
    std::string line = joined(parts);
    for (int order = 1; width > 0 && line.size() > width && order <= 4; ++order) {
        std::erase_if(parts, [order](const LinePart &part) { return part.dropOrder == order; });
        line = joined(parts);
    }
    if (width > 0 && line.size() > width)
        line.resize(width);
    return line;
}

bool progressWanted(int verbosity, bool stderrIsTerminal, Options::Progress choice) {
    switch (choice) {
    case Options::Progress::Always: return true;
    case Options::Progress::Never: return false;
    case Options::Progress::Auto: break;
    }
    return verbosity > 0 && stderrIsTerminal;
}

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
    const ProgressState state{.filesDone = filesDone,
                              .totalFiles = totalFiles_,
                              .bytesRead = counts.read.load(std::memory_order_relaxed),
                              .consumed = counts.consumed.load(std::memory_order_relaxed),
                              .produced = counts.produced.load(std::memory_order_relaxed),
                              .totalBytes = totalBytes_,
                              .seconds = std::chrono::duration<double>(now - start_).count(),
                              .decoding = decoding_};
    // One column short of the terminal's width: a line that fills it would
    // wrap, and every redraw would scroll.
    struct winsize size {};
    const size_t width =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size_t{size.ws_col} - 1 : 0;
    std::string line = progressText(state, width);
    line.insert(0, 1, '\r');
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
