// KovraEncodeFast and the search modes behind it give exactly KovraEncode's
// bytes and status: on the corpus and on inputs built around the places where
// the index's reasoning changes (the edge of its 32,768-position span, the
// window's edge, stored runs that leave re-encoded positions in the tables,
// long chains, runs, and matches near the longest length), at ample and at
// reduced capacities.
#include <gtest/gtest.h>

#include "stream/match_index.h"
#include "search_modes.h"

namespace kovra::test {
namespace {

// The capacity that always suffices, the bound itself, and two below it.
std::vector<uint32_t> capacitiesFor(const Bytes &input, uint64_t &seed) {
    const uint32_t bound = KovraMaxEncodedSize(uint32_t(input.size()));
    return {bound + 1, bound, uint32_t(splitmix(seed) % bound), bound - uint32_t(splitmix(seed) % 4096)};
}

TEST(FastEncoder, WorkspaceSizeAndBadWorkspaces) {
    EXPECT_EQ(KovraEncodeFastWorkspaceSize(), 1052672u);
    const Bytes input = text("abcabcabcabc");
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    Bytes out(64, 0xEE);
    for (void *bad :
         {static_cast<void *>(nullptr), static_cast<void *>(reinterpret_cast<uint8_t *>(workspace.data()) + 4)}) {
        uint32_t length = 64;
        EXPECT_EQ(KovraEncodeFast(out.data(), &length, input.data(), uint32_t(input.size()), bad),
                  StatusInvalidArgument);
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
    uint32_t length = 64;
    ASSERT_EQ(KovraEncodeFast(out.data(), &length, input.data(), uint32_t(input.size()), workspace.data()), StatusOk);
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
    uint64_t seed = 99;
    for (const IndexLimitInput &c : indexLimitInputs()) {
        for (uint32_t capacity : capacitiesFor(c.input, seed)) {
            const ModeStats stats = expectEveryModeAgrees(c.input, capacity, c.name);
            if (capacity > KovraMaxEncodedSize(uint32_t(c.input.size()))) {
                EXPECT_GT(stats.indexed.indexedSearches, 0u) << c.name;
                if (c.longChains) {
                    EXPECT_GT(stats.adaptive.rebuilds, 0u) << c.name;
                }
                if (c.storedRuns) {
                    EXPECT_GE(stats.indexed.rebuilds, 2u) << c.name;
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
