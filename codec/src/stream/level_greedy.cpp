// The levels over tables of recent positions (1 to 4). A short table is
// hashed on the first few bytes at a position (4 or 5), a long one on eight;
// the long one is probed first, since its matches are long and often far
// back, where the format's wide offset codes pay off only for long matches.
// Level 1 has the short table alone. A search costs one probe per table (two
// per table at level 4, whose entries keep two positions), whatever the
// input. The greedy levels search two positions at a time, so that their
// table loads overlap, and take the first match; the step grows with the
// distance since the last match, so data that does not compress is crossed
// quickly. The lazy levels also search the position after a match and keep
// the choice that saves more bits by the format's exact token sizes, and
// enter positions inside their matches, so that a later repeat of a match's
// middle is found.
#include "level_common.h"
#include "match.h"

namespace kovra::levels {
namespace {

// The step through data without matches grows with the distance since the
// last one, to this many bytes more than one: a match past a long stretch of
// noise is still found a few bytes after it starts.
constexpr uint32_t kMaxStride = 32;

// Bits a match one position later must save beyond the one here to be
// taken instead: about half a literal, so that near-equal choices stay on
// the earlier, longer token.
constexpr int32_t kLazyMargin = 4;

// Bits a repeat from the near table must save against literals: a
// three-byte repeat pays this only with an offset code of 16 bits or less,
// so the table's repeats from far back stay literals.
constexpr int32_t kNearMinGain = 6;

inline uint32_t strideAfter(uint32_t unmatched, unsigned skipShift) {
    const uint32_t stride = unmatched >> skipShift;
    return stride < kMaxStride ? stride : kMaxStride;
}

struct Found {
    uint32_t length = 0;  // 0: none
    uint32_t from = 0;
};

// The short table hashes the first minMatch bytes (4 to 7), which a match
// from it shares.
inline uint32_t hashShort(uint64_t word, unsigned bits, unsigned drop) {
    return uint32_t(((word << drop) * 0xCF1BBCDCB7A56463ull) >> (64 - bits));
}
inline uint32_t hashLong(uint64_t word, unsigned bits) {
    return uint32_t((word * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Bits a match saves against literals, per the format's exact sizes.
inline int32_t gainOf(uint32_t p, const Found &m) { return matchGain(p, p - m.from, m.length); }

class DoubleHash {
public:
    DoubleHash(const uint8_t *src, uint32_t n, const FastTables &t, unsigned minMatch)
        : src_(src),
          n_(n),
          t_(t),
          minMatch_(minMatch),
          drop_(64 - 8 * minMatch) {}

    // The long table's match at p, else the short table's; then p enters
    // both. Needs 8 readable bytes at p.
    Found search(uint32_t p) const {
        const uint64_t word = load64le(src_ + p);
        uint32_t &longSlot = t_.longTable[hashLong(word, t_.longBits)];
        uint32_t &shortSlot = t_.shortTable[hashShort(word, t_.shortBits, drop_)];
        // The next search is most often at p + 1: its entries load meanwhile.
        const uint64_t next = load64le(src_ + p + 1);
        __builtin_prefetch(t_.longTable + hashLong(next, t_.longBits));
        __builtin_prefetch(t_.shortTable + hashShort(next, t_.shortBits, drop_));
        const uint32_t fromLong = longSlot, fromShort = shortSlot;
        longSlot = shortSlot = p;
        return better(p, word, fromLong, fromShort);
    }

    // searchPair with the short table alone (level 1): a match at p, else
    // at p + 1.
    Found searchPairShort(uint32_t p, uint32_t &at) const {
        const uint64_t w0 = load64le(src_ + p), w1 = load64le(src_ + p + 1);
        uint32_t &short0 = t_.shortTable[hashShort(w0, t_.shortBits, drop_)];
        uint32_t &short1 = t_.shortTable[hashShort(w1, t_.shortBits, drop_)];
        const uint32_t fromShort0 = short0, fromShort1 = short1;
        short0 = p;
        short1 = p + 1;
        // Both tests are made before either is branched on, and each as one
        // branch: which of them holds is hard to predict. Every entry lies
        // before the searches' end, so its prefix may be loaded.
        const bool match0 = usable(fromShort0, p) & sharesPrefix(fromShort0, w0);
        const bool match1 = usable(fromShort1, p + 1) & sharesPrefix(fromShort1, w1);
        at = p;
        if (match0) return extend(fromShort0, p, minMatch_);
        at = p + 1;
        if (match1) return extend(fromShort1, p + 1, minMatch_);
        return nearPair(p, w0, w1, at);
    }

    // search(p) and search(p + 1) with their table loads overlapping.
    // Needs 9 readable bytes at p.
    void searchTwo(uint32_t p, Found &here, Found &next) const {
        const TwoProbes t = probeTwo(p);
        here = better(p, t.w0, t.fromLong0, t.fromShort0);
        next = better(p + 1, t.w1, t.fromLong1, t.fromShort1);
    }

    // The middle levels: two candidates per table (buckets of two), the one
    // that saves the most bits taken. p enters both tables as the newer
    // entry of its buckets.
    Found searchBuckets(uint32_t p) const {
        const uint64_t word = load64le(src_ + p);
        uint32_t *const longBucket = t_.longTable + 2 * hashLong(word, t_.longBits - 1);
        uint32_t *const shortBucket = t_.shortTable + 2 * hashShort(word, t_.shortBits - 1, drop_);
        Found best;
        int32_t bestGain = 0;
        const auto consider = [&](uint32_t x, bool sharesStart, uint32_t known) {
            if (!usable(x, p) || !sharesStart) return;
            const Found m = extend(x, p, known);
            const int32_t gain = gainOf(p, m);
            if (gain > bestGain) best = m, bestGain = gain;
        };
        for (unsigned w = 0; w < 2; ++w) {
            const uint32_t x = longBucket[w];
            consider(x, load64le(src_ + x) == word, 8);
        }
        for (unsigned w = 0; w < 2; ++w) {
            const uint32_t x = shortBucket[w];
            if (x == longBucket[0] || x == longBucket[1]) continue;  // tried already
            consider(x, sharesPrefix(x, word), minMatch_);
        }
        longBucket[1] = longBucket[0];
        longBucket[0] = p;
        shortBucket[1] = shortBucket[0];
        shortBucket[0] = p;
        return best.length ? best : nearRepeat(p, word);
    }

    void enterBuckets(uint32_t p) const {
        const uint64_t word = load64le(src_ + p);
        uint32_t *const longBucket = t_.longTable + 2 * hashLong(word, t_.longBits - 1);
        uint32_t *const shortBucket = t_.shortTable + 2 * hashShort(word, t_.shortBits - 1, drop_);
        longBucket[1] = longBucket[0];
        longBucket[0] = p;
        shortBucket[1] = shortBucket[0];
        shortBucket[0] = p;
    }

    // Searches p and p + 1 together, so that their table loads overlap: a
    // long match at p, else a short one there unless a long one at p + 1 is
    // longer, else a match at p + 1. Needs 9 readable bytes at p.
    Found searchPair(uint32_t p, uint32_t &at) const {
        if (t_.longBits == 0) return searchPairShort(p, at);
        const auto [w0, w1, fromLong0, fromShort0, fromLong1, fromShort1] = probeTwo(p);
        // As in searchPairShort, the tests are made before they are branched on.
        const bool long0Matches = usable(fromLong0, p) & (load64le(src_ + fromLong0) == w0);
        const bool long1Matches = usable(fromLong1, p + 1) & (load64le(src_ + fromLong1) == w1);
        const bool short0Matches = usable(fromShort0, p) & sharesPrefix(fromShort0, w0);
        const bool short1Matches = usable(fromShort1, p + 1) & sharesPrefix(fromShort1, w1);
        at = p;
        if (long0Matches) return extend(fromLong0, p, 8);
        if (short0Matches) {
            const Found m = extend(fromShort0, p, minMatch_);
            if (m.length >= 8 || !long1Matches) return m;
            const Found next = extend(fromLong1, p + 1, 8);
            if (next.length <= m.length + 1) return m;
            at = p + 1;
            return next;
        }
        at = p + 1;
        if (long1Matches) return extend(fromLong1, p + 1, 8);
        if (short1Matches) return extend(fromShort1, p + 1, minMatch_);
        return nearPair(p, w0, w1, at);
    }

    // Positions inside a match taken, so that what ends it can be found again.
    void enter(uint32_t p) const {
        const uint64_t word = load64le(src_ + p);
        if (t_.longBits)         t_.longTable[hashLong(word, t_.longBits)] = p;
        t_.shortTable[hashShort(word, t_.shortBits, drop_)] = p;
    }

private:
    // The words at p and p + 1 and their entries in both tables, which then
    // hold p and p + 1: all four loads are issued before any is used.
    struct TwoProbes {
        uint64_t w0, w1;
        uint32_t fromLong0, fromShort0, fromLong1, fromShort1;
    };
    TwoProbes probeTwo(uint32_t p) const {
        const uint64_t w0 = load64le(src_ + p), w1 = load64le(src_ + p + 1);
        uint32_t &long0 = t_.longTable[hashLong(w0, t_.longBits)];
        uint32_t &short0 = t_.shortTable[hashShort(w0, t_.shortBits, drop_)];
        uint32_t &long1 = t_.longTable[hashLong(w1, t_.longBits)];
        uint32_t &short1 = t_.shortTable[hashShort(w1, t_.shortBits, drop_)];
        const TwoProbes found{w0, w1, long0, short0, long1, short1};
        long0 = short0 = p;
        long1 = short1 = p + 1;
        return found;
    }

    // The match from x at p, whose first `known` bytes agree.
    Found extend(uint32_t x, uint32_t p, uint32_t known) const {
        const uint32_t limit = n_ - p < kMaxMatch ? n_ - p : kMaxMatch;
        return {known + commonLength(src_ + x + known, src_ + p + known, limit - known), x};
    }

    // The long table's match at p, else the short table's, else the near
    // table's.
    Found better(uint32_t p, uint64_t word, uint32_t fromLong, uint32_t fromShort) const {
        const bool longMatches = usable(fromLong, p) & (load64le(src_ + fromLong) == word);
        const bool shortMatches = usable(fromShort, p) & sharesPrefix(fromShort, word);
        if (longMatches) return extend(fromLong, p, 8);
        if (shortMatches) return extend(fromShort, p, minMatch_);
        return nearRepeat(p, word);
    }

    // Where the prefix tables missed at p: a repeat of at least three bytes
    // from the near table, kept only when it saves kNearMinGain bits. These
    // are the short repeats at short offsets of numeric data (the high bytes
    // shared by neighbouring values of a column of small integers), whose
    // longer prefixes differ. Only such positions enter the near table, so
    // that text, whose searches mostly hit, pays little for it.
    Found nearRepeat(uint32_t p, uint64_t word) const {
        if (!t_.nearBits) return {};
        uint32_t &slot = t_.nearTable[hash3(uint32_t(word), t_.nearBits)];
        const uint32_t x = slot;
        slot = p;
        if (!usable(x, p) || ((load32le(src_ + x) ^ uint32_t(word)) & 0xFFFFFF) != 0) return {};
        const Found m = extend(x, p, 3);
        return gainOf(p, m) >= kNearMinGain ? m : Found{};
    }

    // The near table's repeat at p, else at p + 1 (at says which), for the
    // searches of two positions at once when both prefix tables missed.
    Found nearPair(uint32_t p, uint64_t w0, uint64_t w1, uint32_t &at) const {
        at = p;
        if (const Found m = nearRepeat(p, w0); m.length) return m;
        at = p + 1;
        return nearRepeat(p + 1, w1);
    }

    bool sharesPrefix(uint32_t x, uint64_t word) const { return ((load64le(src_ + x) ^ word) << drop_) == 0; }

    // Entries past p are left over from before a stored run; every table
    // starts as position 0, a candidate like any other.
    // One comparison, not two: x >= p wraps p - x - 1 past the window.
    static bool usable(uint32_t x, uint32_t p) { return p - x - 1 < kWindow; }

    const uint8_t *src_;
    uint32_t n_;
    FastTables t_;
    unsigned minMatch_;
    unsigned drop_;
};

template <bool Lazy, unsigned Ways>
int32_t run(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg, const FastTables &tables) {
    const DoubleHash finder(src, n, tables, cfg.minMatch);
    // Searches leave 16 bytes after them, for the wide loads at p and p + 1.
    const uint32_t searchEnd = n > 16 ? n - 16 : 0;
    uint32_t p = 1;
    uint32_t pending = 1;  // first position not yet written as a token
    while (p + 1 < searchEnd) {
        Found m;
        if constexpr (Lazy) {
            // A match one position later may save more, by the format's
            // exact token sizes; then the one after it is tried in turn.
            Found next;
            if constexpr (Ways == 2) {
                m = finder.searchBuckets(p);
                next = m.length ? finder.searchBuckets(p + 1) : Found{};
            } else {
                finder.searchTwo(p, m, next);
            }
            if (m.length == 0 && next.length == 0) {
                p += (Ways == 2 ? 1 : 2) + strideAfter(p - pending, cfg.skipShift);
                continue;
            }
            if (m.length < cfg.nice && next.length != 0 &&
                (m.length == 0 || gainOf(p + 1, next) > gainOf(p, m) + kLazyMargin)) {
                ++p;
                m = next;
                while (m.length < cfg.nice && p + 1 < searchEnd) {
                    next = Ways == 2 ? finder.searchBuckets(p + 1) : finder.search(p + 1);
                    if (next.length == 0 || gainOf(p + 1, next) <= gainOf(p, m) + kLazyMargin) break;
                    ++p;
                    m = next;
                }
            }
        } else {
            uint32_t at;
            m = finder.searchPair(p, at);
            if (m.length != 0) p = at;
        }
        if (m.length == 0) {  // neither p nor p + 1 starts a match
            p += 2 + strideAfter(p - pending, cfg.skipShift);
            continue;
        }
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
        const uint32_t start = p;
        p += m.length;
        pending = p;
        if (p < searchEnd) {
            // Positions inside the match enter the tables too, up to a
            // level's limit, so that later repeats of its middle are found.
            const uint32_t inside = p - 2 < start + 3 + cfg.enterInside ? p - 2 : start + 3 + cfg.enterInside;
            if constexpr (Ways == 2) {
                finder.enterBuckets(start + 2);
                for (uint32_t q = start + 3; q < inside; ++q) finder.enterBuckets(q);
                finder.enterBuckets(p - 2);
                finder.enterBuckets(p - 1);
            } else {
                finder.enter(start + 2);
                for (uint32_t q = start + 3; q < inside; ++q) finder.enter(q);
                if (Lazy) finder.enter(p - 2);
                finder.enter(p - 1);
            }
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
                     const FastTables &tables) {
    if (!cfg.lookahead) return run<false, 1>(out, src, n, cfg, tables);
    return cfg.ways == 2 ? run<true, 2>(out, src, n, cfg, tables) : run<true, 1>(out, src, n, cfg, tables);
}

}  // namespace kovra::levels
