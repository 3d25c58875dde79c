#include "match_finder.h"

#include <algorithm>

namespace kovra {
namespace {

// The adaptive switch looks at blocks of this many input positions.
constexpr uint32_t kBlock = 4096;
// Candidates walked per position inserted above which the index pays for its
// upkeep, and below which it no longer does; the gap keeps the switch from
// flapping.
constexpr uint64_t kIndexOnRatio = 24;
constexpr uint64_t kIndexOffRatio = 8;
// Building the index costs about as much as this much input at its pace.
constexpr uint32_t kLeastInputForIndex = 16384;

}  // namespace

Match ChainFinder::runAt(uint32_t p) const {
    const uint32_t limit = std::min(len_ - p - 4, kMaxMatch - 4);
    const uint8_t v = src_[p];
    uint32_t n = 0;
    while (n < limit && src_[p + 4 + n] == v) ++n;
    return {4 + n, 1};
}

IndexedFinder::IndexedFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link,
                             const IndexTables &index, SearchMode mode)
    : chains_(src, len, head, link),
      index_(src, len, &index),
      len_(len),
      mode_(mode),
      wantIndex_(mode == SearchMode::Accelerated) {}

Match IndexedFinder::search(uint32_t p, bool counted) {
    if (p >= blockEnd_) endBlock(p);
    if (!indexOn_ && wantIndex_ && p >= retryAt_ && p >= tablesClearFrom_) tryIndex(p);
    const uint32_t h = chains_.hashAt(p);
    uint64_t visited = 0;
    if (!indexOn_) {
        // Counting costs the walk a sixth of its speed, so one walk in about
        // kSampleEvery is counted for all of them.
        if (!counted) return chains_.walk<false>(p, chains_.head()[h], p, Match{1, 0}, visited);
        const Match m = chains_.walk<true>(p, chains_.head()[h], p, Match{1, 0}, visited);
        walked_ += visited * kSampleEvery;
        return m;
    }

    ++stats_.indexedSearches;
    index_.startSearch(p);
    // What the plain walk would have visited in the span, for the switch.
    walked_ += index_.chainLength(h);
    const MatchIndex::Result span = index_.searchSpan(p, std::min(len_ - p, kMaxMatch));
    if (span.final || p <= kRecentSpan) return span.best;
    const Match m =
        chains_.walk<true>(p, index_.delayedHead(h), p - kRecentSpan, span.best, visited);
    walked_ += visited;
    return m;
}

void IndexedFinder::endBlock(uint32_t p) {
    if (mode_ == SearchMode::Adaptive) {
        if (!wantIndex_ && walked_ > kIndexOnRatio * inserted_ && len_ - p >= kLeastInputForIndex) {
            wantIndex_ = true;
        } else if (wantIndex_ && walked_ < kIndexOffRatio * inserted_) {
            wantIndex_ = false;
            indexOn_ = false;
        }
    }
    walked_ = 0;
    inserted_ = 0;
    blockEnd_ = p + kBlock;
    plainUntil_ = wantIndex_ ? 0 : blockEnd_;
}

void IndexedFinder::tryIndex(uint32_t p) {
    if (index_.rebuild(p, chains_.head(), chains_.link())) {
        indexOn_ = true;
        ++stats_.rebuilds;
    } else {
        ++stats_.refusedRebuilds;
        retryAt_ = blockEnd_;
    }
}

}  // namespace kovra
