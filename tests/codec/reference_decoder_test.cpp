// The decoder against the plain reference decoder of the test support, on
// streams built token by token (which reach every kind of token, in groups
// far from and near the end of the input, every failure and every cut) and
// on encoder output. Whatever path the decoder takes must give the same
// result, length variable and bytes, leave the bytes after them untouched
// (under AddressSanitizer not even read), and its size walk must agree.
#include <gtest/gtest.h>

#include <algorithm>

#include "decode_check.h"
#include "stream_generator.h"
#include "support.h"

namespace kovra::test {
namespace {

// Capacities where the output tests change their verdict: around the whole
// output, around the start of a token, anywhere, and room for a failing token.
std::vector<uint32_t> capacitiesFor(const GeneratedStream &g, uint64_t walkSize, uint64_t &seed) {
    std::vector<uint32_t> caps = {uint32_t(walkSize + 65807)};
    if (walkSize > 0) caps.push_back(uint32_t(walkSize - 1 - splitmix(seed) % std::min<uint64_t>(walkSize, 4)));
    caps.push_back(uint32_t(walkSize + splitmix(seed) % 4));
    if (!g.tokenStarts.empty()) {
        const uint64_t start = g.tokenStarts[splitmix(seed) % g.tokenStarts.size()];
        caps.push_back(uint32_t(start + splitmix(seed) % 20));
    }
    caps.push_back(uint32_t(1 + splitmix(seed) % (4 * g.stream.size() + 64)));
    for (auto &c : caps) c = std::max<uint32_t>(c, 1);
    return caps;
}

TEST(ReferenceDecoder, GeneratedStreamsDecodeAlike) {
    TokenStats seen;
    uint64_t seed = 5;
    GeneratorLimits limits;
    limits.maxOutput = 1 << 16;
    for (int i = 0; i < 20000; ++i) {
        const Bytes choices = randomBytes(8 + splitmix(seed) % (i % 10 == 0 ? 2000 : 300), seed);
        ChoiceSource source(choices.data(), choices.size());
        const GeneratedStream g = generateStream(source, limits);
        SCOPED_TRACE("stream " +
                     toHex(Bytes(g.stream.begin(), g.stream.begin() + std::min<size_t>(g.stream.size(), 48))));
        const WalkCheck walk = checkSizeWalk(g.stream, &seen);
        ASSERT_EQ(walk.failure, "");
        for (uint32_t capacity : capacitiesFor(g, walk.size, seed)) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            ASSERT_EQ(checkDecode(g.stream, capacity).failure, "");
        }
    }
    // The streams must reach what this test is for: were the generator to
    // stop building some kind of token, the test would quietly weaken.
    for (int k = 0; k < 8; ++k)
        for (int place = 0; place < kPlacements; ++place)
            EXPECT_GT(seen.storedRuns[k][place], 0u) << "stored run at token " << k << ", placement " << place;
    for (unsigned width = 2; width <= 5; ++width) {
        EXPECT_GT(seen.matches[1][width], 0u) << "far match code of " << width << " nibbles";
        EXPECT_GT(seen.storedRunCodes[1][width], 0u) << "far stored-run code of " << width << " nibbles";
    }
    for (unsigned width = 2; width <= 3; ++width) {
        EXPECT_GT(seen.matches[0][width], 0u) << "near match code of " << width << " nibbles";
        EXPECT_GT(seen.storedRunCodes[0][width], 0u) << "near stored-run code of " << width << " nibbles";
    }
    for (uint64_t n : seen.lengthForms) EXPECT_GT(n, 0u);
    for (uint64_t n : seen.storedRunHighParts) EXPECT_GT(n, 0u);
    for (int32_t status :
         {StatusOk, StatusTruncatedOffset, StatusTruncatedLength, StatusTruncatedLongLength, StatusOffsetBeforeStart})
        EXPECT_GT(seen.results[resultIndex(status)], 0u) << "size walks ending with " << status;
    if (HasFailure()) seen.print(stderr);
}

TEST(ReferenceDecoder, EncodedStreamsAtEveryKindOfCapacity) {
    uint64_t seed = 9;
    for (int i = 0; i < 60; ++i) {
        const size_t n = 1 + splitmix(seed) % 60000;
        const Bytes input = (i % 3 == 0)   ? wordSoup(n, seed)
                            : (i % 3 == 1) ? randomBytes(n, seed)
                                           : repeat(uint8_t(i), n);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        ASSERT_EQ(checkSizeWalk(e.stream).failure, "");
        for (uint32_t capacity :
             {uint32_t(n), uint32_t(n - n / 3), uint32_t(1 + splitmix(seed) % n), uint32_t(n + 100)}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            ASSERT_EQ(checkDecode(e.stream, std::max<uint32_t>(capacity, 1)).failure, "");
        }
    }
}

// The reference decoder is the oracle for everything above: it must itself
// decode the format's worked examples and stored runs exactly.
TEST(ReferenceDecoder, DecodesTheFormatsExamples) {
    struct Case {
        Bytes stream;
        Bytes output;
    } cases[] = {
        {fromHex("68 07 65 6C 6C 6F 20 0A 0E"), text("hello hello hello hello")},
        {fromHex("61 02 62 72 61 63 61 64 0C 01 F2 6F F1 05"), text("abracadabra abracadabra abracadabra")},
        {fromHex("78 FF 00 FF 6F 2D 00"), repeat('x', 1000)},
        {fromHex("78 FF 00 FF EF FF 0F"), repeat('x', 65808)},
    };
    for (const auto &c : cases) {
        const ReferenceResult r = referenceDecode(c.stream, 1 << 20);
        EXPECT_EQ(r.status, StatusOk);
        EXPECT_EQ(r.out, c.output);
    }
    // A literal, then a stored run with high part 0 as token 1: its flag
    // part is 0x41 shifted left once, bit 7 cleared, so 2, for 6 units.
    Bytes data(48);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes stream = fromHex("41 41 58 00 FF FF FF FF");
    stream.insert(stream.end(), data.begin(), data.end());
    const ReferenceResult r = referenceDecode(stream, 1 << 20);
    EXPECT_EQ(r.status, StatusOk);
    Bytes expected = {0x41, 0x58};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace kovra::test
