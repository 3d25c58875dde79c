#include "match_index.h"

#include <cstring>

namespace kovra {

IndexTables IndexTables::layOut(void *memory) {
    auto *bytes = static_cast<uint8_t *>(memory);
    IndexTables t;
    auto take = [&bytes](size_t n) {
        uint8_t *at = bytes;
        bytes += n;
        return at;
    };
    t.keyHead = reinterpret_cast<int32_t *>(take(size_t(kKeyCount) * kHashSize * 4));
    t.keyLink = reinterpret_cast<int32_t *>(take(size_t(kKeyCount) * kKeyRing * 4));
    t.owner = reinterpret_cast<int32_t *>(take(kHashSize * 4));
    t.ordinal = reinterpret_cast<uint32_t *>(take(kHashSize * 4));
    t.exit = reinterpret_cast<int32_t *>(take(kHashSize * 4));
    t.exitOrdinal = reinterpret_cast<uint32_t *>(take(kHashSize * 4));
    t.added = reinterpret_cast<uint32_t *>(take(kHashSize * 4));
    t.found = reinterpret_cast<uint64_t *>(take(kKeyRing / 8));
    return t;
}

// Key 0 hashes 3 bytes, key 1 4 bytes, key 2 8 bytes; the caller has checked
// that they lie in the input. Equal prefixes give equal keys; unequal ones
// may too, so every candidate is compared.
uint32_t MatchIndex::keyOf(unsigned key, uint32_t q) const {
    const uint8_t *s = src_ + q;
    switch (key) {
    case 0: {
        const uint32_t v = q + 4 <= len_ ? load32le(s) & 0xFFFFFF
                                         : s[0] | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        return (v * 0x9E3779B1u) >> 17;
    }
    case 1: return (load32le(s) * 0x9E3779B1u) >> 17;
    default: return uint32_t((load64le(s) * 0x9E3779B97F4A7C15ull) >> 49);
    }
}

void MatchIndex::addKey(unsigned key, uint32_t q) {
    int32_t &head = t_.keyHead[key * kHashSize + keyOf(key, q)];
    t_.keyLink[key * kKeyRing + q % kKeyRing] = head;
    head = int32_t(q);
}

// q takes over the link slot of the position before it with the same low 15
// bits. That position's walk now leads elsewhere, so for its hash the walk
// leaves the indexed positions there at the latest.
void MatchIndex::add(uint32_t q, uint32_t h) {
    const uint32_t slot = q % kHashSize;
    const int32_t before = t_.owner[slot];
    if (before >= 0) {
        const uint32_t hb = hashAt(src_, len_, uint32_t(before));
        if (before > t_.exit[hb]) {
            t_.exit[hb] = before;
            t_.exitOrdinal[hb] = t_.ordinal[slot];
        }
    }
    if (t_.exit[h] < 0) {  // the oldest indexed position of its hash
        t_.exit[h] = int32_t(q);
        t_.exitOrdinal[h] = t_.added[h];
    }
    t_.owner[slot] = int32_t(q);
    t_.ordinal[slot] = t_.added[h]++;
    addKeys(q);
}

void MatchIndex::addKeys(uint32_t q) {
    if (q + 3 <= len_) addKey(0, q);
    if (q + 4 <= len_) addKey(1, q);
    if (q + 8 <= len_) addKey(2, q);
}

void MatchIndex::rebuild(uint32_t p, const int32_t *head, const int32_t *link) {
    const int32_t windowStart = p > kWindow ? int32_t(p - kWindow) : 0;
    std::memset(t_.keyHead, 0xFF, size_t(kKeyCount) * kHashSize * 4);
    std::memset(t_.owner, 0xFF, kHashSize * 4);
    std::memset(t_.exit, 0xFF, kHashSize * 4);
    std::memset(t_.exitOrdinal, 0, kHashSize * 4);
    std::memset(t_.added, 0, kHashSize * 4);
    // Each chain as the walk goes, for as long as it visits falling positions
    // of its own hash in the window. Each position indexed above the chain's
    // exit owns the link slot it reads, so that a slot taken over later moves
    // the one exit it affects. Only a link that leads on along the chain
    // needs owning, and only one chain can lead on from a slot: the exit may
    // share its slot, since the walk reads that slot afresh every time.
    std::memset(t_.found, 0, kKeyRing / 8);
    auto mark = [this](uint32_t q) { t_.found[q % kKeyRing / 64] |= uint64_t(1) << (q % 64); };
    for (uint32_t h = 0; h < kHashSize; ++h) {
        int32_t x = head[h];
        while (x >= windowStart && x < int32_t(p) && hashAt(src_, len_, uint32_t(x)) == h) {
            const uint32_t slot = uint32_t(x) % kHashSize;
            t_.exit[h] = x;
            mark(uint32_t(x));
            const int32_t next = link[slot];
            const bool leadsOn =
                next >= windowStart && next < x && hashAt(src_, len_, uint32_t(next)) == h;
            if (!leadsOn || t_.owner[slot] >= 0) break;
            t_.owner[slot] = x;
            x = next;
        }
    }
    // Oldest first, as insertion would have added them.
    for (uint32_t q = uint32_t(windowStart); q < p; ++q) {
        const uint64_t word = t_.found[q % kKeyRing / 64];
        if (q % 64 == 0 && word == 0) {
            q += 63;
            continue;
        }
        if (!((word >> (q % 64)) & 1)) continue;
        const uint32_t h = hashAt(src_, len_, q);
        const uint32_t slot = q % kHashSize;
        if (t_.owner[slot] == int32_t(q)) t_.ordinal[slot] = t_.added[h];
        ++t_.added[h];
        addKeys(q);
    }
}

// The chain walk's choices reduce to queries for the newest position below
// the last one taken that agrees on at least `need` bytes: the first position
// to agree on 3 bytes is taken; after that only one agreeing on L + 1 bytes can
// replace a best match of L bytes, and when it is exactly one byte longer and
// fails the offset test, every older one of that length fails it too, so the
// next query asks for L + 2.
MatchIndex::Result MatchIndex::search(uint32_t p, uint32_t limit, int32_t low) const {
    Match best{1, 0};
    uint32_t need = 3;
    uint32_t below = p;
    unsigned key = kKeyCount;  // none walked yet
    int32_t x = -1;
    for (;;) {
        // Nothing can agree on more bytes than are left to compare.
        if (need > limit) return {best, true};
        const unsigned wanted = need >= 8 ? 2 : need >= 4 ? 1 : 0;
        if (wanted != key) {
            key = wanted;
            x = t_.keyHead[key * kHashSize + keyOf(key, p)];
        }
        const int32_t *links = t_.keyLink + size_t(key) * kKeyRing;
        uint32_t found = 0, length = 0;
        while (x >= low) {
            const uint32_t q = uint32_t(x);
            x = links[q % kKeyRing];
            // Positions at or above the last one taken were passed already;
            // the last byte needed is the likeliest to differ.
            if (q >= below || src_[q + need - 1] != src_[p + need - 1]) continue;
            length = commonLength(src_ + q, src_ + p, limit);
            if (length >= need) {
                found = q;
                break;
            }
        }
        if (length < need) return {best, false};
        below = found;
        if (replaces(best, length, p - found, p)) {
            best = {length, p - found};
            if (length >= limit) return {best, true};
            need = length + 1;
        } else {
            need = best.length + 2;
        }
    }
}

}  // namespace kovra
