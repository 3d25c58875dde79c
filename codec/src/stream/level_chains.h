// Hash chains over the whole window for the middle and high levels: a head
// per hash of four bytes and a link per position, 2^19 links, so that every
// position of the 279,615-byte window keeps its own link; beside them the
// newest position per hash of three bytes, for the cheap three-byte matches
// at near offsets. Searches visit a
// bounded number of candidates, which bounds the cost of any input.
#pragma once

#include <cstdint>

#include "level_common.h"
#include "match.h"

namespace kovra::levels {

inline constexpr unsigned kChainBits = 19;
inline constexpr uint32_t kChainMask = (1u << kChainBits) - 1;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr unsigned kRecentBits = 14;
inline constexpr uint32_t kRecentWords = 1u << kRecentBits;
static_assert((1u << kChainBits) > kWindow, "each position of the window keeps its link");

class Chains {
public:
    // head: 2^hashBits entries, set to kNone; chain: 2^19 entries, any
    // content (a link is read only after its position was inserted).
    // recent: 2^recentBits (at most kRecentWords) entries, set to kNone.
    Chains(const uint8_t *src, uint32_t n, uint32_t *head, uint32_t *chain, uint32_t *recent,
           unsigned hashBits, unsigned recentBits)
        : src_(src),
          n_(n),
          head_(head),
          chain_(chain),
          recent_(recent),
          bits_(hashBits),
          recentBits_(recentBits) {}


    // Inserts every position below `end` not inserted yet. Positions stay
    // inserted when the writer sends encoding back after a stored run.
    void insertUpTo(uint32_t end) {
        if (end > n_) end = n_;
        for (; inserted_ < end; ++inserted_) {
            const uint32_t word = loadTail32(src_, n_, inserted_);
            const uint32_t h = hash4(word, bits_);
            chain_[inserted_ & kChainMask] = head_[h];
            head_[h] = inserted_;
            recent_[hash3(word, recentBits_)] = inserted_;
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
        if (limit < 4) return 2;  // the last bytes are left to literals
        const uint8_t *const cur = src_ + p;
        const uint32_t word = load32le(cur);
        uint32_t best = 2;
        // The nearest three-byte repeat, which the four-byte chains miss.
        const uint32_t r = recent_[hash3(word, recentBits_)];
        if (r < p && p - r <= kWindow && ((load32le(src_ + r) ^ word) & 0xFFFFFF) == 0) {
            best = extend(src_ + r, cur, limit);
            take(best, p - r);
            if (best >= nice || best >= limit) return best;
        }
        uint32_t x = head_[hash4(word, bits_)];
        uint32_t prev = kNone;
        while (x != kNone && x < prev && depth-- != 0) {
            prev = x;
            if (x < p) {
                if (p - x > kWindow) break;
                const uint8_t *cand = src_ + x;
                // A longer candidate must agree on the first four bytes and
                // on the one past the longest length so far.
                if (cand[best] == cur[best] && load32le(cand) == word) {
                    const uint32_t len = extend(cand, cur, limit);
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
    // Bytes that agree from a and b, at most limit (at least 3 known).
    static uint32_t extend(const uint8_t *a, const uint8_t *b, uint32_t limit) { return agreeingLength(a, b, 3, limit); }

    const uint8_t *src_;
    uint32_t n_;
    uint32_t *head_;
    uint32_t *chain_;
    uint32_t *recent_;  // newest position per hash of three bytes
    unsigned bits_;
    unsigned recentBits_;
    uint32_t inserted_ = 0;
};

}  // namespace kovra::levels
