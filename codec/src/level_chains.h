// Hash chains over the whole window for the middle and high levels: a head
// per hash of three bytes and a link per position, 2^19 links, so that every
// position of the 279,615-byte window keeps its own link. Searches visit a
// bounded number of candidates, which bounds the cost of any input.
#pragma once

#include <cstdint>

#include "level_common.h"
#include "match.h"

namespace kovra::levels {

inline constexpr unsigned kChainBits = 19;
inline constexpr uint32_t kChainMask = (1u << kChainBits) - 1;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
static_assert((1u << kChainBits) > kWindow, "each position of the window keeps its link");

struct Candidate {
    uint32_t length;
    uint32_t offset;
};

class Chains {
public:
    // head: 2^hashBits entries, set to kNone; chain: 2^19 entries, any
    // content (a link is read only after its position was inserted).
    Chains(const uint8_t *src, uint32_t n, uint32_t *head, uint32_t *chain, unsigned hashBits)
        : src_(src),
          n_(n),
          head_(head),
          chain_(chain),
          bits_(hashBits) {}

    // Inserts every position below `end` not inserted yet. Positions stay
    // inserted when the writer sends encoding back after a stored run.
    void insertUpTo(uint32_t end) {
        if (end > n_) end = n_;
        for (; inserted_ < end; ++inserted_) {
            const uint32_t h = hash3(loadTail32(src_, n_, inserted_), bits_);
            chain_[inserted_ & kChainMask] = head_[h];
            head_[h] = inserted_;
        }
    }

    // Walks the candidates for p, nearest first, and calls take(length,
    // offset) for each one longer than every candidate before it (so each
    // call has a larger offset and a larger length). Stops after `depth`
    // candidates, at the window's start, or once a match reaches `nice`
    // bytes. Positions at or past p (left in the tables by a stored run) are
    // passed over. Returns the longest length found (2 when none).
    template <class Take>
    uint32_t walk(uint32_t p, uint32_t depth, uint32_t nice, Take &&take) const {
        const uint32_t limit = n_ - p < kMaxMatch ? n_ - p : kMaxMatch;
        if (limit < 3) return 2;
        const uint8_t *const cur = src_ + p;
        uint32_t best = 2;
        uint32_t x = head_[hash3(loadTail32(src_, n_, p), bits_)];
        uint32_t prev = kNone;
        while (x != kNone && x < prev && depth-- != 0) {
            prev = x;
            if (x < p) {
                if (p - x > kWindow) break;
                const uint8_t *cand = src_ + x;
                // A longer candidate must agree on the byte past the longest
                // length so far and on the first three.
                if (cand[best] == cur[best] && load16le(cand) == load16le(cur) && cand[2] == cur[2]) {
                    const uint32_t len = commonLength(cand, cur, limit);
                    if (len > best) {
                        best = len;
                        take(len, p - x);
                        if (len >= nice || len >= limit) break;
                    }
                }
            }
            x = chain_[x & kChainMask];
        }
        return best;
    }

private:
    const uint8_t *src_;
    uint32_t n_;
    uint32_t *head_;
    uint32_t *chain_;
    unsigned bits_;
    uint32_t inserted_ = 0;
};

}  // namespace kovra::levels
