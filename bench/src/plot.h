// Draws speed against ratio with gnuplot: compression on the left,
// decompression on the right, one labelled point per codec and level.
#pragma once

#include "measure.h"

#include <filesystem>
#include <span>
#include <string>

namespace kovra::bench {

// Writes <base>.svg and <base>.png from the results of one input. Throws
// std::runtime_error when gnuplot cannot be run or fails.
void plotSpeedAgainstRatio(std::span<const Measurement> results, const std::string &title,
                           const std::filesystem::path &base);

// The processor's model name from /proc/cpuinfo, or "" where there is none.
std::string processorName();

}  // namespace kovra::bench
