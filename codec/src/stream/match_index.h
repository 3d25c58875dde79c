// An index for long hash chains. A position's link stays as written at its
// insertion until a later position with the same low 15 bits is inserted
// (the position then loses its slot). Inserted in rising order, the positions
// of one hash that still own their slots therefore form a chain of their own:
// the chain walk visits every one of them, newest first, down to the newest
// one that lost its slot (or the oldest one indexed), and only from there on
// follows links that other positions wrote. The index keeps every indexed
// position of the window on chains of exact 3-, 4- and 8-byte prefixes, so a
// search asks directly for the newest position that agrees on k bytes
// instead of visiting every candidate, and per hash it keeps where the walk
// leaves the indexed positions, from which the real chain is walked as
// before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match.h"
#include "position_hash.h"

namespace kovra {

// Prefix lengths with chains of their own: 3, 4 and 8 bytes.
inline constexpr unsigned kKeyCount = 3;
// Prefix links cover the whole window: a match starts at most 279,615
// positions back, and every inserted position lies before the search.
inline constexpr uint32_t kKeyRing = kWindow + 1;
static_assert(kKeyRing % 64 == 0, "positions and ring places share their bit in a word");

// The index's tables, laid out in caller memory after the chain tables.
struct IndexTables {
    int32_t *keyHead;    // kKeyCount x kHashSize newest positions, or -1
    int32_t *keyLink;    // kKeyCount x kKeyRing older positions, or -1
    int32_t *owner;      // per position mod kHashSize: the indexed position owning the link, or -1
    uint32_t *ordinal;   // per position mod kHashSize: the owner's place among its hash's positions
    int32_t *exit;       // per hash: where the walk leaves the indexed positions, or -1
    uint32_t *exitOrdinal;  // per hash: that position's place among its hash's positions
    uint32_t *added;     // per hash: positions indexed so far
    uint64_t *found;     // bit per position mod kKeyRing: indexed, while rebuilding

    static constexpr size_t kBytes =
        size_t(kKeyCount) * (kHashSize + kKeyRing) * 4 + kHashSize * 4 * 5 + kKeyRing / 8;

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
    // hold no position at or past p: every chain is followed as the walk
    // follows it, through the whole window, and indexed as far as it runs
    // through falling positions of its own hash that read link slots of
    // their own.
    void rebuild(uint32_t p, const int32_t *head, const int32_t *link);

    // Position q, with hash h, was inserted in the chain tables; q lies past
    // every indexed position.
    void add(uint32_t q, uint32_t h);

    // Where the walk for hash h leaves the indexed positions: the lowest one
    // it visits, whose link leads on; -1 when no position of h is indexed
    // (the walk then starts outside the index, at the chain's head).
    int32_t exitOf(uint32_t h) const { return t_.exit[h]; }
    // Whether q is indexed and its link slot still holds the link written
    // for it: the walk from q then visits every indexed position of its hash
    // below q down to the hash's exit.
    bool ownsSlot(uint32_t q) const { return t_.owner[q % kHashSize] == int32_t(q); }
    // Indexed positions the walk for hash h visits down to its exit (those
    // that fell out of the window included).
    uint32_t walkLength(uint32_t h) const { return t_.added[h] - t_.exitOrdinal[h]; }

    struct Result {
        Match best;
        bool final;  // nothing older can change it
    };
    // What the chain walk at p finds among the indexed positions at or above
    // `low` (the hash's exit or the window start, whichever is higher), with
    // at most `limit` bytes compared (limit <= len - p).
    Result search(uint32_t p, uint32_t limit, int32_t low) const;

private:
    uint32_t keyOf(unsigned key, uint32_t q) const;
    void addKey(unsigned key, uint32_t q);
    void addKeys(uint32_t q);

    const uint8_t *src_;
    uint32_t len_;
    IndexTables t_;
};

}  // namespace kovra
