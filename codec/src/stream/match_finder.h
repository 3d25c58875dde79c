// The match finders: hash chains over the last 279,615 input positions with a
// shortcut for runs of one byte value, and, given the memory, the same search
// with an index that answers long chain walks without visiting every
// candidate.
#pragma once

#include <cstdint>

#include "items.h"
#include "match.h"
#include "match_index.h"
#include "position_hash.h"

namespace kovra {

// How far back a match may start, one less than the longest offset a code
// can carry.
inline constexpr uint32_t kWindow = 279615;

// The plain search: the run shortcut, else the chain walk.
class ChainFinder {
public:
    // head and link each hold kHashSize entries, already set to -1.
    ChainFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link)
        : src_(src),
          len_(len),
          head_(head),
          link_(link) {}

    // Best match at p (1 <= p < len): the run shortcut when the five bytes
    // p-1 .. p+3 are equal, otherwise the chain walk.
    Match find(uint32_t p) const {
        if (isRun(p)) return runAt(p);
        uint64_t visited;
        return walk<false>(p, head_[hashAt(p)], p, Match{1, 0}, visited);
    }

    // Inserts the positions q, q + 1, ..., q + count - 1.
    void insert(uint32_t q, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) insertOne(q + i, hashAt(q + i));
    }
    void insertOne(uint32_t q, uint32_t h) {
        link_[q % kHashSize] = head_[h];
        head_[h] = int32_t(q);
    }

    // The first position only becomes a chain head; it has no link.
    void insertFirst() { head_[hashAt(0)] = 0; }

    // The writer replaced output by a stored run; the tables keep what was
    // inserted, and the walk copes with it.
    void storedRun(uint32_t, uint32_t) {}

    uint32_t hashAt(uint32_t q) const { return kovra::hashAt(src_, len_, q); }
    bool isRun(uint32_t p) const {
        return len_ - p >= 4 && load32le(src_ + p) == load32le(src_ + p - 1);
    }
    Match runAt(uint32_t p) const;

    // The chain walk from candidate x on, below `prev`, improving on `best`;
    // with kCount it stores the number of candidates visited.
    // Inlined where it is called, so that the walk from the head is compiled
    // for its fixed start.
    template <bool kCount>
    [[gnu::always_inline]] inline Match walk(uint32_t p, int32_t x, uint32_t prev, Match best,
                                             uint64_t &visited) const;

    const int32_t *head() const { return head_; }
    const int32_t *link() const { return link_; }

private:
    uint32_t byteAt(uint64_t i) const { return i < len_ ? src_[i] : 0; }

    const uint8_t *src_;
    uint32_t len_;
    int32_t *head_;
    int32_t *link_;
};

// How the search runs. Plain never uses the index; Adaptive turns it on
// where chains are long; Accelerated keeps it on wherever it can be, so that
// tests can hold it to the plain walk's results on every input.
enum class SearchMode { Plain, Adaptive, Accelerated };

// What the searches did, for tests that must know each path ran.
struct SearchStats {
    uint64_t indexedSearches = 0;  // answered with the index
    uint32_t rebuilds = 0;         // index built from the chain tables
    uint32_t refusedRebuilds = 0;  // chains not in the shape the index needs
};

// The plain search's results, found with the index where it pays.
class IndexedFinder {
public:
    IndexedFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link,
                  const IndexTables &index, SearchMode mode);

    Match find(uint32_t p) {
        // Most searches with the index off and not wanted are plain walks
        // that nobody counts.
        const bool counted = p % kSampleEvery == 0;
        if (p < plainUntil_ && !counted) return chains_.find(p);
        if (chains_.isRun(p)) return chains_.runAt(p);
        return search(p, counted);
    }

    void insert(uint32_t q, uint32_t count) {
        if (indexOn_) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t h = chains_.hashAt(q + i);
                chains_.insertOne(q + i, h);
                index_.add(q + i, h);
            }
        } else {
            chains_.insert(q, count);
        }
        inserted_ += count;
    }

    void insertFirst() { chains_.insertFirst(); }

    // The search goes back from `givenUp` to `resume` after a stored run.
    // Positions inserted at or past `resume` stay in the tables, where the
    // index cannot follow them, until the search has passed every inserted
    // position, all of which lie below `givenUp`. Stored runs come where the
    // input does not compress and tend to follow one another, so the index
    // is not rebuilt until kRebuildGap positions have passed without one.
    void storedRun(uint32_t resume, uint32_t givenUp) {
        if (resume == givenUp) return;
        indexOn_ = false;
        if (givenUp > tablesClearFrom_) tablesClearFrom_ = givenUp;
        retryAt_ = givenUp + kRebuildGap;
    }

    const SearchStats &stats() const { return stats_; }

private:
    Match search(uint32_t p, bool counted);
    void endBlock(uint32_t p);
    void tryIndex(uint32_t p);

    ChainFinder chains_;
    MatchIndex index_;
    uint32_t len_;
    SearchMode mode_;

    bool wantIndex_;                // the chains are long enough to pay for it
    bool indexOn_ = false;          // the index mirrors the chains
    uint32_t retryAt_ = 0;          // no rebuild is tried before this position
    uint32_t tablesClearFrom_ = 0;  // no table entry lies at or past a search from here
    // Work in the current block of positions: candidates the plain walk
    // visits (or would) and positions inserted.
    uint64_t walked_ = 0;
    uint64_t inserted_ = 0;
    uint32_t blockEnd_ = 0;
    // A rebuild costs about as much as searching this many positions of
    // input that does not compress.
    static constexpr uint32_t kRebuildGap = 16384;
    // With the index off, only walks at positions that are multiples of this
    // are counted, for all: counting slows the walk.
    static constexpr uint32_t kSampleEvery = 16;
    uint32_t plainUntil_ = 0;  // the end of the block while the index is not wanted
    SearchStats stats_;
};

template <bool kCount>
inline Match ChainFinder::walk(uint32_t p, int32_t x, uint32_t prev, Match best,
                               uint64_t &visited) const {
    const uint32_t windowStart = p >= kWindow ? p - kWindow : 0;
    const uint32_t limit = len_ - p < kMaxMatch ? len_ - p : kMaxMatch;
    // The quick check compares the two bytes c and c + 1 places on: before
    // any match is taken those after the hashed one, later the last byte of
    // the best match and the one after it, both of which a longer candidate
    // must share. It only filters, so it may start from any best match.
    uint32_t c = best.length < 3 ? 1 : best.length - 1;
    // Near the end the checked bytes may lie past the input and count as 0.
    const bool nearEnd = p + 2 >= len_;
    uint32_t target = nearEnd ? byteAt(p + 1) | byteAt(p + 2) << 8 : load16le(src_ + p + c);
    uint64_t count = 0;
    // Candidates come in strictly falling position within the window; any
    // other value (-1, or an entry left by output that a stored run
    // discarded) ends the walk. Unsigned, so both tests are one compare.
    while (uint32_t(x) - windowStart < prev - windowStart) {
        const uint32_t cand = uint32_t(x);
        prev = cand;
        x = link_[cand % kHashSize];
        if (kCount) ++count;
        const uint32_t seen =
            nearEnd ? byteAt(cand + c) | byteAt(cand + c + 1) << 8 : load16le(src_ + cand + c);
        if (seen != target) continue;
        const uint32_t len = commonLength(src_ + cand, src_ + p, limit);
        if (!replaces(best, len, p - cand, p)) continue;
        best = {len, p - cand};
        // Nothing can be longer than the rest of the input.
        if (len >= limit) break;
        c = len - 1;
        // p + c + 1 = p + len < len_ here, so the bytes lie in the input.
        target = load16le(src_ + p + c);
    }
    if (kCount) visited = count;
    return best;
}

}  // namespace kovra
