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
// Insertions over which the chains must stay short before the index is
// turned off.
constexpr uint64_t kLeastCheapInsertions = 16384;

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
    if (!indexOn_ && wantIndex_ && p >= tablesClearFrom_ &&
        (p >= retryAt_ || walkedWhileOff_ >= kWalkWorthARebuild))
        tryIndex(p);
    const uint32_t h = chains_.hashAt(p);
    uint64_t visited = 0;
    if (!indexOn_) {
        // Counting costs the walk a sixth of its speed, so one walk in about
        // kSampleEvery is counted for all of them.
        if (!counted) return chains_.walk<false>(p, chains_.head()[h], p, Match{1, 0}, visited);
        const Match m = chains_.walk<true>(p, chains_.head()[h], p, Match{1, 0}, visited);
        walked_ += visited * kSampleEvery;
        walkedWhileOff_ += visited * kSampleEvery;
        stats_.plainCandidates += visited * kSampleEvery;
        return m;
    }

    ++stats_.indexedSearches;
    const int32_t exit = index_.exitOf(h);
    if (exit < 0) {
        // No position of this hash is indexed: the walk starts outside.
        const Match m = chains_.walk<true>(p, chains_.head()[h], p, Match{1, 0}, visited);
        walked_ += visited;
        stats_.tailCandidates += visited;
        return m;
    }
    // What the plain walk would have visited among the indexed positions,
    // for the switch.
    walked_ += index_.walkLength(h);
    const uint32_t windowStart = p >= kWindow ? p - kWindow : 0;
    const MatchIndex::Result indexed =
        index_.search(p, std::min(len_ - p, kMaxMatch), std::max(exit, int32_t(windowStart)));
    if (indexed.final || uint32_t(exit) < windowStart) return indexed.best;
    // The walk goes on from the exit's link slot, which may hold another
    // position's link.
    const Match m = walkPastIndex(p, h, uint32_t(exit), indexed.best, visited);
    walked_ += visited;
    if (visited) ++stats_.tailWalks;
    stats_.tailCandidates += visited;
    return m;
}

// The walk goes on from the exit's link slot, which may hold another
// position's link and lead into the indexed chain of another hash. There it
// would visit every indexed position of that hash down to that hash's exit,
// none of which can match, so it goes on from that exit at once.
Match IndexedFinder::walkPastIndex(uint32_t p, uint32_t h, uint32_t exit, Match best,
                                   uint64_t &visited) const {
    const uint32_t windowStart = p >= kWindow ? p - kWindow : 0;
    auto pastOtherChains = [&](uint32_t cand, uint32_t &prev, int32_t &x) {
        if (!index_.ownsSlot(cand)) return false;
        const uint32_t other = chains_.hashAt(cand);
        const int32_t otherExit = index_.exitOf(other);
        if (other == h || otherExit >= int32_t(cand)) return false;
        if (uint32_t(otherExit) < windowStart) {
            // The walk leaves the window on the way: it ends.
            prev = windowStart;
            x = -1;
        } else {
            prev = uint32_t(otherExit);
            x = chains_.link()[prev % kHashSize];
        }
        return true;
    };
    return chains_.walk<true>(p, chains_.link()[exit % kHashSize], exit, best, visited,
                              pastOtherChains);
}

void IndexedFinder::endBlock(uint32_t p) {
    if (mode_ == SearchMode::Adaptive) {
        if (!wantIndex_ && walked_ > kIndexOnRatio * inserted_ && len_ - p >= kLeastInputForIndex) {
            wantIndex_ = true;
            cheapInserted_ = 0;
        } else if (wantIndex_ && walked_ < kIndexOffRatio * inserted_) {
            // Turned off, the index is rebuilt at a cost when chains grow
            // long again, and it forgets what lay below its 32,768 positions.
            // So it stays on until the chains have been short over enough
            // insertions to pay for that, not across a run or a long match
            // between long chains.
            cheapInserted_ += inserted_;
            if (cheapInserted_ >= kLeastCheapInsertions) {
                wantIndex_ = false;
                indexOn_ = false;
            }
        } else {
            cheapInserted_ = 0;
        }
    }
    walked_ = 0;
    inserted_ = 0;
    blockEnd_ = p + kBlock;
    plainUntil_ = wantIndex_ ? 0 : blockEnd_;
}

void IndexedFinder::tryIndex(uint32_t p) {
    index_.rebuild(p, chains_.head(), chains_.link());
    indexOn_ = true;
    ++stats_.rebuilds;
}

}  // namespace kovra
