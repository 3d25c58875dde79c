// The fast levels: one hash of four bytes per position into a small table of
// recent positions (one or a few per entry), the first usable match taken at
// once, and a step that grows while nothing matches, so incompressible data
// is crossed quickly. Matches are compared eight bytes at a time and
// extended backwards over the literals before them.
#include <cstring>

#include "level_common.h"
#include "match.h"

namespace kovra::levels {
namespace {

struct Found {
    uint32_t length = 0;
    uint32_t from = 0;
};

// The longest match among the bucket's entries, then p enters the bucket as
// its newest entry.
template <unsigned Ways>
inline Found probe(uint32_t *bucket, const uint8_t *src, uint32_t p, uint32_t limit) {
    Found best;
    const uint32_t word = load32le(src + p);
    for (unsigned w = 0; w < Ways; ++w) {
        const uint32_t x = bucket[w];
        // Entries past p are left over from before a stored run.
        if (x >= p || p - x > kWindow || load32le(src + x) != word) continue;
        const uint32_t len = 4 + commonLength(src + x + 4, src + p + 4, limit - 4);
        if (len > best.length) best = {len, x};
        if (Ways == 1) break;
    }
    if constexpr (Ways > 1) std::memmove(bucket + 1, bucket, (Ways - 1) * sizeof(uint32_t));
    bucket[0] = p;
    return best;
}

template <unsigned Ways>
int32_t run(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
            uint32_t *table) {
    const unsigned bits = cfg.hashBits;
    // Positions searched leave 8 bytes after them, for the wide compares.
    const uint32_t searchEnd = n > 8 ? n - 8 : 0;
    uint32_t p = 1;
    uint32_t pending = 1;  // first position not yet written as a token
    uint32_t misses = 0;
    while (p < searchEnd) {
        uint32_t *bucket = table + Ways * hash4(load32le(src + p), bits);
        const uint32_t limit = n - p < kMaxMatch ? n - p : kMaxMatch;
        Found m = probe<Ways>(bucket, src, p, limit);
        if (m.length == 0) {
            ++misses;
            p += 1 + (misses >> cfg.skipShift);
            continue;
        }
        misses = 0;
        // Extend backwards over the bytes not written yet.
        while (p > pending && m.from > 0 && src[p - 1] == src[m.from - 1] && m.length < kMaxMatch) {
            --p;
            --m.from;
            ++m.length;
        }
        Put r = out.literals(pending, p);
        if (r == Put::GoOn) r = out.match(p, m.length, p - m.from);
        if (r == Put::Full) return StatusOutputFull;
        if (r == Put::Rewound) {
            p = pending = out.resume();
            continue;
        }
        p += m.length;
        pending = p;
        // A position near the match's end, so that a repeat of what ends
        // the match and follows it can be found.
        if (p - 2 < searchEnd) {
            table[Ways * hash4(load32le(src + p - 2), bits)] = p - 2;
        }
    }
    while (pending < n) {
        const Put r = out.literals(pending, n);
        if (r == Put::Full) return StatusOutputFull;
        pending = r == Put::Rewound ? out.resume() : n;
    }
    return StatusOk;
}

}  // namespace

int32_t encodeGreedy(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg,
                     uint32_t *table) {
    switch (cfg.ways) {
    case 1: return run<1>(out, src, n, cfg, table);
    case 2: return run<2>(out, src, n, cfg, table);
    default: return run<4>(out, src, n, cfg, table);
    }
}

}  // namespace kovra::levels
