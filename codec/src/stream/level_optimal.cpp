// The high levels: a shortest-path parse over the exact sizes of the tokens.
// A chunk of input is planned at once: every position gets the cheapest way
// to reach it (in bits) from the chunk's start, by a literal or by a match of
// any length up to each candidate's, and the cheapest path is then written.
// A match of `nice` bytes or more is taken as found and ends the chunk, which
// keeps long repeats cheap to encode. When the writer replaces output by a
// stored run, planning starts again at the position it gives.
#include "level_chains.h"

namespace kovra::levels {
namespace {

constexpr uint32_t kUnreached = 0xFFFFFFFFu;
// Candidates kept per position: each is longer than the one before.
constexpr uint32_t kMaxCandidates = 64;

struct Plan {
    uint32_t *cost;    // bits from the chunk's start to each position
    uint32_t *length;  // the token that reaches it: 1 for a literal
    uint32_t *offset;
    uint32_t *tokenLength;  // the chosen path, last token first
    uint32_t *tokenOffset;

    Plan(uint32_t *words, uint32_t slots)
        : cost(words),
          length(words + slots),
          offset(words + 2 * slots),
          tokenLength(words + 3 * slots),
          tokenOffset(words + 4 * slots) {}

    void relax(uint32_t at, uint32_t c, uint32_t len, uint32_t off) {
        if (c < cost[at]) {
            cost[at] = c;
            length[at] = len;
            offset[at] = off;
        }
    }
};

}  // namespace

int32_t encodeOptimal(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                      uint32_t *head, unsigned headBits, unsigned recentBits, uint32_t *chain,
                      uint32_t *plan) {
    Chains chains(src, n, head, chain, head + (1u << headBits), headBits, recentBits);
    const uint32_t nice = cfg.nice;
    const uint32_t slots = kOptimalChunk + nice + 2;
    Plan pl(plan, slots);
    Match found[kMaxCandidates];

    uint32_t p = 1;
    while (p < n) {
        // Plan from p. Matches may start only in the chunk; the plan ends
        // at the farthest position reached.
        const uint32_t chunkEnd = n - p < kOptimalChunk ? n : p + kOptimalChunk;
        // No token reaches past the input's end: a short input clears little.
        const uint32_t used = n - p < slots ? n - p + 1 : slots;
        for (uint32_t j = 0; j < used; ++j) pl.cost[j] = kUnreached;
        pl.cost[0] = 0;
        uint32_t reach = p;  // farthest position with a cost
        Match forced{0, 0};  // a match of `nice` bytes or more, at `reach`
        uint32_t i = p;
        for (; i < reach || i < chunkEnd; ++i) {
            if (i >= n) break;
            const uint32_t j = i - p;
            const uint32_t here = pl.cost[j];
            pl.relax(j + 1, here + kLiteralBits, 1, 0);
            if (i >= chunkEnd) continue;  // only literals past the chunk
            if (i + 1 > reach) reach = i + 1;

            chains.insertUpTo(i);
            uint32_t count = 0;
            chains.walk(i, cfg.depth, nice, [&](uint32_t len, uint32_t off) {
                if (count < kMaxCandidates) found[count++] = {len, off};
            });
            if (count != 0 && found[count - 1].length >= nice) {
                forced = found[count - 1];
                break;
            }
            uint32_t shorter = 2;
            for (uint32_t c = 0; c < count; ++c) {
                const uint32_t off = found[c].offset;
                const uint32_t base = here + 1 + offsetBits(i, off);
                for (uint32_t len = shorter + 1; len <= found[c].length; ++len)
                    pl.relax(j + len, base + lengthBits(len), len, off);
                shorter = found[c].length;
            }
            if (count != 0 && i + shorter > reach) reach = i + shorter;
        }

        // The path back from its end, then the tokens in order.
        uint32_t end = forced.length ? i : reach;
        uint32_t tokens = 0;
        if (forced.length) {
            pl.tokenLength[tokens] = forced.length;
            pl.tokenOffset[tokens++] = forced.offset;
        }
        for (uint32_t j = end - p; j != 0; j -= pl.length[j]) {
            pl.tokenLength[tokens] = pl.length[j];
            pl.tokenOffset[tokens++] = pl.offset[j];
        }
        uint32_t q = p;
        bool rewound = false;
        while (tokens != 0) {
            --tokens;
            const uint32_t len = pl.tokenLength[tokens];
            const Put r = len == 1 ? out.literal(q) : out.match(q, len, pl.tokenOffset[tokens]);
            if (r == Put::Full) return StatusOutputFull;
            if (r == Put::Rewound) {
                // The rest of the plan is given up: plan again from there.
                p = out.resume();
                rewound = true;
                break;
            }
            q += len;
        }
        if (!rewound) p = q;
    }
    return StatusOk;
}

}  // namespace kovra::levels
