// The match finder: hash chains over the last 279,615 input positions, a
// shortcut for runs of one byte value, and, given the memory, an index that
// answers long chain walks without visiting every candidate.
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

// How the search runs. Adaptive turns the index on where chains are long;
// the other two fix the choice, so tests can hold either path to the plain
// walk's results.
enum class SearchMode { Plain, Adaptive, Accelerated };

// What the searches did, for tests that must know each path ran.
struct SearchStats {
    uint64_t indexedSearches = 0;  // answered with the index
    uint32_t rebuilds = 0;         // index built from the chain tables
    uint32_t refusedRebuilds = 0;  // chains not in the shape the index needs
};

class MatchFinder {
public:
    // head and link each hold kHashSize entries, already set to -1. index is
    // null for the plain walk alone.
    MatchFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link,
                const IndexTables *index, SearchMode mode);

    // Best match at p (1 <= p < len): the run shortcut when the five bytes
    // p-1 .. p+3 are equal, otherwise the chain walk or its indexed answer.
    Match find(uint32_t p) {
        if (len_ - p >= 4 && load32le(src_ + p) == load32le(src_ + p - 1)) return runAt(p);
        if (mode_ == SearchMode::Plain) return walk(p, head_[hashAt(p)], p, Match{1, 0});
        return findAdaptive(p);
    }

    void insert(uint32_t q) {
        const uint32_t h = hashAt(q);
        link_[q % kHashSize] = head_[h];
        head_[h] = int32_t(q);
        if (mode_ != SearchMode::Plain) noteInsert(q, h);
    }

    // The first position only becomes a chain head; it has no link.
    void insertFirst() { head_[hashAt(0)] = 0; }

    // The writer replaced output by a stored run and the search goes back to
    // `resume`. Positions inserted at or past it stay in the tables.
    void storedRun(uint32_t resume) {
        if (indexOn_ && resume <= lastInserted_) indexOn_ = false;
    }

    uint32_t hashAt(uint32_t q) const { return kovra::hashAt(src_, len_, q); }

    const SearchStats &stats() const { return stats_; }

private:
    uint32_t byteAt(uint64_t i) const { return i < len_ ? src_[i] : 0; }
    Match runAt(uint32_t p) const;
    // The plain chain walk from candidate x on, below `prev`, improving on
    // `best`; adds the candidates it visits to walked_.
    Match walk(uint32_t p, int32_t x, uint32_t prev, Match best);
    Match findAdaptive(uint32_t p);
    void noteInsert(uint32_t q, uint32_t h);
    void endBlock(uint32_t p);
    void tryIndex(uint32_t p);

    const uint8_t *src_;
    uint32_t len_;
    int32_t *head_;
    int32_t *link_;
    MatchIndex index_;
    SearchMode mode_;

    bool wantIndex_ = false;  // the chains are long enough to pay for it
    bool indexOn_ = false;    // the index mirrors the chains
    uint32_t retryAt_ = 0;    // no rebuild is tried before this position
    int64_t lastInserted_ = -1;
    // Work in the current block of positions: candidates the plain walk
    // visits (or would) and positions inserted.
    uint64_t walked_ = 0;
    uint64_t inserted_ = 0;
    uint32_t blockEnd_ = 0;
    SearchStats stats_;
};

}  // namespace kovra
