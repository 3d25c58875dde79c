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

// Whether a candidate may replace the best match (length best.length at
// best.offset) with one of `len` bytes at offset `off`: a longer match must be
// two bytes longer, or one byte longer at an offset not much farther.
inline bool replaces(const Match &best, uint32_t len, uint32_t off, uint32_t p) {
    if (len <= best.length) return false;
    if (len >= best.length + 2) return true;
    if (best.length < 3) return false;  // nothing accepted yet
    return off - 1 < 8 * (best.offset - 1) ||
           (p > kNearRegimeEnd && off - 1 < 128 * (best.offset - 1));
}

Match MatchFinder::walkChain(uint32_t p) const {
    const uint32_t windowStart = p >= kWindow ? p - kWindow : 0;
    const uint32_t limit = std::min(len_ - p, kMaxMatch);
    Match best{1, 0};
    // The quick check compares the two bytes c and c + 1 places on: at first
    // those after the hashed one, later the last byte of the best match and
    // the one after it, both of which a longer candidate must share.
    uint32_t c = 1;
    uint32_t prev = p;
    int32_t x = head_[hashAt(p)];
    // Near the end the checked bytes may lie past the input and count as 0.
    const bool nearEnd = p + 2 >= len_;
    uint32_t target = nearEnd ? byteAt(p + 1) | byteAt(p + 2) << 8 : load16le(src_ + p + 1);
    // Candidates come in strictly falling position within the window; any
    // other value (-1, or an entry left by output that a stored run
    // discarded) ends the walk. Unsigned, so both tests are one compare.
    while (uint32_t(x) - windowStart < prev - windowStart) {
        const uint32_t cand = uint32_t(x);
        prev = cand;
        x = link_[cand % kHashSize];
        const uint32_t seen = nearEnd ? byteAt(cand + c) | byteAt(cand + c + 1) << 8
                                      : load16le(src_ + cand + c);
        if (seen != target) continue;
        const uint32_t len = commonLength(cand, p, limit);
        if (!replaces(best, len, p - cand, p)) continue;
        best = {len, p - cand};
        // Nothing can be longer than the rest of the input.
        if (len >= limit) break;
        c = len - 1;
        // p + c + 1 = p + len < len_ here, so the bytes lie in the input.
        target = load16le(src_ + p + c);
    }
    return best;
}

Match MatchFinder::find(uint32_t p) const {
    if (len_ - p >= 4 && load32le(src_ + p) == load32le(src_ + p - 1)) return runAt(p);
    return walkChain(p);
}

}  // namespace kovra
