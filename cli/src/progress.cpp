#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "kovra/files.h"

namespace kovra::cli {
namespace {

constexpr std::chrono::milliseconds kQuietStart{1000};
constexpr std::chrono::milliseconds kRedrawEvery{200};

std::string humanBytes(double bytes) {
    const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

Progress::Progress(bool enabled, size_t totalFiles) : enabled_(enabled), totalFiles_(totalFiles) {}

void Progress::update(size_t filesDone, uint64_t bytesDone) {
    const auto now = Clock::now();
    if (!enabled_ || now - start_ < kQuietStart || now - lastDraw_ < kRedrawEvery)
        return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string line = "\rkovra: " + std::to_string(filesDone) + "/" + std::to_string(totalFiles_) + " files, " +
                             humanBytes(static_cast<double>(bytesDone)) + ", " +
                             humanBytes(static_cast<double>(bytesDone) / seconds) + "/s\033[K";
    writeFully(STDERR_FILENO, line);
    shown_ = true;
}

void Progress::clear() {
    if (shown_)
        writeFully(STDERR_FILENO, std::string("\r\033[K"));
    shown_ = false;
}

}  // namespace kovra::cli
