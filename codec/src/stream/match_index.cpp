#include "match_index.h"

#include <cstring>

namespace kovra {

IndexTables IndexTables::layOut(void *memory) {
    // Widest entries first, so every table stays aligned.
    auto *bytes = static_cast<uint8_t *>(memory);
    IndexTables t;
    t.delayedHead = reinterpret_cast<int32_t *>(bytes);
    bytes += kHashSize * 4;
    t.keyHead = reinterpret_cast<int32_t *>(bytes);
    bytes += kKeyCount * kHashSize * 4;
    t.indexed = reinterpret_cast<uint64_t *>(bytes);
    bytes += kHashSize / 8;
    t.chainLength = reinterpret_cast<uint16_t *>(bytes);
    bytes += kHashSize * 2;
    t.keyLink = reinterpret_cast<uint16_t *>(bytes);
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
    // Links span less than kRecentSpan: anything older has left the span.
    const uint32_t distance = q - uint32_t(head);
    t_.keyLink[key * kHashSize + q % kHashSize] =
        head >= 0 && distance < kRecentSpan ? uint16_t(distance) : 0;
    head = int32_t(q);
}

// Positions up to `last` leave the span. Where one was on its hash's chain,
// the walk below the span now starts there.
void MatchIndex::leaveSpanThrough(int64_t last) {
    while (int64_t(inSpanFrom_) <= last) {
        const uint32_t q = inSpanFrom_;
        uint64_t &word = t_.indexed[(q % kHashSize) / 64];
        if (q % 64 == 0 && word == 0 && int64_t(q) + 63 <= last) {
            inSpanFrom_ += 64;
            continue;
        }
        ++inSpanFrom_;
        const uint64_t bit = uint64_t(1) << (q % 64);
        if (!(word & bit)) continue;
        word &= ~bit;
        const uint32_t h = hashAt(src_, len_, q);
        t_.delayedHead[h] = int32_t(q);
        --t_.chainLength[h];
    }
}

bool MatchIndex::rebuild(uint32_t p, const int32_t *head, const int32_t *link) {
    const int32_t low = p > kRecentSpan ? int32_t(p - kRecentSpan) : 0;
    std::memset(t_.indexed, 0, kHashSize / 8);
    std::memset(t_.keyHead, 0xFF, kKeyCount * kHashSize * sizeof(int32_t));
    for (uint32_t h = 0; h < kHashSize; ++h) {
        int32_t x = head[h];
        int32_t prev = int32_t(p);
        uint32_t length = 0;
        while (x >= low && x < prev) {
            const uint32_t q = uint32_t(x);
            if (hashAt(src_, len_, q) != h || isIndexed(q)) return false;
            t_.indexed[(q % kHashSize) / 64] |= uint64_t(1) << (q % 64);
            ++length;
            prev = x;
            x = link[q % kHashSize];
        }
        t_.chainLength[h] = uint16_t(length);
        t_.delayedHead[h] = x >= 0 && x < prev ? x : -1;
    }
    // The prefix chains take the positions oldest first, as insertion would.
    for (uint32_t q = uint32_t(low); q < p; ++q) {
        if (!isIndexed(q)) continue;
        if (q + 3 <= len_) addKey(0, q);
        if (q + 4 <= len_) addKey(1, q);
        if (q + 8 <= len_) addKey(2, q);
    }
    inSpanFrom_ = uint32_t(low);
    return true;
}

// The chain walk's choices reduce to queries for the newest position below
// the last one taken that agrees on at least `need` bytes: the first position
// to agree on 3 bytes is taken; after that only one agreeing on L + 1 bytes can
// replace a best match of L bytes, and when it is exactly one byte longer and
// fails the offset test, every older one of that length fails it too, so the
// next query asks for L + 2.
MatchIndex::Result MatchIndex::searchSpan(uint32_t p, uint32_t limit) const {
    Match best{1, 0};
    const int32_t low = p > kRecentSpan ? int32_t(p - kRecentSpan) : 0;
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
        const uint16_t *links = t_.keyLink + key * kHashSize;
        uint32_t found = 0, length = 0;
        while (x >= low) {
            const uint32_t q = uint32_t(x);
            const uint16_t distance = links[q % kHashSize];
            x = distance ? int32_t(q - distance) : -1;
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
