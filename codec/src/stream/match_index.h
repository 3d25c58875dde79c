// An index for long hash chains. Within the last 32,768 positions before a
// search every link is still the one written when its position was inserted,
// so there the chain walk visits exactly the inserted positions with the
// searched hash, newest first. The index keeps those positions on chains of
// exact 3-, 4- and 8-byte prefixes, so the search can ask directly for the
// newest position that agrees on k bytes instead of visiting every candidate,
// and per hash it keeps where the walk goes on below that span (the delayed
// head), from which the real chain is walked as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match.h"
#include "position_hash.h"

namespace kovra {

// Positions before a search whose links are still as inserted.
inline constexpr uint32_t kRecentSpan = kHashSize;
// Prefix lengths with chains of their own: 3, 4 and 8 bytes.
inline constexpr unsigned kKeyCount = 3;

// The index's tables, laid out in caller memory after the chain tables.
struct IndexTables {
    int32_t *delayedHead;   // per hash: the walk's first position below the span, or -1
    int32_t *keyHead;       // kKeyCount x kHashSize newest positions, or -1
    uint64_t *indexed;      // bit per position mod kHashSize: on a chain in the span
    uint16_t *chainLength;  // per hash: positions the walk visits in the span
    uint16_t *keyLink;      // kKeyCount x kHashSize backward distances, 0 for none

    static constexpr size_t kBytes =
        kHashSize * (4 + 4 * kKeyCount + 2 + 2 * kKeyCount) + kHashSize / 8;

    // memory: kBytes, aligned to 8.
    static IndexTables layOut(void *memory);
};

// Hash of the three bytes at q of an input of len bytes; bytes past the end
// count as 0, so the result never depends on memory beyond the input.
inline uint32_t hashAt(const uint8_t *src, uint32_t len, uint32_t q) {
    if (q + 3 <= len) return positionHash(src[q], src[q + 1], src[q + 2]);
    auto byteAt = [&](uint64_t i) -> uint32_t { return i < len ? src[i] : 0; };
    return positionHash(byteAt(q), byteAt(q + 1), byteAt(q + 2));
}

class MatchIndex {
public:
    MatchIndex(const uint8_t *src, uint32_t len, const IndexTables *tables)
        : src_(src),
          len_(len),
          t_(tables ? *tables : IndexTables{}) {}

    // Builds the index for a search at p from the chain tables, which must
    // hold no position at or past p. False when some chain in the span is
    // not a strictly falling run of positions with its own hash, as happens
    // near a stored run's re-encoded input; the index is then unusable.
    bool rebuild(uint32_t p, const int32_t *head, const int32_t *link);

    // Position q, with hash h, was inserted in the chain tables; q lies past
    // every indexed position.
    void add(uint32_t q, uint32_t h) {
        leaveSpanThrough(int64_t(q) - kRecentSpan);
        t_.indexed[(q % kHashSize) / 64] |= uint64_t(1) << (q % 64);
        ++t_.chainLength[h];
        if (q + 3 <= len_) addKey(0, q);
        if (q + 4 <= len_) addKey(1, q);
        if (q + 8 <= len_) addKey(2, q);
    }

    // Prepares a search at p: positions before p - kRecentSpan leave the span.
    void startSearch(uint32_t p) { leaveSpanThrough(int64_t(p) - kRecentSpan - 1); }

    uint32_t chainLength(uint32_t h) const { return t_.chainLength[h]; }
    int32_t delayedHead(uint32_t h) const { return t_.delayedHead[h]; }

    struct Result {
        Match best;
        bool final;  // nothing below the span can change it
    };
    // What the chain walk at p finds among the positions in the span, with
    // at most `limit` bytes compared (limit <= len - p).
    Result searchSpan(uint32_t p, uint32_t limit) const;

private:
    uint32_t keyOf(unsigned key, uint32_t q) const;
    void addKey(unsigned key, uint32_t q);
    void leaveSpanThrough(int64_t last);
    bool isIndexed(uint32_t q) const { return (t_.indexed[(q % kHashSize) / 64] >> (q % 64)) & 1; }

    const uint8_t *src_;
    uint32_t len_;
    IndexTables t_;
    uint32_t inSpanFrom_ = 0;  // positions below this have left the span
};

}  // namespace kovra
