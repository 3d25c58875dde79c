#include "match_finder.h"

#include <algorithm>

#include "items.h"

namespace kovra {

// Number of leading bytes that agree from x and from p, at most `limit`;
// x < p and p + limit <= len, so every read lies in the input.
uint32_t MatchFinder::commonLength(uint32_t x, uint32_t p, uint32_t limit) const {
    const uint8_t *a = src_ + x;
    const uint8_t *b = src_ + p;
    uint32_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t diff = load64le(a + n) ^ load64le(b + n);
        if (diff) return n + uint32_t(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

Match MatchFinder::runAt(uint32_t p) const {
    const uint32_t limit = std::min(len_ - p - 4, kMaxMatch - 4);
    const uint8_t v = src_[p];
    uint32_t n = 0;
    while (n < limit && src_[p + 4 + n] == v) ++n;
    return {4 + n, 1};
}

Match MatchFinder::walkChain(uint32_t p) const {
    const int32_t windowStart = int32_t(p >= kWindow ? p - kWindow : 0);
    const uint32_t limit = std::min(len_ - p, kMaxMatch);
    Match best{1, 0};
    // The quick check compares the last byte of the best match and the one
    // after it: a candidate that could replace the best must share both.
    uint32_t c = 1;
    int32_t prev = int32_t(p);
    int32_t x = head_[hashAt(p)];
    // Candidates come in strictly falling position; anything else (a stale
    // entry left by output that a stored run discarded) ends the walk.
    while (x >= windowStart && x < prev) {
        prev = x;
        const uint32_t cand = uint32_t(x);
        x = link_[cand % kHashSize];
        if (byteAt(cand + c) != byteAt(p + c) || byteAt(cand + c + 1) != byteAt(p + c + 1))
            continue;
        const uint32_t len = commonLength(cand, p, limit);
        if (len <= best.length) continue;
        const uint32_t off = p - cand;
        const bool accepted = best.length >= 3;
        // One byte longer is worth it only at an offset not much farther.
        const bool better =
            len >= best.length + 2 ||
            (accepted && (off - 1 < 8 * (best.offset - 1) ||
                          (p > kNearRegimeEnd && off - 1 < 128 * (best.offset - 1))));
        if (!better) continue;
        best = {len, off};
        c = len - 1;
        if (len >= kMaxMatch) break;
    }
    return best;
}

Match MatchFinder::find(uint32_t p) const {
    if (len_ - p >= 4 && load32le(src_ + p) == load32le(src_ + p - 1)) return runAt(p);
    return walkChain(p);
}

}  // namespace kovra
