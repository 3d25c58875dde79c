// What a search at one position yields, and the rules shared by every way of
// searching: how far two positions agree and when a candidate replaces the
// best match so far.
#pragma once

#include <cstdint>

#include "items.h"

namespace kovra {

struct Match {
    uint32_t length;  // < 3: nothing usable
    uint32_t offset;
};

// Number of leading bytes that agree from a and from b, at most `limit`, the
// first `known` of them known to agree; both ranges lie in the input.
[[gnu::always_inline]] inline uint32_t agreeingLength(const uint8_t *a, const uint8_t *b, uint32_t known,
                                                      uint32_t limit) {
    uint32_t n = known;
    while (n + 8 <= limit) {
        const uint64_t diff = load64le(a + n) ^ load64le(b + n);
        if (diff) return n + uint32_t(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// The same from the first byte, as a call of its own: inlined, it slowed the
// exact encoder's plain walk.
[[gnu::noinline]] inline uint32_t commonLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    return agreeingLength(a, b, 0, limit);
}

// Whether a candidate may replace the best match (length best.length at
// best.offset) with one of `len` bytes at offset `off`: a longer match must be
// two bytes longer, or one byte longer at an offset not much farther. For a
// fixed best match the offset test fails for every offset past the first one
// that fails it, which lets the index skip one-byte-longer candidates.
inline bool replaces(const Match &best, uint32_t len, uint32_t off, uint32_t p) {
    if (len <= best.length) return false;
    if (len >= best.length + 2) return true;
    if (best.length < 3) return false;  // nothing accepted yet
    return off - 1 < 8 * (best.offset - 1) ||
           (p > kNearRegimeEnd && off - 1 < 128 * (best.offset - 1));
}

}  // namespace kovra
