// Decoder behaviour on hand-built streams: results, what is written, what is
// left alone, and agreement with the decoded-size walk.
#include <gtest/gtest.h>

#include <cstring>

#include "decode_check.h"
#include "support.h"

namespace kovra::test {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

struct DecodeCase {
    const char *name;
    Bytes stream;
    uint32_t capacity;
    int32_t status;
    Bytes output;  // on StatusOk: everything; otherwise the bytes before the failing token
};

// Decodes into a buffer of `capacity` bytes followed by guard bytes, and
// checks the result, the length variable, the bytes produced and that no byte
// after them changed.
void checkCase(const DecodeCase &c) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf(c.capacity + kGuardBytes, kGuard);
    uint32_t len = c.capacity;
    const int32_t status = KovraDecode(buf.data(), &len, c.stream.data(), uint32_t(c.stream.size()));
    ASSERT_EQ(status, c.status);
    if (status == StatusOk)
        EXPECT_EQ(len, c.output.size());
    else
        EXPECT_EQ(len, c.capacity) << "the length variable must keep the capacity";
    ASSERT_LE(c.output.size(), c.capacity);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.output.size()), c.output);
    for (size_t i = c.output.size(); i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kGuard) << "byte " << i << " past the produced ones was written";
}

// The walk's status equals the decoder's with room to spare, and its size is
// what a full decode produces.
void checkDecodedSizeAgrees(const Bytes &stream) {
    uint64_t size = 0;
    const int32_t walk = KovraDecodedSize(stream.data(), uint32_t(stream.size()), &size);
    const uint32_t roomy = uint32_t(size) + 65807;  // room for any one token
    std::vector<uint8_t> buf(roomy);
    uint32_t len = roomy;
    EXPECT_EQ(KovraDecode(buf.data(), &len, stream.data(), uint32_t(stream.size())), walk);
    if (walk == StatusOk) {
        EXPECT_EQ(len, size);
        std::vector<uint8_t> exact(size);
        uint32_t exactLen = uint32_t(size);
        EXPECT_EQ(KovraDecode(exact.data(), &exactLen, stream.data(), uint32_t(stream.size())), StatusOk);
        EXPECT_EQ(exactLen, size);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), buf.begin()));
    }
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes iota(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
    return b;
}

// First byte, then a stored run of `bytes` (multiple of 8, >= 32) as the only
// token of a group: output position 1 + bytes afterwards.
StreamBuilder storedPrefix(const Bytes &data) {
    const uint32_t v = uint32_t(data.size() / 8 - 4);
    StreamBuilder s(0x41);
    s.byte(uint8_t(0x80 | (v % 128))).byte(uint8_t(4 * (v / 128))).escape().padToByte(15).raw(data);
    return s;
}

std::vector<DecodeCase> formatCases() {
    const Bytes data32 = iota(32, 0x10);
    const Bytes data48 = iota(48, 0x60);
    std::vector<DecodeCase> cases = {
        {"hello", fromHex("68 07 65 6C 6C 6F 20 0A 0E"), 100, StatusOk, text("hello hello hello hello")},
        {"abracadabra, items in the high phase", fromHex("61 02 62 72 61 63 61 64 0C 01 F2 6F F1 05"), 100, StatusOk,
         text("abracadabra abracadabra abracadabra")},
        {"1000 x", fromHex("78 FF 00 FF 6F 2D 00"), 1000, StatusOk, repeat('x', 1000)},
        {"65808 x", fromHex("78 FF 00 FF EF FF 0F"), 70000, StatusOk, repeat('x', 65808)},
        {"stored run of 32", concat(fromHex("41 80 00 FF FF FF FF"), data32), 33, StatusOk, concat({0x41}, data32)},
        {"one byte", fromHex("41"), 1, StatusOk, {0x41}},
        {"first byte and a flag byte", fromHex("41 FF"), 10, StatusOk, {0x41}},
        {"capacity 1 stops after the first byte", fromHex("68 07 65 6C 6C 6F 20 0A 0E"), 1, StatusOk, {0x68}},
        {"padding nibble and stray flag bits are ignored", fromHex("68 04 65 6C 6C 6F 20 0A FE"), 100, StatusOk,
         text("hello hello hello hello")},
        {"stored run as the second token takes its count from the shifted flags",
         concat(fromHex("41 41 58 00 FF FF FF FF"), data48), 100, StatusOk, concat({0x41, 0x58}, data48)},
        {"stored run followed by one byte: a flag byte with no token",
         concat(concat(fromHex("41 80 00 FF FF FF FF"), data32), {0x00}), 100, StatusOk, concat({0x41}, data32)},
        {"stored run followed by 00 00: one literal",
         concat(concat(fromHex("41 80 00 FF FF FF FF"), data32), {0x00, 0x00}), 100, StatusOk,
         concat(concat({0x41}, data32), {0x00})},
        {"stored run data cut short",
         concat(fromHex("41 80 00 FF FF FF FF"), iota(31)),
         100,
         StatusTruncatedLongLength,
         {0x41}},
    };

    // 17 literals after the first byte, capacity 5: the first five bytes.
    {
        StreamBuilder s(0x41);
        s.byte(0x00);
        for (int i = 0; i < 8; ++i) s.byte(uint8_t(0x42 + i));
        s.byte(0x00);
        for (int i = 8; i < 16; ++i) s.byte(uint8_t(0x42 + i));
        s.byte(0x7F).byte(0x52);
        cases.push_back({"literals beyond the capacity", s.bytes(), 5, StatusOk, iota(5, 0x41)});
        cases.push_back({"all 18 bytes", s.bytes(), 18, StatusOk, iota(18, 0x41)});
    }
    // Two literals, then a match of offset 1 and length 10.
    {
        const Bytes s = StreamBuilder(0x41).byte(0x20).byte(0x42).byte(0x43).nearOffset(1).length(10).bytes();
        cases.push_back(
            {"match ending exactly at the capacity", s, 13, StatusOk, concat(fromHex("41 42 43"), repeat(0x43, 10))});
        cases.push_back({"match crossing the capacity", s, 12, StatusMatchOverflow, fromHex("41 42 43")});
    }
    // Offsets equal to and beyond the output position.
    cases.push_back({"offset equal to the output position copies from byte 0",
                     StreamBuilder(0x41).byte(0x20).byte(0x42).byte(0x43).nearOffset(3).length(3).bytes(), 10, StatusOk,
                     fromHex("41 42 43 41 42 43")});
    cases.push_back({"offset before the start",
                     StreamBuilder(0x41).byte(0x20).byte(0x42).byte(0x43).nearOffset(4).length(3).bytes(), 10,
                     StatusOffsetBeforeStart, fromHex("41 42 43")});
    // A stored run of 32 after three bytes of output.
    {
        const Bytes s =
            StreamBuilder(0x41).byte(0x20).byte(0x42).byte(0x43).item(0, 2).escape().padToByte(7).raw(data32).bytes();
        cases.push_back({"stored run ending at the capacity", s, 35, StatusOk, concat(fromHex("41 42 43"), data32)});
        cases.push_back({"stored run crossing the capacity", s, 34, StatusStoredRunOverflow, fromHex("41 42 43")});
    }
    // The largest stored run: high part 63, flag part 127.
    {
        const Bytes big = randomBytes(65560, 7);
        const Bytes s = concat(fromHex("41 FF FC FF FF FF FF"), big);
        cases.push_back({"largest stored run", s, 65561, StatusOk, concat({0x41}, big)});
        cases.push_back({"largest stored run, one byte short", s, 65560, StatusStoredRunOverflow, {0x41}});
    }
    // Stored runs whose offset code is wider than 8 bits carry the high part
    // in the code's last byte.
    {
        const Bytes data = randomBytes(8 * (128 + 4), 3);
        const Bytes near12 =
            StreamBuilder(0x41).byte(0x80).item((1u << 6) | 1, 3).escape().padToByte().raw(data).bytes();
        cases.push_back({"stored run with a 12-bit code", near12, 2000, StatusOk, concat({0x41}, data)});
    }
    {
        // 16- and 20-bit forms exist only in the far regime.
        const Bytes lead = randomBytes(2176, 11);
        const Bytes data = randomBytes(8 * (2 * 128 + 4), 12);
        for (unsigned width : {4u, 5u}) {
            const uint32_t code = (2u << (4 * width - 6)) | (width == 4 ? 2 : 3);
            const Bytes s = storedPrefix(lead).byte(0x80).item(code, width).escape().padToByte().raw(data).bytes();
            cases.push_back({width == 4 ? "stored run with a 16-bit code" : "stored run with a 20-bit code", s, 10000,
                             StatusOk, concat(concat({0x41}, lead), data)});
        }
    }
    // Long lengths cut inside their items, in both phases.
    {
        const Bytes low = StreamBuilder(0x41).byte(0x80).nearOffset(1).length(100).bytes();  // 8-bit item in phase 1
        const Bytes high = StreamBuilder(0x41).byte(0xC0).nearOffset(1).length(3).nearOffset(1).length(100).bytes();
        cases.push_back({"length item, phase 1, whole", low, 200, StatusOk, repeat(0x41, 101)});
        cases.push_back(
            {"length item, phase 1, cut", Bytes(low.begin(), low.end() - 1), 200, StatusTruncatedLength, {0x41}});
        cases.push_back({"length item, phase 0, whole", high, 200, StatusOk, repeat(0x41, 104)});
        cases.push_back({"length item, phase 0, cut", Bytes(high.begin(), high.end() - 1), 200, StatusTruncatedLength,
                         repeat(0x41, 4)});
        const Bytes longLow = StreamBuilder(0x41).byte(0x80).nearOffset(1).length(1000).bytes();
        const Bytes longHigh =
            StreamBuilder(0x41).byte(0xC0).nearOffset(1).length(3).nearOffset(1).length(1000).bytes();
        cases.push_back({"long length item, whole", longLow, 2000, StatusOk, repeat(0x41, 1001)});
        cases.push_back({"long length item, cut",
                         Bytes(longLow.begin(), longLow.end() - 1),
                         2000,
                         StatusTruncatedLongLength,
                         {0x41}});
        cases.push_back({"long length item, other phase, whole", longHigh, 2000, StatusOk, repeat(0x41, 1004)});
        cases.push_back({"long length item, other phase, cut", Bytes(longHigh.begin(), longHigh.end() - 1), 2000,
                         StatusTruncatedLongLength, repeat(0x41, 4)});
    }
    // Codes cut where only the implementation decides: the rest of a 12-bit
    // code, the length nibble after an 8-bit code.
    cases.push_back({"12-bit near code cut", fromHex("41 80 01"), 100, StatusTruncatedOffset, {0x41}});
    cases.push_back({"length nibble missing", fromHex("41 80 00"), 100, StatusTruncatedOffset, {0x41}});
    // A 20-bit far code beginning in phase 1, ending the stream: the length
    // nibble after it is missing.
    {
        const Bytes lead = randomBytes(17472, 21);
        StreamBuilder s = storedPrefix(lead);
        s.byte(0xC0).farOffset(1).length(3).farOffset(17473);
        const Bytes cut = s.bytes();
        const Bytes whole = s.length(4).bytes();
        Bytes expect = concat({0x41}, lead);
        expect.insert(expect.end(), 3, lead.back());
        cases.push_back({"20-bit code without its length nibble", cut, 30000, StatusTruncatedOffset, expect});
        Bytes full = expect;
        for (int i = 0; i < 4; ++i) full.push_back(full[full.size() - 17473]);
        cases.push_back({"20-bit code with its length nibble", whole, 30000, StatusOk, full});
    }
    return cases;
}

TEST(Decoder, DecodesStreamsAsFormatted) {
    for (const auto &c : formatCases()) checkCase(c);
}

// Decoders may read groups near the end of the input item by item and the
// others in bulk; a short hand-built stream reaches only the first kind. So
// every case runs again with zero bytes after it, which continue any stream
// with valid tokens (flag bytes and literals 00, matches of offset 1 and
// length 3): its output must begin with the case's, and the reference
// decoder, checked above on the cases themselves, gives the rest.
Bytes farFromTheEnd(Bytes stream) {
    stream.resize(stream.size() + 512, 0x00);
    return stream;
}

TEST(Decoder, DecodesStreamsAsFormattedFarFromTheEnd) {
    for (const auto &c : formatCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkDecode(c.stream, c.capacity).failure, "") << "the reference disagrees with the case";
        const Bytes far = farFromTheEnd(c.stream);
        EXPECT_EQ(checkDecode(far, c.capacity).failure, "");
        EXPECT_EQ(checkSizeWalk(far).failure, "");
        if (c.status != StatusOk) continue;
        std::vector<uint8_t> buf(c.capacity);
        uint32_t len = c.capacity;
        ASSERT_EQ(KovraDecode(buf.data(), &len, far.data(), uint32_t(far.size())), StatusOk);
        ASSERT_GE(len, c.output.size());
        EXPECT_TRUE(std::equal(c.output.begin(), c.output.end(), buf.begin()));
    }
}

// A stored run as token k of its group, for every k: its flag part is the
// flag byte shifted left k places, bit 7 cleared. Each k after k literals or
// k matches, with high parts 0, 1 and 63, flag parts 0, each bit the run
// leaves to it, and all of them, in both regimes, as the last group and far
// from the end of the input; all ignored bits of the code and padding set.
struct StoredRunCase {
    std::string name;
    Bytes stream;
    Bytes output;       // the whole decoded output
    size_t beforeRun;   // output bytes before the stored run
    size_t throughRun;  // output bytes up to the end of its data
};

StoredRunCase storedRunCase(unsigned k, bool matchesBefore, uint32_t high, uint32_t flagPart, bool far,
                            bool lastGroup) {
    StoredRunCase c;
    c.name = "token " + std::to_string(k) + (matchesBefore ? " after matches" : " after literals") + ", high part " +
             std::to_string(high) + ", flag part " + std::to_string(flagPart) +
             (far ? ", far regime" : ", near regime") + (lastGroup ? ", last group" : ", far from the end");
    // The far regime begins after output position 2176: a stored run of 2176
    // bytes after the first byte gets there.
    const Bytes lead = far ? randomBytes(2176, 17) : Bytes{};
    StreamBuilder s = far ? storedPrefix(lead) : StreamBuilder(0x41);
    c.output = concat({0x41}, lead);

    const uint32_t own = 0x80u >> k;
    const uint32_t before = matchesBefore ? 0xFF00u >> k & 0xFF : 0;
    s.byte(uint8_t(before | own | flagPart >> k));
    for (unsigned i = 0; i < k; ++i) {
        if (matchesBefore) {
            s.offsetAt(c.output.size(), 1).length(3 + i);
            c.output.insert(c.output.end(), 3 + i, c.output.back());
        } else {
            s.byte(uint8_t(0x30 + i));
            c.output.push_back(uint8_t(0x30 + i));
        }
    }
    c.beforeRun = c.output.size();
    const Bytes data = randomBytes(8 * (high * 128 + flagPart + 4), high * 1000 + flagPart);
    s.item(storedRunCode(far, 2, high, ~0u), 2).escape().padToByte(0xA).raw(data);
    c.output.insert(c.output.end(), data.begin(), data.end());
    c.throughRun = c.output.size();
    if (!lastGroup) {
        for (int g = 0; g < 40; ++g) {
            s.byte(0x00);
            for (int i = 0; i < 8; ++i) s.byte(uint8_t(0x60 + i));
            const Bytes literals = iota(8, 0x60);
            c.output.insert(c.output.end(), literals.begin(), literals.end());
        }
    }
    c.stream = s.bytes();
    return c;
}

TEST(Decoder, StoredRunAtEveryTokenIndex) {
    for (unsigned k = 0; k < 8; ++k) {
        // The flag part's low k bits are always 0: none of the others, each
        // alone, and all of them.
        std::vector<uint32_t> flagParts = {0};
        for (unsigned bit = k; bit < 7; ++bit) flagParts.push_back(1u << bit);
        if (k < 6) flagParts.push_back(0x7Fu & (0x7Fu << k));
        for (bool matchesBefore : {false, true})
            for (uint32_t high : {0u, 1u, 63u})
                for (uint32_t flagPart : flagParts)
                    for (bool far : {false, true})
                        for (bool lastGroup : {true, false}) {
                            const StoredRunCase c = storedRunCase(k, matchesBefore, high, flagPart, far, lastGroup);
                            SCOPED_TRACE(c.name);
                            const Bytes uptoRun(c.output.begin(), c.output.begin() + c.beforeRun);
                            checkCase({"whole output", c.stream, uint32_t(c.output.size()), StatusOk, c.output});
                            checkCase({"one byte short of the run's end", c.stream, uint32_t(c.throughRun - 1),
                                       StatusStoredRunOverflow, uptoRun});
                            uint64_t size = 0;
                            EXPECT_EQ(KovraDecodedSize(c.stream.data(), uint32_t(c.stream.size()), &size), StatusOk);
                            EXPECT_EQ(size, c.output.size());
                            if (HasFatalFailure()) return;
                        }
    }
}

TEST(Decoder, DecodedSizeAgreesWithDecode) {
    for (const auto &c : formatCases()) {
        SCOPED_TRACE(c.name);
        checkDecodedSizeAgrees(c.stream);
        // Every prefix of every stream: a cut anywhere is either a clean
        // token boundary or a truncation code, and both calls agree.
        for (size_t n = 1; n < std::min<size_t>(c.stream.size(), 40); ++n)
            checkDecodedSizeAgrees(Bytes(c.stream.begin(), c.stream.begin() + n));
    }
}

// Output position `pos` (2170..2177) reached by a stored run and literals,
// with a new group whose first token is a match or stored run.
StreamBuilder prefixTo(uint32_t pos, const Bytes &lead) {
    StreamBuilder s = storedPrefix(lead);  // output position 2169
    const uint32_t literals = pos - 2169;
    s.byte(literals < 8 ? uint8_t(0xFF >> literals) : 0x00);
    for (uint32_t i = 0; i < literals; ++i) s.byte(uint8_t(0x30 + i));
    if (literals == 8) s.byte(0x80);
    return s;
}

// The same code byte means different offsets on the two sides of the switch.
TEST(Decoder, OffsetRegimeSwitchesAfterPosition2176) {
    const Bytes lead = randomBytes(2168, 5);
    EXPECT_EQ(StreamBuilder(0).nearOffset(100).bytes()[1], 0xC6);
    for (uint32_t pos : {2176u, 2177u}) {
        SCOPED_TRACE(pos);
        StreamBuilder s = prefixTo(pos, lead);
        if (pos <= 2176)
            s.nearOffset(100).length(5);
        else
            s.farOffset(100).length(5);
        const Bytes out = decodeExact(s.bytes());
        ASSERT_EQ(out.size(), pos + 5);
        for (uint32_t i = pos; i < pos + 5; ++i) EXPECT_EQ(out[i], out[i - 100]);
    }
    // At 2177 the byte C6 starts a 16-bit far code: field 49, offset 1138.
    Bytes stream = prefixTo(2177, lead).bytes();
    stream.insert(stream.end(), {0xC6, 0x00, 0x00});
    const Bytes out = decodeExact(stream);
    ASSERT_EQ(out.size(), 2180u);
    for (uint32_t i = 2177; i < 2180; ++i) EXPECT_EQ(out[i], out[i - 1138]);
}

TEST(Decoder, RejectsEmptyArgumentsWithoutTouchingBuffers) {
    uint8_t out[4] = {1, 2, 3, 4};
    const uint8_t in[2] = {0x41, 0xFF};
    uint32_t len = 4;
    EXPECT_EQ(KovraDecode(out, &len, in, 0), StatusInvalidArgument);
    len = 0;
    EXPECT_EQ(KovraDecode(out, &len, in, 2), StatusInvalidArgument);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(KovraDecode(out, nullptr, in, 2), StatusInvalidArgument);
    EXPECT_EQ(Bytes(out, out + 4), fromHex("01 02 03 04"));
    uint64_t size = 99;
    EXPECT_EQ(KovraDecodedSize(in, 0, &size), StatusInvalidArgument);
}

// A few bytes can claim far more than 4 GiB: the walk counts it in 64 bits.
TEST(Decoder, DecodedSizeCountsPastFourGiB) {
    StreamBuilder s(0x78);
    const size_t groups = 70000 / 8 + 1;  // eight maximal matches per group
    for (size_t g = 0; g < groups; ++g) {
        s.byte(0xFF);
        for (int t = 0; t < 8; ++t) s.nearOffset(1).length(65807);
    }
    const Bytes stream = s.bytes();
    uint64_t size = 0;
    ASSERT_EQ(KovraDecodedSize(stream.data(), uint32_t(stream.size()), &size), StatusOk);
    EXPECT_EQ(size, 1 + uint64_t(groups) * 8 * 65807);
    EXPECT_GT(size, uint64_t(1) << 32);
}

}  // namespace
}  // namespace kovra::test
