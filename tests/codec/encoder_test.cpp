// Encoder output, byte for byte, and the rules that decide it: token choice,
// group ends with stored runs, the output limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support.h"

namespace kovra::test {
namespace {

struct EncodeCase {
    const char *name;
    Bytes input;
    uint32_t capacity;  // 0: KovraMaxEncodedSize(n)
    int32_t status;
    const char *stream;  // hex, on StatusOk
};

Bytes abRepeated(size_t times) {
    Bytes b;
    for (size_t i = 0; i < times; ++i) b.insert(b.end(), {'a', 'b'});
    return b;
}

Bytes letters(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t('A' + i);
    return b;
}

TEST(Encoder, ProducesTheExactStream) {
    const std::vector<EncodeCase> cases = {
        {"empty input", {}, 0, StatusOk, "00 FF"},
        {"one byte", {0x41}, 0, StatusOk, "41 FF"},
        {"four distinct bytes", text("ABCD"), 0, StatusOk, "41 1F 42 43 44"},
        {"eight distinct bytes", letters(8), 0, StatusOk, "41 01 42 43 44 45 46 47 48"},
        {"4 x: chain walk, not the run shortcut", repeat('x', 4), 0, StatusOk, "78 FF 00 00"},
        {"5 x: run shortcut", repeat('x', 5), 0, StatusOk, "78 FF 00 01"},
        {"18 x", repeat('x', 18), 0, StatusOk, "78 FF 00 0E"},
        {"19 x", repeat('x', 19), 0, StatusOk, "78 FF 00 0F 00"},
        {"273 x", repeat('x', 273), 0, StatusOk, "78 FF 00 EF 0F"},
        {"274 x", repeat('x', 274), 0, StatusOk, "78 FF 00 FF 0F 00 00"},
        {"1000 x", repeat('x', 1000), 0, StatusOk, "78 FF 00 FF 6F 2D 00"},
        {"65808 x: one longest match", repeat('x', 65808), 0, StatusOk, "78 FF 00 FF EF FF 0F"},
        {"65809 x: a final literal", repeat('x', 65809), 0, StatusOk, "78 BF 00 FF EF FF 8F 07"},
        {"70000 x: second run match in the far regime", repeat('x', 70000), 0, StatusOk,
         "78 FF 00 FF EF FF 0F F0 FF 4F 0F"},
        {"ab repeated", abRepeated(2500), 0, StatusOk, "61 7F 62 02 FF 5F 27 01"},
        {"hello", text("hello hello hello hello"), 0, StatusOk, "68 07 65 6C 6C 6F 20 0A 0E"},
        {"abracadabra", text("abracadabra abracadabra abracadabra"), 0, StatusOk,
         "61 02 62 72 61 63 61 64 0C 01 F2 6F F1 05"},
        // The output limit, tested at group ends.
        {"nine letters at the bound", letters(9), 44, StatusOutputFull, nullptr},
        {"nine letters, one byte more", letters(9), 45, StatusOk, "41 00 42 43 44 45 46 47 48 49 FF"},
        {"seventeen letters at the bound", letters(17), 53, StatusOutputFull, nullptr},
        {"seventeen letters, one byte more", letters(17), 54, StatusOk,
         "41 00 42 43 44 45 46 47 48 49 00 4A 4B 4C 4D 4E 4F 50 51 FF"},
        {"no group end, no limit test", repeat('x', 1000), 40, StatusOk, "78 FF 00 FF 6F 2D 00"},
        {"first group end below 33", wordSoup(200, 1), 33, StatusOutputFull, nullptr},
        // Every store lies below the capacity.
        {"flag byte past a capacity of 1", {0x41}, 1, StatusOutputFull, nullptr},
        {"one byte in 2", {0x41}, 2, StatusOk, "41 FF"},
        {"empty input in 0", {}, 0xFFFFFFFF, StatusOutputFull, nullptr},
        {"empty input in 1", {}, 1, StatusOutputFull, nullptr},
        {"empty input in 2", {}, 2, StatusOk, "00 FF"},
        {"5 x in 3", repeat('x', 5), 3, StatusOutputFull, nullptr},
        {"5 x in 4", repeat('x', 5), 4, StatusOk, "78 FF 00 01"},
        {"1000 x in 6", repeat('x', 1000), 6, StatusOutputFull, nullptr},
        {"1000 x in 7", repeat('x', 1000), 7, StatusOk, "78 FF 00 FF 6F 2D 00"},
        {"eight letters in 8", letters(8), 8, StatusOutputFull, nullptr},
        {"eight letters in 9", letters(8), 9, StatusOk, "41 01 42 43 44 45 46 47 48"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t cap = c.capacity == 0 ? KovraMaxEncodedSize(uint32_t(c.input.size())) : c.capacity;
        if (c.capacity == 0xFFFFFFFF) cap = 0;
        const Encoded e = encode(c.input, cap);
        ASSERT_EQ(e.status, c.status);
        if (c.status == StatusOk)
            EXPECT_EQ(toHex(e.stream), toHex(fromHex(c.stream)));
        else
            EXPECT_EQ(e.length, cap) << "the length variable must be left as it was";
    }
}

// No three-byte string repeats, so everything is a literal until the stall
// span passes 65,528 bytes; then one stored run of 8191 units from input
// position 1, and the rest again as literals.
TEST(Encoder, StallOnUnrepeatedDataEndsInOneStoredRun) {
    const Encoded e = encode(deBruijn3(70000));
    ASSERT_EQ(e.status, StatusOk);
    EXPECT_EQ(e.stream.size(), 70565u);
    const auto tokens = tokensOf(e.stream);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens[0].kind, Token::StoredRun);
    EXPECT_EQ(tokens[0].outputPos, 1u);
    EXPECT_EQ(tokens[0].length, 8191u * 8);
    EXPECT_TRUE(std::all_of(tokens.begin() + 1, tokens.end(), [](const Token &t) { return t.kind == Token::Literal; }));

    // Fewer than 256 counted groups: no stored run at all.
    const Encoded small = encode(deBruijn3(1024));
    ASSERT_EQ(small.status, StatusOk);
    EXPECT_EQ(small.stream.size(), 1152u);
}

TEST(Encoder, RandomDataGrowsByUnderOnePercentThroughStoredRuns) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes input = randomBytes(65536, seed);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        EXPECT_LT(e.stream.size(), 65536u * 101 / 100);
        const auto tokens = tokensOf(e.stream);
        const auto runs =
            std::count_if(tokens.begin(), tokens.end(), [](const Token &t) { return t.kind == Token::StoredRun; });
        EXPECT_GE(runs, 10);
        EXPECT_LE(runs, 35);
        EXPECT_EQ(decodeExact(e.stream), input);
    }
}

// A repeat is found only within the window of 279,615 bytes.
TEST(Encoder, FindsRepeatsWithinTheWindowOnly) {
    const Bytes block = randomBytes(4000, 99);
    for (uint32_t distance : {279415u, 279625u}) {
        SCOPED_TRACE(distance);
        Bytes input = block;
        input.resize(distance, 0);  // zero bytes leave the block's chains intact
        input.insert(input.end(), block.begin(), block.end());
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        const auto tokens = tokensOf(e.stream);
        const auto secondBlock =
            std::find_if(tokens.begin(), tokens.end(), [&](const Token &t) { return t.outputPos >= distance; });
        ASSERT_NE(secondBlock, tokens.end());
        if (distance == 279415) {
            ASSERT_EQ(secondBlock + 1, tokens.end());
            EXPECT_EQ(secondBlock->kind, Token::Match);
            EXPECT_EQ(secondBlock->offset, 279415u);
            EXPECT_EQ(secondBlock->length, 4000u);
            EXPECT_EQ(secondBlock->codeBits, 20u);
        } else {
            for (auto t = secondBlock; t != tokens.end(); ++t)
                EXPECT_FALSE(t->kind == Token::Match && t->length > 16) << "at " << t->outputPos;
        }
        EXPECT_EQ(decodeExact(e.stream), input);
    }
}

// The token at `pos` after appending `tail` to unrepeated data.
Token tokenAt(const Bytes &input, uint64_t pos) {
    const Encoded e = encode(input);
    EXPECT_EQ(e.status, StatusOk);
    EXPECT_EQ(decodeExact(e.stream), input);
    for (const Token &t : tokensOf(e.stream))
        if (t.outputPos == pos) return t;
    ADD_FAILURE() << "no token starts at " << pos;
    return {};
}

TEST(Encoder, ThreeByteRepeatsNeedAShortOffsetCode) {
    const Bytes db = uniqueTriples(30000, 77);
    auto withRepeat = [&](size_t at, size_t from, size_t n) {
        Bytes b(db.begin(), db.begin() + at);
        b.insert(b.end(), db.begin() + from, db.begin() + from + n);
        b.push_back(uint8_t(db[from + n] ^ 0x80));  // ends the repeat
        b.push_back(uint8_t(db[from + n + 1] ^ 0x80));
        return b;
    };
    // Far regime, offset above 17,472: three bytes stay literals, four match
    // with a 20-bit code.
    EXPECT_EQ(tokenAt(withRepeat(20000, 100, 3), 20000).kind, Token::Literal);
    const Token four = tokenAt(withRepeat(20000, 100, 4), 20000);
    EXPECT_EQ(four.kind, Token::Match);
    EXPECT_EQ(four.length, 4u);
    EXPECT_EQ(four.offset, 19900u);
    EXPECT_EQ(four.codeBits, 20u);
    // Far regime with a 16-bit code: three bytes match.
    const Token farShort = tokenAt(withRepeat(20000, 5000, 3), 20000);
    EXPECT_EQ(farShort.kind, Token::Match);
    EXPECT_EQ(farShort.offset, 15000u);
    // Near regime: three bytes at any offset match.
    const Token nearThree = tokenAt(withRepeat(2100, 10, 3), 2100);
    EXPECT_EQ(nearThree.kind, Token::Match);
    EXPECT_EQ(nearThree.offset, 2090u);
    EXPECT_EQ(nearThree.codeBits, 12u);
}

// Capacity only decides between the one stream and StatusOutputFull, and a
// larger capacity never fails where a smaller one succeeded.
TEST(Encoder, SmallerCapacitiesGiveTheSameStreamOrOutputFull) {
    const std::vector<Bytes> inputs = {letters(9), wordSoup(300, 2), randomBytes(700, 3), repeat('x', 1000),
                                       deBruijn3(200)};
    for (const Bytes &input : inputs) {
        const Encoded full = encode(input);
        ASSERT_EQ(full.status, StatusOk);
        bool succeeded = false;
        for (uint32_t cap = 0; cap <= KovraMaxEncodedSize(uint32_t(input.size())) + 1; ++cap) {
            const Encoded e = encode(input, cap);
            if (e.status == StatusOk) {
                EXPECT_EQ(e.stream, full.stream) << "capacity " << cap;
                succeeded = true;
            } else {
                ASSERT_EQ(e.status, StatusOutputFull);
                EXPECT_EQ(e.length, cap);
                EXPECT_FALSE(succeeded) << "failed at " << cap << " after succeeding below";
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// KovraMaxEncodedSize(n) is one byte short for inputs of 8k + 1 literals;
// one byte more is always enough.
TEST(Encoder, OneByteOverTheBoundAlwaysSuffices) {
    const Bytes db = deBruijn3(8 * 3000 + 1);
    for (uint32_t k = 1; k <= 3000; ++k) {
        const Bytes input(db.begin(), db.begin() + 8 * k + 1);
        const uint32_t bound = KovraMaxEncodedSize(uint32_t(input.size()));
        ASSERT_EQ(encode(input, bound).status, StatusOutputFull) << "k = " << k;
        ASSERT_EQ(encode(input, bound + 1).status, StatusOk) << "k = " << k;
    }
    uint64_t seed = 42;
    for (int i = 0; i < 300; ++i) {
        const size_t n = 1 + splitmix(seed) % 20000;
        const Bytes input = (i % 2) ? randomBytes(n, seed) : wordSoup(n, seed);
        ASSERT_EQ(encode(input).status, StatusOk) << "size " << n;
    }
}

TEST(Encoder, WorkspaceVariantGivesIdenticalOutput) {
    const uint32_t wsSize = KovraEncodeWorkspaceSize();
    EXPECT_EQ(wsSize, 256u * 1024);
    auto ws = std::make_unique<uint32_t[]>(wsSize / 4);
    for (const Bytes &input : {wordSoup(100000, 5), randomBytes(70000, 6), deBruijn3(70000)}) {
        const Encoded e = encode(input);
        std::vector<uint8_t> out(KovraMaxEncodedSize(uint32_t(input.size())) + 1);
        uint32_t len = uint32_t(out.size());
        std::fill_n(ws.get(), wsSize / 4, 0x12345678u);  // stale content must not matter
        ASSERT_EQ(KovraEncodeWithWorkspace(out.data(), &len, input.data(), uint32_t(input.size()), ws.get()), StatusOk);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), e.stream);
    }
    uint32_t len = 100;
    uint8_t out[100];
    EXPECT_EQ(KovraEncodeWithWorkspace(out, &len, out, 10, nullptr), StatusInvalidArgument);
}

// A null input is refused by every encoder entry, empty or not, as the
// header lists it, and the length variable is left alone.
TEST(Encoder, EveryEntryRefusesANullInputEvenWhenEmpty) {
    uint32_t largest = KovraEncodeFastWorkspaceSize();
    for (int level = 0; level <= 9; ++level)
        largest = std::max(largest, KovraEncodeLevelWorkspaceSize(level));
    std::vector<uint64_t> workspace(largest / 8 + 1);
    uint8_t out[64];
    for (const uint32_t srcLen : {0u, 5u}) {
        SCOPED_TRACE(srcLen);
        uint32_t len = sizeof out;
        EXPECT_EQ(KovraEncode(out, &len, nullptr, srcLen), StatusInvalidArgument);
        EXPECT_EQ(KovraEncodeWithWorkspace(out, &len, nullptr, srcLen, workspace.data()), StatusInvalidArgument);
        EXPECT_EQ(KovraEncodeFast(out, &len, nullptr, srcLen, workspace.data()), StatusInvalidArgument);
        for (int level = 0; level <= 9; ++level)
            EXPECT_EQ(KovraEncodeLevel(out, &len, nullptr, srcLen, level, workspace.data(),
                                       KovraEncodeLevelWorkspaceSize(level)),
                      StatusInvalidArgument)
                << level;
        EXPECT_EQ(len, sizeof out);
    }
}

// Positions near the end hash bytes past the input; those count as zero and
// are never read, so what follows the input in memory changes nothing.
TEST(Encoder, OutputDoesNotDependOnMemoryPastTheInput) {
    uint64_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        const size_t n = 1 + splitmix(seed) % 3000;
        Bytes input = (i % 3 == 0) ? deBruijn3(n) : (i % 3 == 1) ? randomBytes(n, seed) : wordSoup(n, seed);
        const Encoded exact = encode(input);
        ASSERT_EQ(exact.status, StatusOk);
        for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
            Bytes padded = input;
            padded.insert(padded.end(), 4, fill);
            std::vector<uint8_t> out(KovraMaxEncodedSize(uint32_t(n)) + 1);
            uint32_t len = uint32_t(out.size());
            ASSERT_EQ(KovraEncode(out.data(), &len, padded.data(), uint32_t(n)), StatusOk);
            ASSERT_EQ(Bytes(out.begin(), out.begin() + len), exact.stream) << "size " << n;
        }
    }
}

// A stored run starts wherever its checkpoint's flag byte was: on a byte
// boundary it ends with a padding nibble 15, in the high half of a byte it
// ends on a boundary without one. Both must decode.
TEST(Encoder, StoredRunsStartInEitherPhase) {
    bool seen[2] = {false, false};
    uint64_t seed = 1000;
    for (int i = 0; i < 400 && !(seen[0] && seen[1]); ++i) {
        // Random data with short repeats sprinkled in moves the checkpoint
        // to assorted phases before the stalls that end in stored runs.
        Bytes input = randomBytes(20000, seed++);
        for (size_t at = 500; at + 40 < input.size(); at += 300 + splitmix(seed) % 700)
            std::copy_n(input.begin() + at - 200, 5 + splitmix(seed) % 6, input.begin() + at);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        for (const Token &t : tokensOf(e.stream))
            if (t.kind == Token::StoredRun) seen[t.startsInHighPhase] = true;
        ASSERT_EQ(decodeExact(e.stream), input);
    }
    EXPECT_TRUE(seen[0]) << "no stored run started on a byte boundary";
    EXPECT_TRUE(seen[1]) << "no stored run started in the high half of a byte";
}

}  // namespace
}  // namespace kovra::test
