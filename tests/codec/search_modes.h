// The encoder's search modes side by side: the plain chain walk, the adaptive
// switch that KovraEncodeFast uses, and the index held on wherever it can be.
// All must give KovraEncode's status and bytes.
#pragma once

#include <string>

#include "stream/encode_modes.h"
#include "support.h"

namespace kovra::test {

struct ModeRun {
    int32_t status;
    uint32_t length;  // the length variable after the call
    Bytes stream;     // on success
    SearchStats stats;
};

// Encodes into an exactly sized output with a workspace full of stale bytes.
ModeRun encodeInMode(const Bytes &input, uint32_t capacity, SearchMode mode);

// KovraEncodeFast and every fixed mode against KovraEncode; returns the
// runs of the adaptive and the always-indexed modes for checks on the path
// taken.
struct ModeStats {
    SearchStats adaptive;
    SearchStats indexed;
};
ModeStats expectEveryModeAgrees(const Bytes &input, uint32_t capacity, const std::string &what);

// Random picks among the distinct three-byte strings with one position hash.
Bytes hashCollidingTriples(size_t n, uint64_t seed);

// Inputs built around the places where the index's reasoning changes: the
// edge of its 32,768-position span and of the window, stored runs that leave
// re-encoded positions in the tables, long chains, long runs, and matches
// near the longest length.
struct IndexLimitInput {
    std::string name;
    Bytes input;
    bool longChains;  // the adaptive search must switch the index on
    bool storedRuns;  // the index, held on, is rebuilt after stored runs
};
std::vector<IndexLimitInput> indexLimitInputs();

}  // namespace kovra::test
