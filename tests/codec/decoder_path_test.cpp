// The decoder's writing paths: which one runs, and their stores where they
// differ from a byte-at-a-time copy. Every case runs on every path this
// processor can run, each called directly, and through KovraDecode; ctest
// runs the binary once more with KOVRA_DECODER=portable, so that the public
// calls are tested on that path too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stream/decode_paths.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kovra::test {
namespace {

bool processorHas(const char *path) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (std::string(path) == "avx2")
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    if (std::string(path) == "avx512")
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
#endif
    return std::string(path) == "portable";
}

TEST(DecoderPath, IsTheOneTheProcessorAndTheEnvironmentAskFor) {
    const char *forced = std::getenv("KOVRA_DECODER");
    const char *best = processorHas("avx512") ? "avx512" : processorHas("avx2") ? "avx2" : "portable";
    // A path that the processor cannot run is passed over.
    const char *expected = forced && processorHas(forced) ? forced : best;
    EXPECT_STREQ(KovraDecoderPath(), expected);
    // Asked again, the answer stays.
    EXPECT_STREQ(KovraDecoderPath(), KovraDecoderPath());
}

TEST(DecoderPath, EveryPathThisProcessorHasIsListedAsRunning) {
    unsigned running = 0;
    for (unsigned i = 0; i < kDecoderPathCount; ++i) {
        SCOPED_TRACE(kDecoderPaths[i].name);
        EXPECT_EQ(kDecoderPaths[i].runsHere(), processorHas(kDecoderPaths[i].name));
        running += kDecoderPaths[i].runsHere();
    }
    EXPECT_GE(running, 1u);
    EXPECT_STREQ(kDecoderPaths[0].name, "portable");
}

// The paths to test: each one that runs here, and KovraDecode (null).
std::vector<const DecoderPath *> pathsToTest() {
    std::vector<const DecoderPath *> paths{nullptr};
    for (unsigned i = 0; i < kDecoderPathCount; ++i)
        if (kDecoderPaths[i].runsHere()) paths.push_back(&kDecoderPaths[i]);
    return paths;
}

const char *nameOf(const DecoderPath *path) { return path ? path->name : "KovraDecode"; }

// Decodes on `path` with the length variable's rule of KovraDecode.
int32_t decodeOn(const DecoderPath *path, uint8_t *dst, uint32_t *len, const Bytes &stream) {
    if (!path) return KovraDecode(dst, len, stream.data(), uint32_t(stream.size()));
    uint32_t produced = 0;
    const int32_t status = path->decode(dst, *len, stream.data(), uint32_t(stream.size()), &produced);
    if (status == StatusOk) *len = produced;
    return status;
}

// A token for the stream under test: a literal (length 0) or a match.
struct Token {
    uint8_t literal = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Writes the tokens in groups of eight behind flag bytes, each match's offset
// in the regime of its output position.
Bytes streamOf(uint8_t first, const std::vector<Token> &tokens) {
    StreamBuilder s(first);
    uint64_t pos = 1;
    for (size_t g = 0; g < tokens.size(); g += 8) {
        const size_t end = std::min(tokens.size(), g + 8);
        uint8_t flags = 0;
        for (size_t t = g; t < end; ++t)
            if (tokens[t].length) flags |= uint8_t(0x80 >> (t - g));
        s.byte(flags);
        for (size_t t = g; t < end; ++t) {
            if (tokens[t].length) {
                s.offsetAt(pos, tokens[t].offset).length(tokens[t].length);
                pos += tokens[t].length;
            } else {
                s.byte(tokens[t].literal);
                ++pos;
            }
        }
    }
    return s.bytes();
}

// What the tokens produce, a byte at a time.
Bytes outputOf(uint8_t first, const std::vector<Token> &tokens) {
    Bytes out{first};
    for (const Token &t : tokens) {
        if (!t.length) out.push_back(t.literal);
        for (uint32_t i = 0; i < t.length; ++i) out.push_back(out[out.size() - t.offset]);
    }
    return out;
}

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardValue = 0xA5;

// Decodes into a buffer of exactly the expected output's size, between guard
// bytes that must stay as they are (and under AddressSanitizer may not be
// touched at all), and compares the bytes.
void expectExactDecodeOn(const DecoderPath *path, const Bytes &stream, const Bytes &expected) {
    SCOPED_TRACE(nameOf(path));
    std::vector<uint8_t> buf(kGuard + expected.size() + kGuard, kGuardValue);
    uint8_t *dst = buf.data() + kGuard;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(buf.data(), kGuard);
    ASAN_POISON_MEMORY_REGION(dst + expected.size(), kGuard);
#endif
    uint32_t len = uint32_t(expected.size());
    const int32_t status = decodeOn(path, dst, &len, stream);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(buf.data(), buf.size());
#endif
    ASSERT_EQ(status, StatusOk);
    ASSERT_EQ(len, expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst));
    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buf[i], kGuardValue) << "byte " << kGuard - i << " before the output was written";
        ASSERT_EQ(dst[expected.size() + i], kGuardValue) << "byte " << i << " after the output was written";
    }
}

// The same with a capacity far beyond the output (room for eight of the
// longest matches after any group), where the decoder skips the capacity
// tests inside a group: the bytes after the output must stay untouched.
void expectDecodeWithAmpleRoomOn(const DecoderPath *path, const Bytes &stream, const Bytes &expected) {
    SCOPED_TRACE(nameOf(path));
    static std::vector<uint8_t> buf(1 << 20);
    std::fill(buf.begin(), buf.begin() + expected.size() + kGuard, kGuardValue);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(buf.data() + expected.size(), kGuard);
#endif
    uint32_t len = uint32_t(buf.size());
    const int32_t status = decodeOn(path, buf.data(), &len, stream);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(buf.data() + expected.size(), kGuard);
#endif
    ASSERT_EQ(status, StatusOk);
    ASSERT_EQ(len, expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin()));
    for (size_t i = 0; i < kGuard; ++i)
        ASSERT_EQ(buf[expected.size() + i], kGuardValue) << "byte " << i << " after the output was written";
}

void expectExactDecode(const Bytes &stream, const Bytes &expected) {
    for (const DecoderPath *path : pathsToTest()) {
        expectExactDecodeOn(path, stream, expected);
        if (testing::Test::HasFatalFailure()) return;
    }
}

void expectDecodeWithAmpleRoom(const Bytes &stream, const Bytes &expected) {
    for (const DecoderPath *path : pathsToTest()) {
        expectDecodeWithAmpleRoomOn(path, stream, expected);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// `count` literals after the first byte, then, if `highPhase`, a match of 3
// bytes so that the next token starts in the high half of a byte.
std::vector<Token> lead(uint32_t count, bool highPhase) {
    std::vector<Token> tokens;
    uint64_t seed = count;
    for (uint32_t i = 0; i < count; ++i) tokens.push_back({uint8_t(splitmix(seed)), 0, 0});
    if (highPhase) tokens.push_back({0, 1, 3});
    return tokens;
}

// Literals that follow the token under test: with the capacity ending at
// that token they are never decoded, but they make the whole group lie in
// the input, which is where the fast stores run.
void addTrailer(std::vector<Token> &tokens) {
    for (int i = 0; i < 96; ++i) tokens.push_back({uint8_t(0xF0 + i % 16), 0, 0});
}

const uint32_t kLeads[] = {0, 1, 4, 6, 7, 8, 15, 16, 31, 40, 420};

TEST(DecoderPath, LiteralRunsEndingAtTheCapacity) {
    for (uint32_t n : kLeads)
        for (bool high : {false, true})
            for (uint32_t run = 1; run <= 8; ++run) {
                SCOPED_TRACE(testing::Message() << n << " lead literals, high phase " << high << ", run " << run);
                std::vector<Token> tokens = lead(n, high);
                for (uint32_t i = 0; i < run; ++i) tokens.push_back({uint8_t(0x60 + i), 0, 0});
                const Bytes expected = outputOf(0x41, tokens);
                addTrailer(tokens);
                expectExactDecode(streamOf(0x41, tokens), expected);
                if (HasFatalFailure()) return;
            }
}

// Offsets on both sides of every width the stores use (8, 16, 32 bytes) and
// of the length where whole copies go to the library, lengths from the
// shortest to several pieces.
TEST(DecoderPath, MatchesEndingAtTheCapacity) {
    std::vector<uint32_t> lengths, offsets;
    for (uint32_t len = 3; len <= 40; ++len) lengths.push_back(len);
    for (uint32_t len : {47u, 48u, 49u, 63u, 64u, 65u, 100u, 255u, 256u, 257u, 300u}) lengths.push_back(len);
    for (uint32_t offset = 1; offset <= 40; ++offset) offsets.push_back(offset);
    for (uint32_t offset : {64u, 255u, 256u, 257u, 300u, 400u}) offsets.push_back(offset);
    for (uint32_t n : kLeads)
        for (bool high : {false, true})
            for (uint32_t offset : offsets)
                for (uint32_t len : lengths) {
                    if (offset > 1 + n + 3 * high) continue;  // before the output's start
                    SCOPED_TRACE(testing::Message() << n << " lead literals, high phase " << high << ", offset "
                                                    << offset << ", length " << len);
                    std::vector<Token> tokens = lead(n, high);
                    tokens.push_back({0, offset, len});
                    const Bytes expected = outputOf(0x41, tokens);
                    addTrailer(tokens);
                    const Bytes stream = streamOf(0x41, tokens);
                    expectExactDecode(stream, expected);
                    expectDecodeWithAmpleRoom(stream, outputOf(0x41, tokens));
                    if (HasFatalFailure()) return;
                }
}

// Every ordered pair of matches from `kinds`, each pair with and without a
// match of three nibbles before it (so that the pair starts in both nibble
// phases) and with and without a literal between its two matches. The walk
// reads a match's successor from a load made at the match itself, shifted by
// the match's width, unless the match has a length item; every width and
// length item meets every other here, inside groups and across them.
std::vector<Token> everyPairOf(const std::vector<Token> &kinds) {
    std::vector<Token> tokens;
    for (const Token &a : kinds)
        for (const Token &b : kinds)
            for (int variant = 0; variant < 4; ++variant) {
                if (variant & 1) tokens.push_back({0, 5, 3});
                tokens.push_back(a);
                if (variant & 2) tokens.push_back({uint8_t(variant), 0, 0});
                tokens.push_back(b);
            }
    return tokens;
}

// Near offset codes of 8 and 12 bits with lengths of no, an 8-bit and a
// 16-bit length item; the output passes into the far regime on the way.
TEST(DecoderPath, NearMatchesAfterMatchesOfEveryCodeSize) {
    std::vector<Token> tokens = lead(300, false);
    std::vector<Token> kinds;
    for (uint32_t offset : {5u, 200u})
        for (uint32_t len : {3u, 17u, 18u, 272u, 273u}) kinds.push_back({0, offset, len});
    const std::vector<Token> pairs = everyPairOf(kinds);
    tokens.insert(tokens.end(), pairs.begin(), pairs.end());
    const Bytes expected = outputOf(0x41, tokens);
    addTrailer(tokens);
    const Bytes stream = streamOf(0x41, tokens);
    expectExactDecode(stream, expected);
    expectDecodeWithAmpleRoom(stream, outputOf(0x41, tokens));
}

// Far offset codes of every width, after an output long enough for the
// 20-bit ones, decoded with a capacity that ends at the output (the output
// is tested at each token) and with ample room (it is not).
TEST(DecoderPath, FarMatchesAfterMatchesOfEveryCodeSize) {
    std::vector<Token> tokens = lead(40, false);
    tokens.insert(tokens.end(), 2, Token{0, 40, 65807});
    std::vector<Token> kinds;
    for (uint32_t offset : {5u, 300u, 5000u, 100000u})
        for (uint32_t len : {3u, 18u, 273u}) kinds.push_back({0, offset, len});
    const std::vector<Token> pairs = everyPairOf(kinds);
    tokens.insert(tokens.end(), pairs.begin(), pairs.end());
    const Bytes expected = outputOf(0x41, tokens);
    addTrailer(tokens);
    const Bytes stream = streamOf(0x41, tokens);
    expectExactDecode(stream, expected);
    expectDecodeWithAmpleRoom(stream, outputOf(0x41, tokens));
}

// A run of one byte (offset 1) longer than 32 bytes right after a literal
// run of each length, and after a match: the AVX-512 path takes the byte
// from the literal run's register when the run ends at the match.
TEST(DecoderPath, RunsOfOneByteAfterLiteralRunsOfEveryLength) {
    for (bool far : {false, true})
        for (uint32_t count = 1; count <= 8; ++count) {
            SCOPED_TRACE(testing::Message() << "far " << far << ", " << count << " literals");
            std::vector<Token> tokens = lead(far ? 2200 : 20, false);
            for (uint32_t len : {33u, 100u, 3000u}) {
                for (uint32_t i = 0; i < count; ++i) tokens.push_back({uint8_t(0x30 + 7 * i + len), 0, 0});
                tokens.push_back({0, 1, len});
                tokens.push_back({0, 7, 3});
                tokens.push_back({0, 1, len});
            }
            const Bytes expected = outputOf(0x41, tokens);
            addTrailer(tokens);
            expectExactDecode(streamOf(0x41, tokens), expected);
            if (HasFatalFailure()) return;
        }
}

// A token refused for an offset before the start, right after a match or a
// run: nothing of it is written, and the bytes produced before it are whole.
TEST(DecoderPath, FailedTokenLeavesTheBytesAfterTheOutput) {
    for (uint32_t len : {3u, 8u, 9u, 16u, 17u, 33u}) {
        SCOPED_TRACE(len);
        std::vector<Token> tokens = lead(20, false);
        tokens.push_back({0, 5, len});
        const Bytes produced = outputOf(0x41, tokens);
        tokens.push_back({0, uint32_t(produced.size() + 1), 3});
        addTrailer(tokens);
        const Bytes stream = streamOf(0x41, tokens);
        for (const DecoderPath *path : pathsToTest()) {
            SCOPED_TRACE(nameOf(path));
            std::vector<uint8_t> buf(produced.size() + 200, kGuardValue);
            uint32_t cap = uint32_t(buf.size());
            ASSERT_EQ(decodeOn(path, buf.data(), &cap, stream), StatusOffsetBeforeStart);
            EXPECT_EQ(cap, buf.size());
            EXPECT_TRUE(std::equal(produced.begin(), produced.end(), buf.begin()));
            for (size_t i = produced.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuardValue) << "byte " << i;
        }
    }
}

// A group of eight of the longest matches: with room for all of them the
// decoder may skip the capacity tests inside the group; one byte less and the
// last match is refused before it writes anything.
TEST(DecoderPath, GroupOfLongestMatchesAtTheCapacity) {
    std::vector<Token> tokens = lead(8, false);  // a whole group first
    tokens.insert(tokens.end(), 8, Token{0, 1, 65807});
    const Bytes expected = outputOf(0x41, tokens);
    addTrailer(tokens);
    const Bytes stream = streamOf(0x41, tokens);
    for (const DecoderPath *path : pathsToTest())
    for (uint32_t capacity : {uint32_t(expected.size()), uint32_t(expected.size() - 1)}) {
        SCOPED_TRACE(testing::Message() << nameOf(path) << ", capacity " << capacity);
        std::vector<uint8_t> buf(capacity + kGuard, kGuardValue);
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(buf.data() + capacity, kGuard);
#endif
        uint32_t len = capacity;
        const int32_t status = decodeOn(path, buf.data(), &len, stream);
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(buf.data() + capacity, kGuard);
#endif
        const bool whole = capacity == expected.size();
        ASSERT_EQ(status, whole ? StatusOk : StatusMatchOverflow);
        EXPECT_EQ(len, capacity);
        const size_t produced = whole ? expected.size() : expected.size() - 65807;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + produced, buf.begin()));
        for (size_t i = produced; i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuardValue) << "byte " << i;
    }
}

}  // namespace
}  // namespace kovra::test
