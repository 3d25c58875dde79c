// What every encoder level shares: the exact size of each token in bits, as
// the format lays it out, and the hand-over of tokens to the writer, whose
// group end may replace output by a stored run and send the level back to an
// earlier input position.
#pragma once

#include <cstdint>

#include "items.h"
#include "kovra32.h"
#include "writer.h"

namespace kovra::levels {

// A literal is an 8-bit item and its flag bit.
inline constexpr uint32_t kLiteralBits = 9;

inline uint32_t offsetBits(uint32_t p, uint32_t offset) { return 4 * offsetCodeWidth(offset, p); }
inline uint32_t lengthBits(uint32_t length) { return 4 * lengthCode(length).width; }

// A match at input position p: offset code, length code and flag bit.
inline uint32_t matchBits(uint32_t p, uint32_t offset, uint32_t length) {
    return 1 + offsetBits(p, offset) + lengthBits(length);
}

// Bits saved by a match against the same bytes written as literals; may be
// negative for a short match at a far offset.
inline int32_t matchGain(uint32_t p, uint32_t offset, uint32_t length) {
    return int32_t(kLiteralBits * length) - int32_t(matchBits(p, offset, length));
}

enum class Put { GoOn, Rewound, Full };

// Hands tokens to the writer and runs its group end after every eighth. On
// Rewound the writer has replaced the output since its checkpoint by a
// stored run, and encoding continues at resume(), which never lies past the
// token just given.
class TokenSink {
public:
    TokenSink(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen)
        : out_(dst, capacity, src, srcLen, true),
          src_(src) {}

    bool start() { return out_.start(); }
    bool finish(uint32_t &length) { return out_.finish(length); }

    // Once every token is given: a stall left open at the end is cut by a
    // stored run when smaller (Rewound: the input from resume() on is to be
    // written again).
    Put cutFinalStall() {
        switch (out_.cutFinalStall(resume_)) {
        case GroupEnd::GoOn: return Put::GoOn;
        case GroupEnd::StoredRun: return Put::Rewound;
        default: return Put::Full;
        }
    }

    Put literal(uint32_t p) {
        if (!out_.literal(src_[p])) return Put::Full;
        return endGroup(p, 1);
    }

    // The literals at p .. end-1, a group's free slots at a time.
    Put literals(uint32_t p, uint32_t end) {
        while (p < end) {
            const uint32_t room = out_.slotsLeft();
            const uint32_t k = end - p < room ? end - p : room;
            if (!out_.literals(src_ + p, k)) return Put::Full;
            p += k;
            if (const Put r = endGroup(p - 1, 1); r != Put::GoOn) return r;
        }
        return Put::GoOn;
    }

    // length 3 .. kMaxMatch, offset 1 .. p (at most kWindow).
    Put match(uint32_t p, uint32_t length, uint32_t offset) {
        if (!out_.match(offset, length, p)) return Put::Full;
        return endGroup(p, length);
    }

    uint32_t resume() const { return resume_; }

private:
    Put endGroup(uint32_t p, uint32_t covered) {
        if (!out_.groupComplete()) return Put::GoOn;
        switch (out_.groupEnd(p, covered, resume_)) {
        case GroupEnd::GoOn: return Put::GoOn;
        case GroupEnd::StoredRun: return Put::Rewound;
        default: return Put::Full;
        }
    }

    Writer out_;
    const uint8_t *src_;
    uint32_t resume_ = 0;
};

// Multiplicative hashes of the 3 or 4 bytes at p, to `bits` bits. Near the
// end of the input the missing bytes count as 0.
inline uint32_t loadTail32(const uint8_t *src, uint32_t n, uint32_t p) {
    if (uint64_t(p) + 4 <= n) return load32le(src + p);
    uint32_t v = 0;
    for (uint32_t i = 0; p + i < n && i < 4; ++i) v |= uint32_t(src[p + i]) << (8 * i);
    return v;
}

inline uint32_t hash3(uint32_t word, unsigned bits) { return ((word << 8) * 2654435761u) >> (32 - bits); }
inline uint32_t hash4(uint32_t word, unsigned bits) { return (word * 2654435761u) >> (32 - bits); }

// Settings of one level. Table sizes are the largest used: a smaller input
// takes smaller tables (tableBits), so that a short call clears little.
enum class Parse { Greedy, Lazy, Optimal };

struct LevelConfig {
    Parse parse;
    unsigned hashBits;   // greedy: the short-prefix table; chains: the heads (2^hashBits entries)
    unsigned longBits;   // greedy: the long-prefix table (2^longBits entries)
    unsigned nearBits;   // greedy: three-byte table for near repeats (2^nearBits entries; 0: none)
    unsigned skipShift;  // greedy: the step grows by 1 every 2^skipShift bytes without a match
    unsigned minMatch;   // greedy: bytes a short-table match shares at least (4 to 7)
    unsigned ways;       // greedy, lazy: candidates per table entry (1 or 2)
    uint32_t enterInside;  // greedy: positions inside a match entered into the tables besides its ends
    uint32_t depth;      // chains: candidates visited per search
    uint32_t nice;       // a match this long ends the search and is taken
    uint32_t lookahead;  // positions searched ahead before a match is taken
};

// The fast levels' two tables of positions, each entry starting as 0.
struct FastTables {
    uint32_t *shortTable;
    unsigned shortBits;
    uint32_t *longTable;
    unsigned longBits;
    uint32_t *nearTable;
    unsigned nearBits;  // 0: no such table
};

// Bits of a table for an input of n bytes: about one entry per byte, at
// least 2^6 and at most 2^maxBits entries.
inline unsigned tableBits(uint32_t n, unsigned maxBits) {
    unsigned bits = 6;
    while (bits < maxBits && (uint64_t(1) << bits) < n) ++bits;
    return bits;
}

// Chunk of input the optimal parse plans at once.
inline constexpr uint32_t kOptimalChunk = 4096;

int32_t encodeGreedy(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                     const FastTables &tables);
// head: 2^headBits entries then 2^recentBits, all kNone; chain: 2^19 entries.
int32_t encodeLazy(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                   uint32_t *head, unsigned headBits, unsigned recentBits, uint32_t *chain);
int32_t encodeOptimal(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                      uint32_t *head, unsigned headBits, unsigned recentBits, uint32_t *chain,
                      uint32_t *plan);

// Words of plan storage the optimal parse needs for a given nice length.
inline constexpr uint32_t optimalPlanWords(uint32_t nice) { return 5 * (kOptimalChunk + nice + 2); }

}  // namespace kovra::levels
