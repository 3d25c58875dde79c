// KovraEncodeFast and the search modes behind it give exactly KovraEncode's
// bytes and status: on the corpus and on inputs built around the places where
// the index's reasoning changes (the edge of its 32,768-position span, the
// window's edge, stored runs that leave re-encoded positions in the tables,
// long chains, runs, and matches near the longest length), at ample and at
// reduced capacities.
#include <gtest/gtest.h>

#include <memory>

#include "stream/match_index.h"
#include "search_modes.h"

namespace kovra::test {
namespace {

// KovraEncodeFast, deprecated but still exported for older programs: this
// test checks that it still refuses bad workspaces and gives the same bytes.
int32_t encodeFastUnsized(Bytes &out, uint32_t &length, const Bytes &input, void *workspace) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return KovraEncodeFast(out.data(), &length, input.data(), uint32_t(input.size()), workspace);
#pragma GCC diagnostic pop
}

// The capacity that always suffices, the bound itself, and two below it.
std::vector<uint32_t> capacitiesFor(const Bytes &input, uint64_t &seed) {
    const uint32_t bound = KovraMaxEncodedSize(uint32_t(input.size()));
    return {bound + 1, bound, uint32_t(splitmix(seed) % bound), bound - uint32_t(splitmix(seed) % 4096)};
}

TEST(FastEncoder, WorkspaceSizeAndBadWorkspaces) {
    const uint32_t size = KovraEncodeFastWorkspaceSize();
    EXPECT_EQ(size, 4701064u);
    const Bytes input = text("abcabcabcabc");
    std::vector<uint64_t> workspace(size / 8 + 1);
    uint8_t *const bytes = reinterpret_cast<uint8_t *>(workspace.data());
    // Exactly half the size, on its own allocation, so that a sanitizer
    // catches any use of it.
    const std::unique_ptr<uint64_t[]> half(new uint64_t[size / 16]);
    struct Bad {
        void *workspace;
        uint32_t size;
    };
    for (const Bad bad : {Bad{nullptr, size}, Bad{bytes + 4, size}, Bad{workspace.data(), size - 1},
                          Bad{half.get(), size / 2}, Bad{workspace.data(), 0}}) {
        Bytes out(64, 0xEE);
        uint32_t length = 64;
        EXPECT_EQ(KovraEncodeFastSized(out.data(), &length, input.data(), uint32_t(input.size()), bad.workspace,
                                       bad.size),
                  StatusInvalidArgument)
            << bad.size;
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(out, Bytes(64, 0xEE));
        if (bad.size == size) {
            EXPECT_EQ(encodeFastUnsized(out, length, input, bad.workspace), StatusInvalidArgument);
            EXPECT_EQ(out, Bytes(64, 0xEE));
        }
    }
    const Bytes expected = encode(input).stream;
    for (const bool sized : {true, false}) {
        Bytes out(64, 0xEE);
        uint32_t length = 64;
        ASSERT_EQ(sized ? KovraEncodeFastSized(out.data(), &length, input.data(), uint32_t(input.size()),
                                               workspace.data(), size)
                        : encodeFastUnsized(out, length, input, workspace.data()),
                  StatusOk);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
    }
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

// Every walk of these inputs is long for the plain search; the index must
// take them over (the adaptive switch turns it on) and still give the plain
// walk's bytes, at an ample and at a reduced capacity.
TEST(FastEncoder, HostileInputs) {
    uint64_t seed = 23;
    for (const HostileInput &c : hostileInputs()) {
        const uint32_t bound = KovraMaxEncodedSize(uint32_t(c.input.size()));
        for (uint32_t capacity : {bound + 1, uint32_t(splitmix(seed) % bound)}) {
            const ModeStats stats = expectEveryModeAgrees(c.input, capacity, c.name);
            if (capacity > bound) {
                EXPECT_GT(stats.adaptive.rebuilds, 0u) << c.name;
                EXPECT_GT(stats.adaptive.indexedSearches, c.input.size() / 8) << c.name;
                EXPECT_GT(stats.indexed.tailWalks, 0u) << c.name;
                if (c.storedRuns) {
                    EXPECT_GE(stats.indexed.rebuilds, 2u) << c.name;
                }
            }
        }
        if (HasFailure()) return;
    }
}

// The index follows each chain as the walk does and indexes it only as far
// as it runs through falling positions of its own hash with link slots of
// their own: a chain that crosses into another hash leaves the index there,
// and the walk goes on from that position's slot. A position that loses its
// slot to a newer one ends the indexed part of its chain too.
TEST(MatchIndex, IndexesChainsAsFarAsTheWalkStaysOnThem) {
    const Bytes input = text("abcabcXYZabc");
    std::vector<uint64_t> memory(IndexTables::kBytes / 8);
    const IndexTables tables = IndexTables::layOut(memory.data());
    std::vector<int32_t> head(kHashSize, -1), link(kHashSize, -1);
    const uint32_t abc = positionHash('a', 'b', 'c'), xyz = positionHash('X', 'Y', 'Z');

    head[abc] = 3;
    link[3] = 0;
    head[xyz] = 6;
    MatchIndex index(input.data(), uint32_t(input.size()), &tables);
    index.rebuild(9, head.data(), link.data());
    EXPECT_EQ(index.walkLength(abc), 2u);
    EXPECT_EQ(index.walkLength(xyz), 1u);
    EXPECT_EQ(index.exitOf(abc), 0);  // the oldest position of the chain
    MatchIndex::Result r = index.search(9, 3, 0);
    EXPECT_EQ(r.best.length, 3u);
    EXPECT_EQ(r.best.offset, 6u);  // the newest of the two

    link[6] = 3;  // the chain of XYZ runs on into positions of abc
    index.rebuild(9, head.data(), link.data());
    EXPECT_EQ(index.exitOf(xyz), 6);
    EXPECT_EQ(index.walkLength(xyz), 1u);
    EXPECT_EQ(index.walkLength(abc), 2u);

    // A position 32,768 later takes over the slot of position 3, whose walk
    // then leads elsewhere: the chain of abc leaves the index at 3.
    Bytes longer = input;
    longer.resize(3 + kHashSize + 3, 'Q');
    MatchIndex wide(longer.data(), uint32_t(longer.size()), &tables);
    wide.rebuild(9, head.data(), link.data());
    EXPECT_EQ(wide.exitOf(abc), 0);
    wide.add(3 + kHashSize, positionHash('Q', 'Q', 'Q'));
    EXPECT_EQ(wide.exitOf(abc), 3);
    EXPECT_EQ(wide.walkLength(abc), 1u);
    r = wide.search(3 + kHashSize + 1, 2, 3);
    EXPECT_LT(r.best.length, 3u);
}

}  // namespace
}  // namespace kovra::test
