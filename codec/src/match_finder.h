// The match finder: hash chains over the last 279,615 input positions, and a
// shortcut for runs of one byte value.
#pragma once

#include <cstdint>

#include "items.h"

namespace kovra {

// Entries in each of the head and link tables; the hash has 15 bits.
inline constexpr uint32_t kHashSize = 32768;
// How far back a match may start, one less than the longest offset a code
// can carry.
inline constexpr uint32_t kWindow = 279615;

struct Match {
    uint32_t length;  // < 3: nothing usable
    uint32_t offset;
};

class MatchFinder {
public:
    // head and link each hold kHashSize entries, already set to -1.
    MatchFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link)
        : src_(src), len_(len), head_(head), link_(link) {}

    // Best match at p (1 <= p < len): the run shortcut when the five bytes
    // p-1 .. p+3 are equal, otherwise the chain walk.
    Match find(uint32_t p) const;

    void insert(uint32_t q) {
        const uint32_t h = hashAt(q);
        link_[q % kHashSize] = head_[h];
        head_[h] = int32_t(q);
    }

    // The first position only becomes a chain head; it has no link.
    void insertFirst() { head_[hashAt(0)] = 0; }

    // Hash of the three bytes at q; bytes past the end count as 0, so the
    // result never depends on memory beyond the input.
    uint32_t hashAt(uint32_t q) const {
        uint32_t b0, b1, b2;
        if (q + 3 <= len_) {
            b0 = src_[q]; b1 = src_[q + 1]; b2 = src_[q + 2];
        } else {
            b0 = byteAt(q); b1 = byteAt(q + 1); b2 = byteAt(q + 2);
        }
        return (b0 + 256 * b1 + (b1 >> 1) + 128 * b2) % kHashSize;
    }

private:
    uint32_t byteAt(uint64_t i) const { return i < len_ ? src_[i] : 0; }
    Match runAt(uint32_t p) const;
    Match walkChain(uint32_t p) const;
    uint32_t commonLength(uint32_t x, uint32_t p, uint32_t limit) const;

    const uint8_t *src_;
    uint32_t len_;
    int32_t *head_;
    int32_t *link_;
};

}  // namespace kovra
