// The scale run: how KOVRA's cost grows with input size and with input made
// to be hard for its match finder.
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

// The corpus as it is, its concatenation repeated or cut to 64 KiB, 1 MiB,
// 16 MiB and 256 MiB, then the adversarial inputs at 1 MiB; each is built
// only when it is measured.
struct ScaleInput {
    std::string name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t> &corpus, size_t size);
    size_t size;  // 0: the corpus's own size
};
std::vector<ScaleInput> scaleInputs(const ScaleOptions &options);

}  // namespace kovra::bench
