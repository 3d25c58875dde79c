// Data to encode, built from the fuzzer's bytes. Random bytes rarely hold the
// shapes that reach the encoder's deep states (repeats exactly at the edge of
// its index's span or of the window, matches near the longest length, long
// hash chains, runs, stored runs followed by repeats of what they gave up,
// chains left intact by a run below the last 32,768 positions, link slots
// taken over with a link into another hash's chain),
// so with its first byte odd the input is a recipe of steps that build them;
// with it even the rest is the data itself. Counts of each kind of step are
// printed now and then, so a run's log shows what it exercised.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream/position_hash.h"

namespace kovra::fuzz {

enum InputKind {
    kRaw,
    kRecipe,
    kLiterals,
    kSpanEdgeCopy,
    kWindowEdgeCopy,
    kNearCopy,
    kLongestCopy,
    kRun,
    kLongRun,
    kCollidingTriples,
    kChainThenRun,
    kLostSlot,
    kNoise,
    kNumeric,
    kPast32K,
    kPastWindow,
    kAdaptiveIndexed,
    kRebuiltAfterStoredRun,
    kWalkPastIndex,
    kInputKinds
};

struct KindCounts {
    std::array<uint64_t, kInputKinds> n{};
    uint64_t inputs = 0;

    void note(InputKind k) { ++n[k]; }
    // One line now and then: at every power of two of inputs.
    void report(const char *target) {
        ++inputs;
        if (inputs < 256 || (inputs & (inputs - 1))) return;
        static const char *names[kInputKinds] = {"raw",
                                                 "recipe",
                                                 "literals",
                                                 "copy@32766..32770",
                                                 "copy@279614..279617",
                                                 "near copy",
                                                 "copy of 65805..65809",
                                                 "run",
                                                 "run>=32768",
                                                 "colliding triples",
                                                 "chain then run",
                                                 "lone triple, slot lost to a chain",
                                                 "noise",
                                                 "numeric values",
                                                 "input>32768",
                                                 "input>279615",
                                                 "adaptive used the index",
                                                 "index rebuilt after a stored run",
                                                 "walk went on past the index"};
        std::fprintf(stderr, "%s input kinds after %llu inputs:", target, static_cast<unsigned long long>(inputs));
        for (int k = 0; k < kInputKinds; ++k)
            std::fprintf(stderr, " %s=%llu", names[k], static_cast<unsigned long long>(n[k]));
        std::fprintf(stderr, "\n");
    }
};

class Recipe {
public:
    Recipe(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() { return byte() | byte() << 8; }
    bool done() const { return at_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Largest built input: past the window. Most recipes are held to less, so
// that runs stay quick: the first byte chooses the size cap.
inline constexpr size_t kMaxBuilt = 290000;
inline size_t SizeCap(uint32_t selector) {
    switch ((selector >> 1) % 16) {
    case 0: return kMaxBuilt;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: return 40000;
    default: return 6000;
    }
}
// Triples of one hash make the plain walk slow in proportion to the square
// of their number; this many bytes of them per input keep it bearable.
inline constexpr size_t kMaxCollidingBytes = 15000;

inline uint64_t NextRandom(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Appends a random triple whose position hash is `target`; when `surely`,
// tries until one fits (about one (b1, b2) pair in two has one).
inline void AppendTriple(std::vector<uint8_t> &out, uint32_t target, uint64_t &random, size_t &colliding,
                         bool surely = false) {
    do {
        const uint32_t b1 = NextRandom(random) & 0xFF, b2 = NextRandom(random) & 0xFF;
        const uint32_t b0 = (target + 32768u - (256u * b1 + (b1 >> 1) + 128u * b2) % 32768u) % 32768u;
        if (b0 > 255) continue;
        out.insert(out.end(), {uint8_t(b0), uint8_t(b1), uint8_t(b2)});
        colliding += 3;
        return;
    } while (surely);
}

// Repeats `length` bytes from `distance` back; false when the data built so
// far is shorter than that.
inline bool CopyBack(std::vector<uint8_t> &out, size_t distance, size_t length) {
    if (distance == 0 || distance > out.size()) return false;
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    return true;
}

inline std::vector<uint8_t> BuildInput(const uint8_t *data, size_t size, KindCounts &counts) {
    if (size == 0 || (data[0] & 1) == 0) {
        counts.note(kRaw);
        return std::vector<uint8_t>(data + (size ? 1 : 0), data + size);
    }
    counts.note(kRecipe);
    Recipe r(data + 1, size - 1);
    std::vector<uint8_t> out;
    uint64_t random = 0x5EED;
    const size_t cap = SizeCap(data[0]);
    size_t colliding = 0;
    while (!r.done() && out.size() < cap) {
        switch (r.byte() % 10) {
        case 0: {  // a few bytes as they stand
            counts.note(kLiterals);
            for (uint32_t n = 1 + r.byte() % 32; n > 0 && !r.done(); --n) out.push_back(uint8_t(r.byte()));
            break;
        }
        case 1:  // a repeat just inside or just past the index's span
            if (CopyBack(out, 32766 + r.byte() % 5, 3 + r.byte() % 64)) counts.note(kSpanEdgeCopy);
            break;
        case 2:  // a repeat at the window's edge
            if (CopyBack(out, 279614 + r.byte() % 4, 3 + r.byte() % 64)) counts.note(kWindowEdgeCopy);
            break;
        case 3: {  // a repeat of recent data, possibly given up to a stored run
            counts.note(kNearCopy);
            const uint32_t d = r.word() | (r.byte() % 2) << 16;
            CopyBack(out, 1 + d, 3 + r.byte() % 300);
            break;
        }
        case 4:  // a repeat near the longest match
            if (CopyBack(out, 1 + r.word() * 4, 65805 + r.byte() % 5)) counts.note(kLongestCopy);
            break;
        case 5: {  // a run of one byte
            const uint8_t v = uint8_t(r.byte());
            const uint32_t n = r.byte() % 2 ? 1 + r.byte() : 32768 + r.word() % 40000;
            counts.note(n >= 32768 ? kLongRun : kRun);
            out.insert(out.end(), n, v);
            break;
        }
        case 6: {  // distinct triples with one hash: a long chain
            counts.note(kCollidingTriples);
            const uint32_t target = r.word() % kHashSize;
            const uint32_t shape = r.byte();
            for (uint32_t n = 1 + r.word() % 2048; n > 0 && colliding < kMaxCollidingBytes; --n)
                AppendTriple(out, target, random, colliding);
            if (shape % 4 == 2) {
                // A run after it inserts few positions, so the chain stays
                // intact below the last 32,768 positions for the next
                // stretch of the same hash to walk.
                counts.note(kChainThenRun);
                out.insert(out.end(), 4096 + (shape >> 2) * 640, uint8_t(NextRandom(random)));
            } else if (shape % 4 == 3) {
                // A lone triple of another hash, then a run up to 32,768
                // positions after it and a triple of the chain's hash, which
                // takes over the lone triple's link slot with a link into the
                // chain: later walks of the other hash go on down the chain.
                counts.note(kLostSlot);
                const size_t lone = out.size();
                AppendTriple(out, (target + 1 + (shape >> 2)) % kHashSize, random, colliding, true);
                out.resize(std::max(out.size(), lone + kHashSize), uint8_t(NextRandom(random)));
                AppendTriple(out, target, random, colliding, true);
            }
            break;
        }
        case 7: {  // incompressible bytes, which end in stored runs
            counts.note(kNoise);
            random ^= r.byte();
            for (uint32_t n = 1 + r.word() % 20000; n > 0; --n) out.push_back(uint8_t(NextRandom(random)));
            break;
        }
        case 8: {  // small numbers in lanes of 2, 4 or 8 bytes, as in an array's chunk
            counts.note(kNumeric);
            const uint32_t lane = 2u << (r.byte() % 3), spread = 1 + r.byte();
            uint64_t value = r.word();
            for (uint32_t n = 1 + r.word() % 4000; n > 0; --n) {
                value += NextRandom(random) % spread;
                for (uint32_t i = 0; i < lane; ++i) out.push_back(uint8_t(value >> (8 * i)));
            }
            break;
        }
        default:  // the same step again from further back: chains of repeats
            counts.note(kNearCopy);
            CopyBack(out, 1 + r.byte() * 257, 3 + r.byte());
            break;
        }
    }
    if (out.size() > cap) out.resize(cap);
    if (out.size() > 32768) counts.note(kPast32K);
    if (out.size() > 279615) counts.note(kPastWindow);
    return out;
}

}  // namespace kovra::fuzz
