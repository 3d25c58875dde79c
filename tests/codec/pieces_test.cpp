// Decoding in pieces through a bounded buffer: the same output, result and
// count as decoding whole, on outputs many times the buffer, whatever the
// buffer's size, with matches at the longest offsets across the moves of the
// history, stored runs, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kovra32.h"
#include "stream/decode_paths.h"
#include "support.h"

namespace kovra::test {
namespace {

struct Received {
    Bytes bytes;
    size_t pieces = 0;
    size_t stopAt = 0;  // the piece whose receipt stops the decode, from 1; 0: none
};

int32_t receive(void *context, const uint8_t *piece, size_t length) {
    auto &r = *static_cast<Received *>(context);
    EXPECT_GT(length, 0u);
    r.bytes.insert(r.bytes.end(), piece, piece + length);
    ++r.pieces;
    return r.pieces == r.stopAt ? StatusOutputFull : StatusOk;
}

struct Result {
    int32_t status;
    uint64_t count;
    Received received;
};

// Through KovraDecodeInPieces, or, given a path, through that path's own
// call with the layout KovraDecodeInPieces gives the buffer.
Result decodeInPieces(const Bytes &stream, size_t bufferSize, size_t stopAt = 0,
                      const DecoderPath *path = nullptr) {
    std::vector<uint8_t> buffer(bufferSize);
    Result r{};
    r.received.stopAt = stopAt;
    r.count = ~uint64_t(0);
    if (path)
        r.status = path->inPieces(stream.data(), uint32_t(stream.size()), buffer.data(), buffer.size(),
                                  pieceLayout(buffer.size()), receive, &r.received, &r.count);
    else
        r.status = KovraDecodeInPieces(stream.data(), uint32_t(stream.size()), buffer.data(), buffer.size(),
                                       receive, &r.received, &r.count);
    return r;
}

// The public call and every path that runs here.
std::vector<const DecoderPath *> pathsToTest() {
    std::vector<const DecoderPath *> paths{nullptr};
    for (unsigned i = 0; i < kDecoderPathCount; ++i)
        if (kDecoderPaths[i].runsHere()) paths.push_back(&kDecoderPaths[i]);
    return paths;
}

const char *nameOf(const DecoderPath *path) { return path ? path->name : "KovraDecodeInPieces"; }

// Random blocks of just under the longest offset, each followed by copies of
// earlier ones: matches at offsets up to 279,616 all through the output.
Bytes farRepeats(size_t n, uint64_t seed) {
    const size_t block = 279000;
    Bytes out = randomBytes(block, seed);
    while (out.size() < n) {
        const size_t from = out.size() - block + (out.size() / 7) % 600;
        const size_t take = std::min<size_t>(50000, n - out.size());
        out.insert(out.end(), out.begin() + ptrdiff_t(from), out.begin() + ptrdiff_t(from + take));
        const Bytes fresh = randomBytes(std::min<size_t>(3000, n - std::min(n, out.size())), seed + out.size());
        out.insert(out.end(), fresh.begin(), fresh.end());
    }
    return out;
}

Bytes corpusTimes(size_t times) {
    Bytes all;
    for (const auto &file : corpusFiles()) {
        const Bytes b = readFile(file);
        all.insert(all.end(), b.begin(), b.end());
    }
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), all.begin(), all.end());
    return out;
}

TEST(DecodeInPieces, GivesTheWholeOutputThroughAnyBuffer) {
    struct Case {
        const char *name;
        Bytes data;
    };
    Bytes mixed = wordSoup(3 << 20, 5);
    const Bytes noise = randomBytes(700000, 9);  // encoded as stored runs
    mixed.insert(mixed.begin() + 1000000, noise.begin(), noise.end());
    const Case cases[] = {
        {"corpus x3", corpusTimes(3)},
        {"far repeats", farRepeats(4 << 20, 3)},
        {"text with a stretch of noise", mixed},
        {"runs", repeat('a', 5 << 20)},
        {"one byte", text("x")},
    };
    for (const Case &c : cases) {
        const Bytes stream = encode(c.data).stream;
        for (const DecoderPath *path : pathsToTest())
        for (const size_t bufferSize : {size_t(KovraPiecesBufferMin), size_t(KovraPiecesBufferMin) + 4099,
                                        size_t(4) << 20}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << nameOf(path) << ", buffer " << bufferSize);
            const Result r = decodeInPieces(stream, bufferSize, 0, path);
            EXPECT_EQ(r.status, StatusOk);
            EXPECT_EQ(r.count, c.data.size());
            EXPECT_TRUE(r.received.bytes == c.data);
            if (c.data.size() > 2 * bufferSize) {
                EXPECT_GE(r.received.pieces, c.data.size() / bufferSize);
            }
        }
    }
}

// Cut and changed streams: the result and count the size walk gives, and
// the bytes handed on are the start of what decoding whole writes.
TEST(DecodeInPieces, FailsAsTheSizeWalkDoes) {
    const Bytes data = farRepeats(3 << 20, 11);
    const Bytes stream = encode(data).stream;
    size_t failures = 0;
    for (size_t k = 0; k < 24; ++k) {
        Bytes damaged = stream;
        const size_t at = 64 + (k * 104729) % (stream.size() - 64);
        if (k % 3 == 0)
            damaged.resize(at);
        else
            damaged[at] ^= uint8_t(1 + k);
        uint64_t walked = 0;
        const int32_t walk = KovraDecodedSize(damaged.data(), uint32_t(damaged.size()), &walked);
        SCOPED_TRACE(testing::Message() << "case " << k << ", byte " << at << ", walk " << walk);
        if (walk != StatusOk) ++failures;
        // Whole, with room for the failing token.
        Bytes whole(walked + 65807);
        uint32_t length = uint32_t(whole.size());
        EXPECT_EQ(KovraDecode(whole.data(), &length, damaged.data(), uint32_t(damaged.size())), walk);
        for (const DecoderPath *path : pathsToTest()) {
            SCOPED_TRACE(nameOf(path));
            const Result r = decodeInPieces(damaged, KovraPiecesBufferMin, 0, path);
            EXPECT_EQ(r.status, walk);
            EXPECT_EQ(r.count, walked);
            EXPECT_LE(r.received.bytes.size(), walked);
            EXPECT_TRUE(std::equal(r.received.bytes.begin(), r.received.bytes.end(), whole.begin()));
        }
    }
    EXPECT_GE(failures, 8u);  // the cases do reach the failures: every cut and some changes
}

TEST(DecodeInPieces, StopsWithTheReceiversValue) {
    const Bytes data = corpusTimes(2);
    const Bytes stream = encode(data).stream;
    const Result r = decodeInPieces(stream, KovraPiecesBufferMin, 2);
    EXPECT_EQ(r.status, StatusOutputFull);
    EXPECT_EQ(r.received.pieces, 2u);
    EXPECT_TRUE(std::equal(r.received.bytes.begin(), r.received.bytes.end(), data.begin()));
}

TEST(DecodeInPieces, RefusesBadArgumentsBeforeHandingOnAnything) {
    const Bytes stream = encode(text("some text, some text, some text")).stream;
    std::vector<uint8_t> buffer(KovraPiecesBufferMin + stream.size());
    Received received;
    uint64_t count = 0;
    const uint32_t n = uint32_t(stream.size());
    // The stream inside the working buffer.
    std::memcpy(buffer.data() + 100, stream.data(), n);
    struct Case {
        const char *name;
        const uint8_t *src;
        uint32_t srcLen;
        uint8_t *buf;
        size_t bufLen;
        KovraPieceFn fn;
        uint64_t *count;
    };
    const Case cases[] = {
        {"no stream", nullptr, n, buffer.data(), KovraPiecesBufferMin, receive, &count},
        {"empty stream", stream.data(), 0, buffer.data(), KovraPiecesBufferMin, receive, &count},
        {"no buffer", stream.data(), n, nullptr, KovraPiecesBufferMin, receive, &count},
        {"small buffer", stream.data(), n, buffer.data(), KovraPiecesBufferMin - 1, receive, &count},
        {"no receiver", stream.data(), n, buffer.data(), KovraPiecesBufferMin, nullptr, &count},
        {"no count", stream.data(), n, buffer.data(), KovraPiecesBufferMin, receive, nullptr},
        {"stream in the buffer", buffer.data() + 100, n, buffer.data(), buffer.size(), receive, &count},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KovraDecodeInPieces(c.src, c.srcLen, c.buf, c.bufLen, c.fn, &received, c.count),
                  StatusInvalidArgument)
            << c.name;
        EXPECT_EQ(received.pieces, 0u) << c.name;
    }
}

}  // namespace
}  // namespace kovra::test
