// The scale run: how the cost of KOVRA's encoders (the exact one and levels
// 1 to 9) grows with input size and with input made to be hard for their
// match finders.
#pragma once

#include "measure.h"

#include <vector>

namespace kovra::bench {

struct ScaleOptions {
    bool quick = false;  // small sizes only, for a smoke run
};

// The input the other scale inputs' costs are compared with: the corpus
// files back to back, as "all" in the comparison run.
inline const std::string kScaleReference = "all";

// The most an encoder's cost per byte on any scale input may be, as a
// multiple of its own cost on the reference; the table marks a codec whose
// worst input costs more.
inline constexpr double kScaleCostLimit = 10;

// The corpus as it is, its concatenation repeated or cut to 64 KiB, 1 MiB,
// 16 MiB and 256 MiB, then the adversarial inputs at 1 MiB; each is built
// only when it is measured.
struct ScaleInput {
    std::string name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t> &corpus, size_t size);
    size_t size;  // 0: the corpus's own size
    // Also measured with every encoder level. The largest corpus sizes are
    // not: the highest levels encode a few megabytes a second, and the
    // adversarial inputs are where a level's cost could run away.
    bool everyLevel = true;
};
std::vector<ScaleInput> scaleInputs(const ScaleOptions &options);

}  // namespace kovra::bench
