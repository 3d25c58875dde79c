// KovraEncodeFast and the search modes behind it give exactly KovraEncode's
// bytes and status: on the corpus and on inputs built around the places where
// the index's reasoning changes (the edge of its 32,768-position span, the
// window's edge, stored runs that leave re-encoded positions in the tables,
// long chains, runs, and matches near the longest length), at ample and at
// reduced capacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "match_index.h"
#include "search_modes.h"

namespace kovra::test {
namespace {

// The capacity that always suffices, the bound itself, and two below it.
std::vector<uint32_t> capacitiesFor(const Bytes &input, uint64_t &seed) {
    const uint32_t bound = KovraMaxEncodedSize(uint32_t(input.size()));
    return {bound + 1, bound, uint32_t(splitmix(seed) % bound), bound - uint32_t(splitmix(seed) % 4096)};
}

void copyWithin(Bytes &b, size_t from, size_t to, size_t n) {
    std::copy_n(b.begin() + from, n, b.begin() + to);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Repeats at 32,766 to 32,770 positions back, where a candidate is just
// inside or just past the span, each with a shorter or a one-byte-shorter
// copy nearer, so that the far one must still be found.
Bytes spanEdgeRepeats(uint64_t seed) {
    Bytes b = hashCollidingTriples(100000, seed);
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t d = 32766 + i;
        const size_t at = 40000 + i * 11000;
        copyWithin(b, at - d, at, 40);
        copyWithin(b, at - d, at - 3000, i % 2 ? 39 : 30);
        copyWithin(b, at - d, at + 5000 - d, 20);  // a second far candidate nearer than d
    }
    return b;
}

// Repeats at 279,614 to 279,617 back: the last offset a match can have and
// the first it cannot.
Bytes windowEdgeRepeats(uint64_t seed) {
    Bytes b = wordSoup(300000, seed);
    const Bytes noise = randomBytes(4 * 64, seed + 1);
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t at = 2000 + i * 3000;
        std::copy_n(noise.begin() + i * 64, 64, b.begin() + at);
        copyWithin(b, at, at + 279614 + i, 64);
    }
    return b;
}

// Incompressible stretches that end in stored runs, each followed by repeats
// of the stretch just given up, whose positions sit in the tables from the
// first encoding.
Bytes storedRunsThenRepeats(uint64_t seed) {
    Bytes b;
    while (b.size() < 250000) {
        const size_t start = b.size();
        const Bytes noise = randomBytes(2000 + splitmix(seed) % 70000, seed);
        b.insert(b.end(), noise.begin(), noise.end());
        const Bytes chains = hashCollidingTriples(splitmix(seed) % 20000, seed);
        b.insert(b.end(), chains.begin(), chains.end());
        for (int k = 0; k < 40; ++k) {
            const size_t from = start + splitmix(seed) % noise.size();
            const size_t n = 3 + splitmix(seed) % std::min<size_t>(300, b.size() - from);
            const Bytes piece(b.begin() + from, b.begin() + from + n);
            b.insert(b.end(), piece.begin(), piece.end());
        }
    }
    return b;
}

// Colliding triples with repeats of earlier stretches at every distance, so
// that matches of many lengths compete in one chain.
Bytes collidingWithRepeats(uint64_t seed) {
    Bytes b = hashCollidingTriples(120000, seed);
    for (size_t at = 1000; at + 200 < b.size(); at += 50 + splitmix(seed) % 400) {
        const size_t back = 1 + splitmix(seed) % std::min<size_t>(at, 70000);
        copyWithin(b, at - back, at, 3 + splitmix(seed) % 60);
    }
    return b;
}

// Runs of up to 70,000 bytes between colliding triples: a long run inserts
// few positions, so old links stay intact far below the span.
Bytes runsBetweenChains(uint64_t seed) {
    Bytes b;
    while (b.size() < 260000) {
        const Bytes part = splitmix(seed) % 2 ? repeat(uint8_t(seed), splitmix(seed) % 70000)
                                              : hashCollidingTriples(splitmix(seed) % 40000, seed);
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

// A random block repeated so that its match is 65,805 to 65,809 bytes long:
// cut by the end of the input or by the longest length, with a shorter copy
// nearer.
Bytes longestMatch(uint32_t repeatLength, bool atEnd, uint64_t seed) {
    const Bytes block = randomBytes(repeatLength, seed);
    Bytes b = concat({block, wordSoup(3000, seed), Bytes(block.begin(), block.begin() + 70000 % repeatLength)});
    b.insert(b.end(), block.begin(), block.end());
    if (!atEnd) {
        const Bytes tail = wordSoup(500, seed + 1);
        b.insert(b.end(), tail.begin(), tail.end());
    }
    return b;
}

TEST(FastEncoder, WorkspaceSizeAndBadWorkspaces) {
    EXPECT_EQ(KovraEncodeFastWorkspaceSize(), 1052672u);
    const Bytes input = text("abcabcabcabc");
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    Bytes out(64, 0xEE);
    for (void *bad : {static_cast<void *>(nullptr),
                      static_cast<void *>(reinterpret_cast<uint8_t *>(workspace.data()) + 4)}) {
        uint32_t length = 64;
        EXPECT_EQ(KovraEncodeFast(out.data(), &length, input.data(), uint32_t(input.size()), bad),
                  StatusInvalidArgument);
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
    uint32_t length = 64;
    ASSERT_EQ(KovraEncodeFast(out.data(), &length, input.data(), uint32_t(input.size()),
                              workspace.data()),
              StatusOk);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), encode(input).stream);
}

TEST(FastEncoder, CorpusInEveryMode) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
    uint64_t seed = 5;
    Bytes all;
    for (const auto &f : files) {
        const Bytes input = readFile(f);
        all.insert(all.end(), input.begin(), input.end());
        for (uint32_t capacity : capacitiesFor(input, seed)) {
            const ModeStats stats = expectEveryModeAgrees(input, capacity, f.filename());
            if (capacity > KovraMaxEncodedSize(uint32_t(input.size()))) {
                EXPECT_GT(stats.indexed.indexedSearches, 0u) << f.filename();
                // Its long chains of tabular records are what the switch is for.
                if (f.filename() == "kppkn.gtb") {
                    EXPECT_GT(stats.adaptive.rebuilds, 0u);
                }
            }
        }
    }
    expectEveryModeAgrees(all, KovraMaxEncodedSize(uint32_t(all.size())) + 1, "the corpus concatenated");
}

TEST(FastEncoder, InputsAroundTheIndexLimits) {
    struct Case {
        const char *name;
        std::function<Bytes(uint64_t)> make;
        bool adaptiveSwitches;  // long chains: the adaptive mode must use the index
    };
    const Case cases[] = {
        {"repeats at the span's edge", spanEdgeRepeats, true},
        {"repeats at the window's edge", windowEdgeRepeats, false},
        {"stored runs then repeats of them", storedRunsThenRepeats, false},
        {"colliding triples with repeats", collidingWithRepeats, true},
        {"runs between long chains", runsBetweenChains, true},
        {"match of 65,805 bytes at the end", [](uint64_t s) { return longestMatch(65805, true, s); }, false},
        {"match of 65,807 bytes at the end", [](uint64_t s) { return longestMatch(65807, true, s); }, false},
        {"match of 65,808 bytes", [](uint64_t s) { return longestMatch(65808, false, s); }, false},
        {"match of 65,809 bytes", [](uint64_t s) { return longestMatch(65809, false, s); }, false},
    };
    uint64_t seed = 99;
    for (const Case &c : cases) {
        const Bytes input = c.make(seed);
        for (uint32_t capacity : capacitiesFor(input, seed)) {
            const ModeStats stats = expectEveryModeAgrees(input, capacity, c.name);
            if (capacity > KovraMaxEncodedSize(uint32_t(input.size()))) {
                EXPECT_GT(stats.indexed.indexedSearches, 0u) << c.name;
                if (c.adaptiveSwitches) {
                    EXPECT_GT(stats.adaptive.rebuilds, 0u) << c.name;
                }
            }
        }
        if (HasFailure()) return;
    }
}

// The index mirrors the chain tables only where each chain in the span is a
// falling run of positions with its own hash; after a stored run the tables
// can hold chains that cross into another hash, and the index must refuse
// them rather than answer for a walk that does not happen.
TEST(MatchIndex, BuildsOnlyFromChainsOfOneHash) {
    const Bytes input = text("abcabcXYZabc");
    std::vector<uint64_t> memory(IndexTables::kBytes / 8);
    const IndexTables tables = IndexTables::layOut(memory.data());
    std::vector<int32_t> head(kHashSize, -1), link(kHashSize, -1);
    const uint32_t abc = positionHash('a', 'b', 'c'), xyz = positionHash('X', 'Y', 'Z');

    head[abc] = 3;
    link[3] = 0;
    head[xyz] = 6;
    MatchIndex index(input.data(), uint32_t(input.size()), &tables);
    ASSERT_TRUE(index.rebuild(9, head.data(), link.data()));
    EXPECT_EQ(index.chainLength(abc), 2u);
    EXPECT_EQ(index.chainLength(xyz), 1u);
    const MatchIndex::Result r = index.searchSpan(9, 3);
    EXPECT_EQ(r.best.length, 3u);
    EXPECT_EQ(r.best.offset, 6u);  // the newest of the two

    link[6] = 3;  // the chain of XYZ runs on into positions of abc
    EXPECT_FALSE(index.rebuild(9, head.data(), link.data()));
}

}  // namespace
}  // namespace kovra::test
