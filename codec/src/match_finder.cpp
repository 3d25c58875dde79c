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

MatchFinder::MatchFinder(const uint8_t *src, uint32_t len, int32_t *head, int32_t *link,
                         const IndexTables *index, SearchMode mode)
    : src_(src), len_(len), head_(head), link_(link), index_(src, len, index),
      mode_(index ? mode : SearchMode::Plain), wantIndex_(mode_ == SearchMode::Accelerated) {}

Match MatchFinder::runAt(uint32_t p) const {
    const uint32_t limit = std::min(len_ - p - 4, kMaxMatch - 4);
    const uint8_t v = src_[p];
    uint32_t n = 0;
    while (n < limit && src_[p + 4 + n] == v) ++n;
    return {4 + n, 1};
}

Match MatchFinder::walk(uint32_t p, int32_t x, uint32_t prev, Match best) {
    const uint32_t windowStart = p >= kWindow ? p - kWindow : 0;
    const uint32_t limit = std::min(len_ - p, kMaxMatch);
    // The quick check compares the two bytes c and c + 1 places on: before
    // any match is taken those after the hashed one, later the last byte of
    // the best match and the one after it, both of which a longer candidate
    // must share. It only filters, so it may start from any best match.
    uint32_t c = best.length < 3 ? 1 : best.length - 1;
    // Near the end the checked bytes may lie past the input and count as 0.
    const bool nearEnd = p + 2 >= len_;
    uint32_t target = nearEnd ? byteAt(p + 1) | byteAt(p + 2) << 8 : load16le(src_ + p + c);
    uint64_t visited = 0;
    // Candidates come in strictly falling position within the window; any
    // other value (-1, or an entry left by output that a stored run
    // discarded) ends the walk. Unsigned, so both tests are one compare.
    while (uint32_t(x) - windowStart < prev - windowStart) {
        const uint32_t cand = uint32_t(x);
        prev = cand;
        x = link_[cand % kHashSize];
        ++visited;
        const uint32_t seen = nearEnd ? byteAt(cand + c) | byteAt(cand + c + 1) << 8
                                      : load16le(src_ + cand + c);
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
    walked_ += visited;
    return best;
}

Match MatchFinder::findAdaptive(uint32_t p) {
    if (p >= blockEnd_) endBlock(p);
    if (!indexOn_ && wantIndex_ && p >= retryAt_ && int64_t(p) > lastInserted_) tryIndex(p);
    const uint32_t h = hashAt(p);
    if (!indexOn_) return walk(p, head_[h], p, Match{1, 0});

    ++stats_.indexedSearches;
    index_.startSearch(p);
    // What the plain walk would have visited in the span, for the switch.
    walked_ += index_.chainLength(h);
    const MatchIndex::Result span = index_.searchSpan(p, std::min(len_ - p, kMaxMatch));
    if (span.final || p <= kRecentSpan) return span.best;
    return walk(p, index_.delayedHead(h), p - kRecentSpan, span.best);
}

void MatchFinder::noteInsert(uint32_t q, uint32_t h) {
    ++inserted_;
    if (int64_t(q) > lastInserted_) lastInserted_ = q;
    if (indexOn_) index_.add(q, h);
}

void MatchFinder::endBlock(uint32_t p) {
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
}

void MatchFinder::tryIndex(uint32_t p) {
    if (index_.rebuild(p, head_, link_)) {
        indexOn_ = true;
        ++stats_.rebuilds;
    } else {
        ++stats_.refusedRebuilds;
        retryAt_ = blockEnd_;
    }
}

}  // namespace kovra
