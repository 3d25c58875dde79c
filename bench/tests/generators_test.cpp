/*
 * Checks the input generators against the properties the benchmark relies on: exact length,
 * triples that share a hash, runs of a minimum length, and the same bytes for the same seed.
 * positionHash is first tied to the encoder's word arithmetic, and the collision tests then use it
 * to judge generated data. Seeds are fixed, so the thresholds on distinct values give the same
 * verdict on each run.
 */
#include "generators.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kovra::bench {
namespace {

// The encoder computes the hash from machine words: the 16-bit word at a
// position plus the low half of the 32-bit word shifted right by 9. The
// byte formula must agree with that for every triple and any fourth byte.
TEST(Generators, PositionHashMatchesTheWordForm)
{
    // By the word form: 0x6261 is 25185, 0x636261 >> 9 is 12721, and their sum 37906 less 32768 is
    // 5138.
    EXPECT_EQ(positionHash('a', 'b', 'c'), 5138u);
    EXPECT_EQ(positionHash(0, 0, 0), 0u);
    // The strides 5, 3 and 7 thin out the 16.7 million triples to 52 * 86 * 37 = 165,464, each
    // tried with three fourth bytes.
    for (uint32_t b0 = 0; b0 < 256; b0 += 5)
        for (uint32_t b1 = 0; b1 < 256; b1 += 3)
            for (uint32_t b2 = 0; b2 < 256; b2 += 7)
                for (uint32_t b3 : {0u, 1u, 0xFFu}) {
                    uint32_t word = b0 | b1 << 8 | b2 << 16 | b3 << 24;
                    // The fourth byte starts at bit 24, so after the shift it starts at bit 15.
                    // The mask keeps just that one bit of it, worth 32768, which the modulo
                    // removes.
                    uint32_t expected = ((word & 0xFFFF) + ((word >> 9) & 0xFFFF)) % 32768;
                    ASSERT_EQ(positionHash(uint8_t(b0), uint8_t(b1), uint8_t(b2)), expected)
                        << b0 << " " << b1 << " " << b2 << " " << b3;
                }
}

TEST(Generators, RepeatToSizeWrapsAndCuts)
{
    const std::vector<uint8_t> seed = {1, 2, 3};
    EXPECT_EQ(repeatToSize(seed, 7), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1}));
    // A size below the seed's length cuts the first copy; an empty seed could never fill the size,
    // so it must throw.
    EXPECT_EQ(repeatToSize(seed, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_THROW(repeatToSize({}, 4), std::invalid_argument);
}

TEST(Generators, SharedPrefixRecordsAgreeOnThreeBytesOnly)
{
    const size_t size = 64 * 1024 + 1;  // cuts the last record short
    auto data = sharedPrefixRecords(size, 2, 7);
    ASSERT_EQ(data.size(), size);
    // Uniformly random tails would give about 11,880 distinct values, so the bound of 11000 leaves
    // some slack but fails if tails repeat much.
    std::set<std::string> tails;
    // Records are 5 bytes: 13107 of them fill 65535 bytes, and the loop's bound skips the 2 bytes
    // of the cut one.
    for (size_t at = 0; at + 5 <= data.size(); at += 5) {
        ASSERT_EQ(std::string(data.begin() + at, data.begin() + at + 3), "abc") << at;
        tails.insert(std::string(data.begin() + at + 3, data.begin() + at + 5));
    }
    // 13107 records over 65536 possible tails: nearly all distinct.
    EXPECT_GT(tails.size(), 11000u);
}

TEST(Generators, CollidingTriplesShareOneHashButDiffer)
{
    auto data = hashCollidingTriples(30000, 7);
    ASSERT_EQ(data.size(), 30000u);
    std::set<std::string> triples;
    for (size_t at = 0; at + 3 <= data.size(); at += 3) {
        ASSERT_EQ(positionHash(data[at], data[at + 1], data[at + 2]), positionHash('a', 'b', 'c')) << at;
        triples.insert(std::string(data.begin() + at, data.begin() + at + 3));
    }
    // Exactly 512 triples have this hash, two for each middle byte, so this asks for most of them
    // to appear.
    EXPECT_GT(triples.size(), 400u);
}

TEST(Generators, CollidingTriplesBetweenRunsAlternate)
{
    // A multiple of 3, so whole triples fill each stretch. The 100 extra bytes begin a third
    // stretch, and only their count is checked.
    const size_t stretch = 3000;
    auto data = collidingTriplesBetweenRuns(4 * stretch + 100, stretch, 7);
    ASSERT_EQ(data.size(), 4 * stretch + 100);
    for (size_t period = 0; period < 2; ++period) {
        const size_t start = period * 2 * stretch;
        for (size_t at = start; at + 3 <= start + stretch; at += 3)
            ASSERT_EQ(positionHash(data[at], data[at + 1], data[at + 2]), positionHash('a', 'b', 'c')) << at;
        for (size_t at = start + stretch; at < start + 2 * stretch; ++at)
            ASSERT_EQ(data[at], data[start + stretch]) << at;
    }
}

TEST(Generators, LongRunsStayWithinTheirLengths)
{
    auto data = longRuns(1 << 20, 7);
    ASSERT_EQ(data.size(), 1u << 20);
    size_t start = 0;
    // Goes one step past the last byte so that the final run is closed too. That run may be cut by
    // the requested size, so it is exempt from the minimum.
    for (size_t i = 1; i <= data.size(); ++i) {
        if (i < data.size() && data[i] == data[start])
            continue;
        // A run may look longer when the next one picks the same byte.
        size_t length = i - start;
        if (i < data.size()) {
            EXPECT_GE(length, 64u) << "run at " << start;
        }
        start = i;
    }
}

TEST(Generators, SameSeedSameBytes)
{
    EXPECT_EQ(randomBytes(1000, 1), randomBytes(1000, 1));
    // Guards against a generator that ignores its seed, which the equality checks alone would let
    // through.
    EXPECT_NE(randomBytes(1000, 1), randomBytes(1000, 2));
    EXPECT_EQ(hashCollidingTriples(999, 3), hashCollidingTriples(999, 3));
    EXPECT_EQ(longRuns(10000, 3), longRuns(10000, 3));
}

}  // namespace
}  // namespace kovra::bench
