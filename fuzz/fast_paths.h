// The encoder's fast paths held to the plain walk: the adaptive switch of
// KovraEncodeFast and the encoder with its index held on wherever it can be
// must give KovraEncode's status, length variable and stream.
#pragma once

#include <memory>

#include "encode_inputs.h"
#include "stream/encode_modes.h"
#include "fuzz_support.h"

namespace kovra::fuzz {

inline Encoded EncodeInMode(const uint8_t *src, uint32_t srcLen, uint32_t capacity, kovra::SearchMode mode,
                            kovra::SearchStats &stats) {
    // Stale bytes in the workspace must not change the result.
    static const std::unique_ptr<uint64_t[]> workspace(new uint64_t[KovraEncodeFastWorkspaceSize() / 8 + 1]);
    std::memset(workspace.get(), 0xA5, KovraEncodeFastWorkspaceSize());
    Encoded out{StatusOk, capacity, Bytes(new uint8_t[capacity])};
    out.status = kovra::encodeWithMode(out.bytes.get(), &out.length, src, srcLen, workspace.get(), mode, &stats);
    return out;
}

inline void RequireSame(const Encoded &fast, const Encoded &plain, const char *what) {
    if (fast.status != plain.status || fast.length != plain.length ||
        (plain.status == StatusOk && !SameStream(fast, plain))) {
        std::fprintf(stderr, "%s: status %d, length %u; the plain walk: status %d, length %u\n", what, fast.status,
                     fast.length, plain.status, plain.length);
        Require(false, "a fast path gives the plain walk's status and stream");
    }
}

inline void RequireEverySearchAgrees(const uint8_t *src, uint32_t srcLen, uint32_t capacity, const Encoded &plain,
                                     KindCounts &counts) {
    kovra::SearchStats adaptive, indexed;
    RequireSame(EncodeInMode(src, srcLen, capacity, kovra::SearchMode::Adaptive, adaptive), plain, "adaptive");
    RequireSame(EncodeInMode(src, srcLen, capacity, kovra::SearchMode::Accelerated, indexed), plain, "always indexed");
    if (adaptive.rebuilds) counts.note(kAdaptiveIndexed);
    if (indexed.refusedRebuilds) counts.note(kRefusedRebuild);
}

}  // namespace kovra::fuzz
