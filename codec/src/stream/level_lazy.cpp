// The middle levels: bounded hash-chain searches over the whole window, the
// match that saves the most bits against literals, and lazy matching: before
// a match is taken, the next one or two positions are searched, and when a
// match there saves clearly more, a literal is written instead.
#include "level_chains.h"

namespace kovra::levels {
namespace {

struct Choice {
    uint32_t length = 0;  // < 3: none
    uint32_t offset = 0;
    int32_t gain = 0;
};

Choice bestAt(const Chains &chains, uint32_t p, const LevelConfig &cfg) {
    Choice best;
    chains.walk(p, cfg.depth, cfg.nice, [&](uint32_t len, uint32_t off) {
        const int32_t gain = matchGain(p, off, len);
        if (gain > best.gain) best = {len, off, gain};
    });
    return best;
}

}  // namespace

int32_t encodeLazy(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                   uint32_t *head, unsigned headBits, unsigned recentBits, uint32_t *chain) {
    Chains chains(src, n, head, chain, head + (1u << headBits), headBits, recentBits);
    uint32_t p = 1;
    Choice here;
    bool known = false;  // `here` holds the search at p
    while (p < n) {
        if (!known) {
            chains.insertUpTo(p);
            here = bestAt(chains, p, cfg);
        }
        known = false;
        // A later start wins when it saves more than the literal it costs
        // and a margin, so that near-equal choices keep the earlier match.
        if (here.length >= 3 && here.length < cfg.nice) {
            for (uint32_t k = 1; k <= cfg.lookahead && p + k < n; ++k) {
                chains.insertUpTo(p + k);
                const Choice next = bestAt(chains, p + k, cfg);
                if (next.gain <= here.gain + int32_t(k) * 2) continue;
                // Literals up to the better start; then it is searched again
                // from there, as `here`.
                for (uint32_t q = 0; q < k; ++q) {
                    const Put r = out.literal(p);
                    if (r == Put::Full) return StatusOutputFull;
                    if (r == Put::Rewound) {
                        p = out.resume();
                        goto next_position;
                    }
                    ++p;
                }
                here = next;
                k = 0;  // look ahead again from the new start
                if (here.length >= cfg.nice) break;
            }
        }
        {
            const bool isMatch = here.length >= 3;
            const Put r = isMatch ? out.match(p, here.length, here.offset) : out.literal(p);
            if (r == Put::Full) return StatusOutputFull;
            if (r == Put::Rewound) {
                p = out.resume();
                continue;
            }
            p += isMatch ? here.length : 1;
        }
    next_position:;
    }
    return StatusOk;
}

}  // namespace kovra::levels
