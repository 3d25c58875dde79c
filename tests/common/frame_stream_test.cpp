// The file layer's framed streams: the same bytes as the library's one-shot
// writer whatever the thread count, every damage and cut refused with the
// block and offset named, and memory that follows the bytes that arrive.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <thread>

#include "kovra/async_sink.h"
#include "kovra/frame_stream.h"
#include "kovra32_frame.h"
#include "tiny_blocks.h"

// The largest single allocation since the last reset, so a test can show that
// a hostile header costs no block-sized buffer. ThreadSanitizer brings its own
// operator new and delete, which may not be replaced beside it, so under it
// allocations are not counted.
#if defined(__SANITIZE_THREAD__)
#define KOVRA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVRA_TEST_TSAN 1
#endif
#endif
#ifdef KOVRA_TEST_TSAN
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif

namespace {
std::atomic<size_t> largestAllocation{0};

#ifndef KOVRA_TEST_TSAN
void *allocate(size_t n) {
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !largestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
#endif
}  // namespace

#ifndef KOVRA_TEST_TSAN
void *operator new(size_t n) { return allocate(n); }
void *operator new[](size_t n) { return allocate(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &tag) noexcept { return operator new(n, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#endif

namespace {

using kovra::FileError;
using testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSmallBlock = KovraFrameMinBlockSize;

// Text-like data with repeats, with a stretch of random bytes every so often
// so that some blocks are stored raw.
Bytes mixedData(size_t n, uint64_t seed, bool withRandomStretches = true) {
    std::mt19937_64 random(seed);
    static const char *const words[] = {"frame ", "block ", "stream ", "the ", "of ", "checksum ", "KOVRA\n"};
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        if (withRandomStretches && random() % 64 == 0) {
            for (size_t i = 0; i < 70000 && out.size() < n; ++i)
                out.push_back(static_cast<uint8_t>(random()));
        } else {
            for (const char *c = words[random() % 7]; *c && out.size() < n; ++c)
                out.push_back(static_cast<uint8_t>(*c));
        }
    }
    return out;
}

Bytes randomData(size_t n, uint64_t seed) {
    std::mt19937_64 random(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

KovraFrameParams paramsOf(const kovra::FrameEncodeSettings &settings) {
    KovraFrameParams params{};
    params.blockSize = settings.blockSize;
    params.flags =
        (settings.blockChecksums ? KovraFrameBlockChecksums : 0) | (settings.contentSize ? KovraFrameContentSize : 0);
    params.contentSize = settings.contentSize.value_or(0);
    return params;
}

Bytes oneShot(const Bytes &data, const kovra::FrameEncodeSettings &settings) {
    const KovraFrameParams params = paramsOf(settings);
    Bytes out(KovraFrameCompressBound(data.size(), &params));
    size_t len = out.size();
    EXPECT_EQ(KovraFrameCompress(out.data(), &len, data.data(), data.size(), &params), StatusOk);
    out.resize(len);
    return out;
}

// Gives its bytes 1, 2, ... 7 bytes per call, as a slow pipe may.
class TricklingSource final : public kovra::ByteSource {
public:
    explicit TricklingSource(std::span<const uint8_t> data) : data_(data) {}
    size_t read(std::span<uint8_t> buffer) override {
        const size_t n = std::min({buffer.size(), data_.size(), next_});
        std::copy_n(data_.begin(), n, buffer.begin());
        data_ = data_.subspan(n);
        next_ = next_ % 7 + 1;
        return n;
    }

private:
    std::span<const uint8_t> data_;
    size_t next_ = 1;
};

Bytes encode(kovra::ByteSource &source, const kovra::FrameEncodeSettings &settings) {
    kovra::VectorSink sink;
    const auto totals = kovra::encodeFrameStream(source, sink, settings, "input");
    EXPECT_EQ(totals.outputBytes, sink.bytes.size());
    return sink.bytes;
}

Bytes encode(const Bytes &data, const kovra::FrameEncodeSettings &settings) {
    kovra::MemorySource source(data);
    return encode(source, settings);
}

Bytes decode(kovra::ByteSource &source, unsigned threads, bool overlapIo = false) {
    kovra::VectorSink sink;
    kovra::FrameDecodeSettings settings;
    settings.threads = threads;
    settings.overlapIo = overlapIo;
    const auto totals = kovra::decodeFrameStream(source, sink, settings, "input");
    EXPECT_EQ(totals.outputBytes, sink.bytes.size());
    return sink.bytes;
}

// On one thread, also decoded with the writes apart from the decoding, which
// must give the same bytes.
Bytes decode(const Bytes &framed, unsigned threads = 1) {
    kovra::MemorySource source(framed);
    const Bytes decoded = decode(source, threads);
    if (threads == 1) {
        kovra::MemorySource again(framed);
        EXPECT_EQ(decode(again, 1, true), decoded) << "writing apart";
    }
    return decoded;
}

// The error a decode gives, and what it had written by then.
struct Refusal {
    std::string message;
    int32_t status = 0;
    Bytes written;
};

Refusal refusalOf(const Bytes &framed, unsigned threads, uint64_t maxSize, bool overlapIo) {
    kovra::MemorySource source(framed);
    kovra::VectorSink sink;
    kovra::FrameDecodeSettings settings;
    settings.threads = threads;
    settings.maxSize = maxSize;
    settings.overlapIo = overlapIo;
    try {
        kovra::decodeFrameStream(source, sink, settings, "input");
    } catch (const FileError &error) {
        return {error.what(), error.status(), sink.bytes};
    }
    ADD_FAILURE() << "the decode succeeded";
    return {};
}

// On one thread, also with the writes apart from the decoding: the same
// error after the same bytes.
Refusal refusalOf(const Bytes &framed, unsigned threads = 1, uint64_t maxSize = UINT64_MAX) {
    Refusal refusal = refusalOf(framed, threads, maxSize, false);
    if (threads == 1) {
        const Refusal apart = refusalOf(framed, 1, maxSize, true);
        EXPECT_EQ(apart.message, refusal.message) << "writing apart";
        EXPECT_EQ(apart.status, refusal.status) << "writing apart";
        EXPECT_EQ(apart.written, refusal.written) << "writing apart";
    }
    return refusal;
}

bool startsWith(const Bytes &whole, const Bytes &part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Offsets of the blocks of the single frame `framed`, from its own headers.
std::vector<size_t> blockOffsets(const Bytes &framed) {
    KovraFrameParams params{};
    size_t pos = 0;
    EXPECT_EQ(KovraFrameReadHeader(&params, &pos, framed.data(), framed.size()), StatusOk);
    std::vector<size_t> offsets;
    for (;;) {
        size_t blockLen = 0;
        uint32_t decodedLen = 0;
        EXPECT_EQ(KovraFrameReadBlockHeader(&blockLen, &decodedLen, framed.data() + pos, framed.size() - pos, &params),
                  StatusOk);
        if (decodedLen == 0)
            return offsets;
        offsets.push_back(pos);
        pos += blockLen;
    }
}

// ---- encoding ----------------------------------------------------------------

// Sizes around the block boundaries, with and without a content size and
// block checksums, on 1 to 4 threads: always the one-shot writer's bytes, and
// they decode back on any thread count.
TEST(FrameStream, EncodesAsTheOneShotWriterOnEveryThreadCount) {
    const Bytes data = mixedData(5 * kSmallBlock + 3, 11);
    for (size_t size : {size_t(0), size_t(1), size_t(kSmallBlock - 1), size_t(kSmallBlock), size_t(kSmallBlock + 1),
                        size_t(3 * kSmallBlock), size_t(5 * kSmallBlock + 3)}) {
        const Bytes input(data.begin(), data.begin() + size);
        for (const bool sized : {false, true}) {
            for (const bool checksums : {true, false}) {
                kovra::FrameEncodeSettings settings;
                settings.blockSize = kSmallBlock;
                settings.blockChecksums = checksums;
                if (sized)
                    settings.contentSize = size;
                const Bytes expected = oneShot(input, settings);
                for (const unsigned threads : {1u, 2u, 4u}) {
                    SCOPED_TRACE(testing::Message() << size << " bytes, sized " << sized << ", checksums " << checksums
                                                    << ", " << threads << " threads");
                    settings.threads = threads;
                    EXPECT_EQ(encode(input, settings), expected);
                    EXPECT_EQ(decode(expected, threads), input);
                    if (threads == 1) {
                        settings.overlapIo = true;
                        EXPECT_EQ(encode(input, settings), expected) << "encoding apart from the reads and writes";
                        settings.overlapIo = false;
                    }
                }
            }
        }
    }
}

TEST(FrameStream, StoresIncompressibleBlocksRawAndCountsThem) {
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    settings.threads = 3;
    const Bytes input = randomData(2 * kSmallBlock + 100, 5);
    const Bytes framed = encode(input, settings);
    EXPECT_EQ(framed, oneShot(input, settings));
    EXPECT_EQ(decode(framed, 2), input);

    kovra::MemorySource source(framed);
    const kovra::FrameSummary summary = kovra::summarizeFrames(source, "input");
    EXPECT_EQ(summary.frames, 1u);
    EXPECT_EQ(summary.blocks, 3u);
    EXPECT_EQ(summary.rawBlocks, 3u);
    EXPECT_EQ(summary.decodedBytes, input.size());
    EXPECT_EQ(summary.encodedBytes, framed.size());
    ASSERT_EQ(summary.blockSizes.size(), 1u);
    EXPECT_EQ(summary.blockSizes[0].blockSize, kSmallBlock);
    EXPECT_EQ(summary.blockSizes[0].frames, 1u);
    EXPECT_TRUE(summary.blockChecksums);
    EXPECT_FALSE(summary.contentSizePresent);
}

TEST(FrameStream, ReadsASourceThatGivesAFewBytesAtATime) {
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    const Bytes input = mixedData(2 * kSmallBlock + 17, 3);
    const Bytes expected = oneShot(input, settings);
    for (const unsigned threads : {1u, 3u}) {
        settings.threads = threads;
        TricklingSource plain(input);
        EXPECT_EQ(encode(plain, settings), expected);
        TricklingSource framed(expected);
        EXPECT_EQ(decode(framed, threads), input);
    }
}

TEST(FrameStream, RefusesABlockSizeTheFormatDoesNotAllow) {
    for (const uint32_t blockSize : {1000u, 1u << 15, 1u << 27, (1u << 16) + 1}) {
        kovra::FrameEncodeSettings settings;
        settings.blockSize = blockSize;
        kovra::MemorySource source({});
        kovra::VectorSink sink;
        try {
            kovra::encodeFrameStream(source, sink, settings, "input");
            ADD_FAILURE() << blockSize << " was taken";
        } catch (const FileError &error) {
            EXPECT_THAT(error.what(), HasSubstr("block size"));
        }
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST(FrameStream, RefusesInputOfAnotherSizeThanAnnounced) {
    const Bytes input = mixedData(1000, 9);
    for (const uint64_t announced : {999u, 1001u}) {
        kovra::FrameEncodeSettings settings;
        settings.contentSize = announced;
        kovra::MemorySource source(input);
        kovra::VectorSink sink;
        try {
            kovra::encodeFrameStream(source, sink, settings, "input");
            ADD_FAILURE() << "announced " << announced << " was taken";
        } catch (const FileError &error) {
            EXPECT_EQ(error.status(), StatusFrameContentSize);
        }
    }
}

// ---- decoding ----------------------------------------------------------------

TEST(FrameStream, DecodesFramesInARowToTheirContentsInOrder) {
    const Bytes a = mixedData(kSmallBlock + 5, 1), b = randomData(300, 2);
    kovra::FrameEncodeSettings sized;
    sized.blockSize = kSmallBlock;
    sized.contentSize = a.size();
    kovra::FrameEncodeSettings plain;
    plain.blockChecksums = false;
    Bytes framed = encode(a, sized);
    const Bytes second = encode(b, plain), empty = encode({}, plain);
    framed.insert(framed.end(), empty.begin(), empty.end());
    framed.insert(framed.end(), second.begin(), second.end());
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    for (const unsigned threads : {1u, 2u}) {
        EXPECT_EQ(decode(framed, threads), both);
        TricklingSource trickle(framed);
        EXPECT_EQ(decode(trickle, threads), both);
    }

    kovra::MemorySource source(framed);
    const kovra::FrameSummary summary = kovra::summarizeFrames(source, "input");
    EXPECT_EQ(summary.frames, 3u);
    EXPECT_EQ(summary.blocks, 3u);
    EXPECT_EQ(summary.decodedBytes, both.size());
    EXPECT_EQ(summary.encodedBytes, framed.size());
    EXPECT_FALSE(summary.contentSizePresent);
    EXPECT_FALSE(summary.blockChecksums);
}

// A small input of two frames, one compressed with a content size and one
// stored raw without: every change to any byte (each of the 255 other
// values) and every cut is refused, and what was written before the refusal
// is always a correct beginning of the content.
TEST(FrameStream, RefusesEverySingleByteChangeAndEveryTruncation) {
    const Bytes a = mixedData(200, 4, false), b = randomData(40, 8);
    kovra::FrameEncodeSettings first;
    first.contentSize = a.size();
    Bytes framed = encode(a, first);
    const Bytes second = encode(b, {});
    framed.insert(framed.end(), second.begin(), second.end());
    Bytes content = a;
    content.insert(content.end(), b.begin(), b.end());
    ASSERT_EQ(decode(framed), content);

    size_t changes = 0;
    for (size_t at = 0; at < framed.size(); ++at) {
        for (int delta = 1; delta < 256; ++delta) {
            Bytes damaged = framed;
            damaged[at] = static_cast<uint8_t>(damaged[at] + delta);
            const Refusal refusal = refusalOf(damaged);
            ASSERT_FALSE(refusal.message.empty()) << "byte " << at << " + " << delta;
            ASSERT_TRUE(startsWith(content, refusal.written)) << "byte " << at << " + " << delta;
            ++changes;
        }
    }
    EXPECT_EQ(changes, framed.size() * 255);

    for (size_t cut = 0; cut < framed.size(); ++cut) {
        if (cut == framed.size() - second.size())
            continue;  // exactly the first frame: complete
        for (const unsigned threads : {1u, 2u}) {
            const Refusal refusal = refusalOf(Bytes(framed.begin(), framed.begin() + cut), threads);
            EXPECT_EQ(refusal.status, StatusFrameTruncated) << "cut at " << cut;
            EXPECT_THAT(refusal.message, HasSubstr("offset")) << "cut at " << cut;
            EXPECT_TRUE(startsWith(content, refusal.written)) << "cut at " << cut;
        }
    }
}

// A damaged block is named by its number and offset, nothing of it or after
// it is written, and the blocks before it are, on any thread count.
TEST(FrameStream, NamesTheDamagedBlockAndWritesNothingOfIt) {
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    const Bytes input = mixedData(5 * kSmallBlock, 6, false);
    const Bytes framed = encode(input, settings);
    const std::vector<size_t> offsets = blockOffsets(framed);
    ASSERT_EQ(offsets.size(), 5u);

    struct Case {
        const char *what;
        size_t at;  // from the block's start
        uint8_t flip;
        int32_t status;
        const char *cause;
    };
    const Case cases[] = {
        {"data", 100, 0x40, StatusFrameBlockChecksum, "block checksum mismatch"},
        {"raw bit on a compressed block", 3, 0x80, StatusFrameBlockHeader, "impossible sizes"},
        {"block check", 9, 0x40, StatusFrameBlockChecksum, "block checksum mismatch"},
    };
    for (const Case &c : cases) {
        for (const unsigned threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
            Bytes damaged = framed;
            damaged[offsets[2] + c.at] ^= c.flip;
            const Refusal refusal = refusalOf(damaged, threads);
            EXPECT_THAT(refusal.message, HasSubstr("block 3 at offset " + std::to_string(offsets[2]) + ": "));
            EXPECT_THAT(refusal.message, HasSubstr(c.cause));
            EXPECT_EQ(refusal.status, c.status);
            EXPECT_EQ(refusal.written, Bytes(input.begin(), input.begin() + 2 * kSmallBlock));
        }
    }
}

// Without block checksums, a change a block's stream still decodes is found
// by the content checksum at the frame's end.
TEST(FrameStream, NamesTheEndOfTheFrameWhenTheContentChecksumFails) {
    kovra::FrameEncodeSettings settings;
    settings.blockChecksums = false;
    const Bytes input = randomData(100, 1);  // stored raw: any change decodes
    Bytes framed = encode(input, settings);
    framed[11 + 8 + 50] ^= 1;
    const Refusal refusal = refusalOf(framed, 2);
    EXPECT_THAT(refusal.message, HasSubstr("the end of the frame at offset " + std::to_string(framed.size() - 12)));
    EXPECT_EQ(refusal.status, StatusFrameContentChecksum);
}

// A frame of `data` in small blocks, written part by part, whose header states
// `claimed` as the content size and whose end carries the content's checksum
// with `digestChange` flipped in it.
Bytes frameClaiming(const Bytes &data, uint64_t claimed, uint64_t digestChange) {
    KovraFrameParams params{};
    params.blockSize = kSmallBlock;
    params.flags = KovraFrameContentSize | KovraFrameBlockChecksums;
    params.contentSize = claimed;
    Bytes out(KovraFrameMaxHeaderSize);
    size_t len = out.size();
    EXPECT_EQ(KovraFrameWriteHeader(out.data(), &len, &params), StatusOk);
    out.resize(len);
    for (size_t done = 0; done < data.size(); done += kSmallBlock) {
        const size_t n = std::min<size_t>(kSmallBlock, data.size() - done);
        Bytes block(KovraFrameBlockOverhead + n);
        len = block.size();
        EXPECT_EQ(KovraFrameEncodeBlockSized(block.data(), &len, data.data() + done, n, &params, nullptr, 0), StatusOk);
        out.insert(out.end(), block.begin(), block.begin() + len);
    }
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, data.data(), data.size());
    uint8_t end[KovraFrameEndSize];
    len = sizeof end;
    EXPECT_EQ(KovraFrameWriteEnd(end, &len, KovraFrameHashDigest(&hash) ^ digestChange), StatusOk);
    out.insert(out.end(), end, end + len);
    return out;
}

// The library's incremental reader given the whole input at once.
int32_t readIncrementally(const Bytes &framed, size_t contentSize) {
    KovraFrameReader *reader = KovraFrameReaderCreate(nullptr);
    Bytes out(contentSize + 1);
    size_t outLen = out.size(), inLen = framed.size();
    int32_t status = KovraFrameRead(reader, out.data(), &outLen, framed.data(), &inLen);
    if (status == StatusOk)
        status = KovraFrameReaderFinish(reader);
    KovraFrameReaderFree(reader);
    return status;
}

// The content rules (the size the header states, passed by a block or not
// reached at the end, and the content checksum) are one check that the
// library's one-shot and incremental readers and this threaded stream share:
// all give the same verdict.
TEST(FrameStream, AgreesWithTheLibrarysReadersOnTheContentRules) {
    const Bytes data = mixedData(3 * kSmallBlock + 100, 5);
    const uint64_t n = data.size();
    const struct {
        const char *name;
        uint64_t claimed;
        uint64_t digestChange;
        int32_t expected;
    } cases[] = {
        {"as stated", n, 0, StatusOk},
        {"the first block passes the size", 0, 0, StatusFrameContentSize},
        {"the last block passes the size", n - 1, 0, StatusFrameContentSize},
        {"the blocks fall short of the size", n + 1, 0, StatusFrameContentSize},
        {"another checksum", n, 1, StatusFrameContentChecksum},
    };
    for (const auto &c : cases) {
        const Bytes framed = frameClaiming(data, c.claimed, c.digestChange);
        Bytes out(n);
        size_t outLen = out.size();
        EXPECT_EQ(KovraFrameDecompress(out.data(), &outLen, framed.data(), framed.size()), c.expected) << c.name;
        EXPECT_EQ(readIncrementally(framed, n), c.expected) << c.name;
        for (const unsigned threads : {1u, 3u}) {
            if (c.expected == StatusOk)
                EXPECT_EQ(decode(framed, threads), data) << c.name;
            else
                EXPECT_EQ(refusalOf(framed, threads).status, c.expected) << c.name << ", threads " << threads;
        }
    }
}

TEST(FrameStream, RefusesDataAfterTheLastFrameAndEmptyInput) {
    Bytes framed = encode(mixedData(100, 2), {});
    const size_t end = framed.size();
    framed.push_back('x');
    Refusal refusal = refusalOf(framed);
    EXPECT_THAT(refusal.message, HasSubstr("offset " + std::to_string(end)));
    EXPECT_EQ(refusal.status, StatusFrameTrailingData);

    refusal = refusalOf({});
    EXPECT_EQ(refusal.status, StatusFrameTruncated);
}

TEST(FrameStream, RefusesContentPastTheLimit) {
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    const Bytes input = mixedData(3 * kSmallBlock, 2);
    const Bytes unsized = encode(input, settings);
    settings.contentSize = input.size();
    const Bytes sized = encode(input, settings);

    // Refused at the header that announces too much, before any block.
    Refusal refusal = refusalOf(sized, 1, input.size() - 1);
    EXPECT_THAT(refusal.message, HasSubstr("the frame header at offset 0"));
    EXPECT_TRUE(refusal.written.empty());
    // Refused at the first block that would pass it, with the earlier ones written.
    refusal = refusalOf(unsized, 2, 2 * kSmallBlock + 10);
    EXPECT_THAT(refusal.message, HasSubstr("block 3 at offset"));
    EXPECT_THAT(refusal.message, HasSubstr("limit"));
    EXPECT_EQ(refusal.written.size(), 2 * kSmallBlock);
    EXPECT_EQ(decode(unsized), input);
}

// A header that claims the largest block size, and a block header that
// claims a whole such block, followed by a few bytes: refused as cut short
// without a block-sized buffer, on several threads.
TEST(FrameStream, AHostileHeaderCostsNoBlockOfMemory) {
    KovraFrameParams params{};
    params.blockSize = KovraFrameMaxBlockSize;
    params.flags = KovraFrameBlockChecksums;
    Bytes hostile(KovraFrameMaxHeaderSize);
    size_t len = hostile.size();
    ASSERT_EQ(KovraFrameWriteHeader(hostile.data(), &len, &params), StatusOk);
    hostile.resize(len);
    const uint32_t size = KovraFrameMaxBlockSize;
    for (const uint32_t word : {size | 0x80000000u, size, 0u}) {
        const uint8_t blockHeader[] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        hostile.insert(hostile.end(), blockHeader, blockHeader + 4);
    }
    hostile.resize(hostile.size() + 1000, 0xAB);

    largestAllocation = 0;
    const Refusal refusal = refusalOf(hostile, 4);
    if (kCountsAllocations) {
        EXPECT_LT(largestAllocation.load(), size_t(1) << 20);
    }
    EXPECT_EQ(refusal.status, StatusFrameTruncated);
    EXPECT_THAT(refusal.message, HasSubstr("block 1 at offset " + std::to_string(len)));
}

// A sink that fails is given nothing more, though later blocks are decoded.
TEST(FrameStream, AFailingSinkIsGivenNothingMore) {
    class FailingSink final : public kovra::ByteSink {
    public:
        void write(std::span<const uint8_t>) override {
            if (++calls == 2)
                throw FileError("write", "out", "no space left on device");
        }
        int calls = 0;
    };
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    const Bytes framed = encode(mixedData(6 * kSmallBlock, 3), settings);
    for (const auto &[threads, apart] : {std::pair{1u, false}, std::pair{1u, true}, std::pair{4u, false}}) {
        kovra::MemorySource source(framed);
        FailingSink sink;
        try {
            kovra::decodeFrameStream(source, sink, {.threads = threads, .maxSize = UINT64_MAX, .overlapIo = apart},
                                     "input");
            ADD_FAILURE() << "the failure was not reported";
        } catch (const FileError &error) {
            EXPECT_THAT(error.what(), HasSubstr("no space left"));
        }
        EXPECT_EQ(sink.calls, 2);
    }
}

// Blocks far smaller than a write reach the sink gathered: a frame of a
// million one-byte blocks was a million system calls, twenty times the
// decode. A failure still hands over all the content before the damage.
TEST(FrameStream, GathersTinyBlocksIntoFewWrites) {
    class CountingSink final : public kovra::ByteSink {
    public:
        void write(std::span<const uint8_t> data) override {
            ++calls;
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        int calls = 0;
        Bytes bytes;
    };
    const Bytes content = randomData(200000, 12);
    Bytes frame = kovra::test::TinyBlocksFrame(content);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        kovra::MemorySource source(frame);
        CountingSink sink;
        kovra::decodeFrameStream(source, sink, {.threads = threads, .maxSize = UINT64_MAX}, "input");
        EXPECT_EQ(sink.bytes, content);
        EXPECT_LE(sink.calls, 10);
    }
    const size_t damagedBlock = 123456, blockLen = KovraFrameBlockOverhead + 1;
    frame[KovraFrameHeaderSize(nullptr) + damagedBlock * blockLen + blockLen - 1] ^= 1;
    kovra::MemorySource source(frame);
    CountingSink sink;
    EXPECT_THROW(kovra::decodeFrameStream(source, sink, {.threads = 4, .maxSize = UINT64_MAX}, "input"), FileError);
    EXPECT_EQ(sink.bytes, Bytes(content.begin(), content.begin() + damagedBlock));
}

// Descriptors: a pipe read to its end as the writer closes it, and a pipe
// whose reader has gone refused with the system's reason.
TEST(FrameStream, ReadsAndWritesPipes) {
    const Bytes input = mixedData(3 * kSmallBlock + 5, 7);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::thread feeder([&] {
        for (size_t at = 0; at < input.size(); at += 1000)
            EXPECT_EQ(kovra::writeFully(in[1], std::span(input).subspan(at, std::min<size_t>(1000, input.size() - at))),
                      0);
        ::close(in[1]);
    });
    Bytes collected;
    std::thread collector([&] {
        uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            collected.insert(collected.end(), buffer, buffer + n);
    });
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    settings.threads = 2;
    kovra::FdSource source(in[0], "standard input");
    kovra::FdSink sink(out[1], "standard output");
    const kovra::StreamTotals totals = kovra::encodeFrameStream(source, sink, settings, "standard input");
    ::close(out[1]);
    feeder.join();
    collector.join();
    ::close(in[0]);
    ::close(out[0]);
    EXPECT_EQ(totals.inputBytes, input.size());
    EXPECT_EQ(collected, oneShot(input, settings));

    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    kovra::MemorySource framed(collected);
    kovra::FdSink gone(out[1], "standard output");
    try {
        kovra::decodeFrameStream(framed, gone, {}, "standard input");
        ADD_FAILURE() << "writing to a closed pipe succeeded";
    } catch (const FileError &error) {
        EXPECT_STREQ(error.what(), "Cannot write standard output: broken pipe.");
    }
    ::signal(SIGPIPE, previous);
    ::close(out[1]);
}

// Frames of random make-up, most of them damaged at random: the streaming
// decoder, on one thread and on three, fed whole or a few bytes at a time,
// accepts exactly what the library's one-shot reader accepts, gives the same
// bytes, and refuses with the same code. Prints how often each kind occurred.
TEST(FrameStream, AgreesWithTheOneShotReaderOnDamagedFrames) {
    std::mt19937_64 random(2026);
    auto pick = [&](uint64_t n) { return random() % n; };
    std::map<std::string, int> kinds;
    for (int round = 0; round < 200; ++round) {
        Bytes framed, content;
        const int frames = 1 + int(pick(2));
        for (int f = 0; f < frames; ++f) {
            kovra::FrameEncodeSettings settings;
            settings.blockSize = kSmallBlock;
            settings.blockChecksums = pick(4) != 0;
            const size_t size =
                std::array<size_t, 4>{0, 1 + pick(300), kSmallBlock + pick(9), 2 * kSmallBlock}[pick(4)];
            const Bytes data = pick(3) ? mixedData(size, random(), false) : randomData(size, random());
            if (pick(2))
                settings.contentSize = data.size();
            const Bytes frame = oneShot(data, settings);
            framed.insert(framed.end(), frame.begin(), frame.end());
            content.insert(content.end(), data.begin(), data.end());
        }
        std::string kind;
        switch (pick(6)) {
        case 0: kind = "intact"; break;
        case 1: kind = "cut", framed.resize(pick(framed.size())); break;
        case 2: kind = "junk after", framed.push_back(uint8_t(random())); break;
        case 3:
            kind = "byte in the first 40 changed", framed[pick(std::min<size_t>(40, framed.size()))] ^= 1 + pick(255);
            break;
        default: kind = "byte anywhere changed", framed[pick(framed.size())] ^= 1 + pick(255); break;
        }

        Bytes expected(content.size() + 1);
        size_t expectedLen = expected.size();
        const int32_t expectedStatus =
            KovraFrameDecompress(expected.data(), &expectedLen, framed.data(), framed.size());
        expected.resize(expectedLen);
        kind += expectedStatus == StatusOk ? ", accepted" : ", refused";
        ++kinds[kind];
        for (const unsigned threads : {1u, 3u}) {
            for (const bool trickle : {false, round % 4 == 0}) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", " << kind << ", " << threads
                                                << " threads, trickle " << trickle);
                kovra::MemorySource whole(framed);
                TricklingSource slow(framed);
                kovra::VectorSink sink;
                int32_t status = StatusOk;
                try {
                    kovra::decodeFrameStream(trickle ? static_cast<kovra::ByteSource &>(slow) : whole, sink,
                                             {.threads = threads, .maxSize = UINT64_MAX}, "input");
                } catch (const FileError &error) {
                    status = error.status();
                }
                ASSERT_EQ(status, expectedStatus);
                if (status == StatusOk)
                    ASSERT_EQ(sink.bytes, expected);
                else
                    ASSERT_TRUE(startsWith(content, sink.bytes) || kind.starts_with("byte"));
            }
        }
    }
    for (const auto &[kind, count] : kinds)
        std::printf("  %-45s %d\n", kind.c_str(), count);
}

// ---- looking at data -----------------------------------------------------------

TEST(FrameStream, ClassifiesTheFirstBytes) {
    const Bytes framed = encode(mixedData(100, 1), {});
    // The frame's 11-byte header with one byte set, its check made to match.
    auto headerWith = [&](size_t at, uint8_t value) {
        Bytes header(framed.begin(), framed.begin() + 11);
        header[at] = value;
        KovraFrameHash hash;
        KovraFrameHashReset(&hash);
        KovraFrameHashUpdate(&hash, header.data() + 4, 3);
        const uint64_t check = KovraFrameHashDigest(&hash);
        for (int i = 0; i < 4; ++i)
            header[7 + i] = static_cast<uint8_t>(check >> (8 * i));
        return header;
    };

    struct Case {
        const char *what;
        Bytes head;
        kovra::StreamKind kind;
    };
    Bytes damaged = framed;
    damaged[7] ^= 1;  // the header check
    const Case cases[] = {
        {"a frame", Bytes(framed.begin(), framed.begin() + kovra::kFrameProbeBytes), kovra::StreamKind::Frame},
        {"a whole small frame", framed, kovra::StreamKind::Frame},
        {"a bare stream", {'h', 0x07, 'e', 'l', 'l', 'o'}, kovra::StreamKind::Bare},
        {"nothing (empty data)", {}, kovra::StreamKind::Bare},
        {"the magic's first byte", Bytes(framed.begin(), framed.begin() + 1), kovra::StreamKind::Frame},
        {"the magic's first two bytes", Bytes(framed.begin(), framed.begin() + 2), kovra::StreamKind::Frame},
        {"the magic's first three bytes", Bytes(framed.begin(), framed.begin() + 3), kovra::StreamKind::Frame},
        {"the magic alone", Bytes(framed.begin(), framed.begin() + 4), kovra::StreamKind::Frame},
        {"a header cut short", Bytes(framed.begin(), framed.begin() + 10), kovra::StreamKind::Frame},
        {"a header that does not verify", damaged, kovra::StreamKind::Frame},
        {"the magic's first byte, then a flag byte", {0x8B, 0xFF}, kovra::StreamKind::Bare},
        {"the magic's first two bytes, then another", {0x8B, 0x4B, 0x57}, kovra::StreamKind::Bare},
        {"the magic's first three bytes, then another", {0x8B, 0x4B, 0x56, 0x47, 0x00}, kovra::StreamKind::Bare},
        {"the same header, verified", headerWith(7, framed[7]), kovra::StreamKind::Frame},
        {"a newer version", headerWith(4, 2), kovra::StreamKind::UnsupportedFrame},
        {"an unknown flag", headerWith(5, 0x0A), kovra::StreamKind::UnsupportedFrame},
        {"a block size past 64 MiB", headerWith(6, 27), kovra::StreamKind::UnsupportedFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kovra::StreamClass verdict = kovra::classifyStream(c.head);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.unsupported.empty(), c.kind != kovra::StreamKind::UnsupportedFrame);
    }
}

// ---- whole files in memory -----------------------------------------------------

// The bytes 8B 4B 56 46 ("\x8BKVF", the frame magic) as a bare stream: the
// first byte, a flag byte whose second token is a stored run of 2202 units
// (high part 0x46 >> 2, flag part from 0x4B shifted by one place), its length
// escape and padding nibble, then the run's 17616 bytes. The format allows
// it, but no encoder writes a stored run as the second token of a group.
Bytes bareStreamWithTheMagic() {
    Bytes stream = {0x8B, 0x4B, 0x56, 0x46, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes run = mixedData(8 * 2202, 12);
    stream.insert(stream.end(), run.begin(), run.end());
    return stream;
}

TEST(DecodeFileContents, DecodesFramesAndBareStreams) {
    const Bytes input = mixedData(3 * kSmallBlock + 9, 21);
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    Bytes framed = encode(input, settings);
    framed.insert(framed.end(), framed.begin(), framed.end());  // two frames
    Bytes twice = input;
    twice.insert(twice.end(), input.begin(), input.end());
    EXPECT_EQ(kovra::decodeFileContents(framed, "f", kovra::kMaxCodecInput, 2), twice);

    const Bytes bare = kovra::encodeBuffer(input);
    EXPECT_EQ(kovra::decodeFileContents(bare, "f"), input);

    // Led by the magic, it is taken for a frame whose header does not
    // verify; the bare decoder, asked directly, still reads it.
    const Bytes magicLed = bareStreamWithTheMagic();
    ASSERT_EQ(kovra::classifyStream(magicLed).kind, kovra::StreamKind::Frame);
    EXPECT_THROW(
        {
            try {
                kovra::decodeFileContents(magicLed, "f");
            } catch (const FileError &error) {
                EXPECT_THAT(error.what(), HasSubstr("the frame header at offset 0: "));
                EXPECT_EQ(error.status(), StatusFrameHeaderChecksum);
                throw;
            }
        },
        FileError);
    EXPECT_EQ(kovra::decodeBuffer(magicLed, "f").size(), 2u + 8 * 2202);
}

// Every bare stream the encoder writes reads as one: none is taken for a
// frame, however its data begins. Every input of one byte and every input of
// two led by the magic's first byte (the stream's first byte is the data's);
// inputs led by it over an alphabet of the magic's bytes and others, to four
// bytes; the magic and its prefixes before longer data;
// and each corpus file led by that byte. Both encoders are compared, since
// the tools write with the fast one. (Encoder levels: add each level's
// encoder to `encoders` below.)
TEST(DecodeFileContents, NoStreamAnEncoderWritesIsTakenForAFrame) {
    const Bytes alphabet = {0x00, 0x4B, 0x56, 0x46, 0x8B, 0x7F, 0xFF};
    std::vector<Bytes> inputs;
    std::vector<Bytes> level = {{0x8B}};
    for (int length = 1; length <= 4; ++length) {
        std::vector<Bytes> next;
        for (const Bytes &input : level) {
            inputs.push_back(input);
            for (uint8_t b : alphabet) {
                next.push_back(input);
                next.back().push_back(b);
            }
        }
        level = std::move(next);
    }
    for (int b = 0; b < 256; ++b) {
        inputs.push_back({uint8_t(b)});
        inputs.push_back({0x8B, uint8_t(b)});
    }
    const Bytes magic = {0x8B, 0x4B, 0x56, 0x46};
    const Bytes text = mixedData(5000, 31);
    for (size_t prefix = 1; prefix <= 4; ++prefix) {
        Bytes input(magic.begin(), magic.begin() + long(prefix));
        for (size_t repeat = 0; repeat < 40; ++repeat)
            input.insert(input.end(), magic.begin(), magic.end());
        inputs.push_back(input);
        input.insert(input.end(), text.begin(), text.end());
        inputs.push_back(input);
    }
    inputs.push_back(Bytes(2000, 0x8B));
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(KOVRA_CORPUS_DIR, error)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        Bytes data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (data.empty())
            continue;
        data[0] = 0x8B;
        inputs.push_back(std::move(data));
    }

    const struct {
        const char *name;
        std::function<Bytes(const Bytes &)> encode;
    } encoders[] = {
        {"KovraEncode",
         [](const Bytes &input) {
             Bytes stream(KovraMaxEncodedSize(uint32_t(input.size())) + 1);
             uint32_t len = uint32_t(stream.size());
             EXPECT_EQ(KovraEncode(stream.data(), &len, input.data(), uint32_t(input.size())), StatusOk);
             stream.resize(len);
             return stream;
         }},
        {"KovraEncodeFast (the tools' encoder)", [](const Bytes &input) { return kovra::encodeBuffer(input); }},
    };
    for (const auto &encoder : encoders) {
        SCOPED_TRACE(encoder.name);
        size_t taken = 0;
        for (const Bytes &input : inputs) {
            const Bytes stream = encoder.encode(input);
            const auto head = std::span(stream).first(std::min(stream.size(), kovra::kFrameProbeBytes));
            if (kovra::classifyStream(head).kind != kovra::StreamKind::Bare ||
                kovra::decodeFileContents(stream, "f") != input)
                ++taken;
        }
        EXPECT_EQ(taken, 0u) << "of " << inputs.size() << " inputs";
    }
    EXPECT_EQ(kovra::encodeBuffer(Bytes{0x8B}), (Bytes{0x8B, 0xFF})) << "a one-byte input makes a two-byte stream";
}

TEST(DecodeFileContents, RefusesDamageUnknownFramesAndContentPastTheLimit) {
    kovra::FrameEncodeSettings settings;
    settings.blockSize = kSmallBlock;
    const Bytes input = mixedData(2 * kSmallBlock + 9, 22);
    const Bytes framed = encode(input, settings);
    auto causeOf = [](const Bytes &data, uint64_t maxSize = kovra::kMaxCodecInput) {
        try {
            kovra::decodeFileContents(data, "f", maxSize);
        } catch (const FileError &error) {
            return std::string(error.what());
        }
        return std::string("decoded");
    };

    Bytes damaged = framed;
    const size_t second = blockOffsets(framed)[1];
    damaged[second + 20] ^= 1;
    EXPECT_THAT(causeOf(damaged), HasSubstr("block 2 at offset " + std::to_string(second)));

    Bytes newer = framed;
    newer[4] = 2;  // version 2, its header check made to match
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, newer.data() + 4, 3);
    const uint64_t check = KovraFrameHashDigest(&hash);
    for (int i = 0; i < 4; ++i)
        newer[7 + i] = static_cast<uint8_t>(check >> (8 * i));
    EXPECT_THAT(causeOf(newer), HasSubstr("newer format version"));

    EXPECT_THAT(causeOf(framed, input.size() - 1), HasSubstr("limit"));
}

}  // namespace

namespace {

// Writing behind: every byte in order, whatever the sizes of the writes
// against the buffer's; a failure of the sink is thrown on the caller's side
// and nothing more is given to it.
TEST(AsyncSink, WritesEverythingInOrderAndReportsTheSinksFailure) {
    const Bytes data = mixedData(300000, 21);
    for (const size_t bufferSize : {size_t(1), size_t(4096), size_t(65536), size_t(1) << 20}) {
        kovra::VectorSink sink;
        {
            kovra::AsyncSink behind(sink, bufferSize);
            size_t at = 0;
            for (size_t step = 1; at < data.size(); step = step * 3 % 70001 + 1) {
                const size_t n = std::min(step, data.size() - at);
                behind.write(std::span(data).subspan(at, n));
                at += n;
            }
            behind.finish();
        }
        EXPECT_EQ(sink.bytes, data) << "buffer " << bufferSize;
    }

    class FailingSink final : public kovra::ByteSink {
    public:
        void write(std::span<const uint8_t> bytes) override {
            if (++calls == 3)
                throw FileError("write", "out", "no space left on device");
            written += bytes.size();
        }
        int calls = 0;
        size_t written = 0;
    };
    FailingSink failing;
    kovra::AsyncSink behind(failing, 1000);
    std::string message;
    try {
        for (size_t at = 0; at < data.size(); at += 777)
            behind.write(std::span(data).subspan(at, std::min<size_t>(777, data.size() - at)));
        behind.finish();
    } catch (const FileError &error) {
        message = error.what();
    }
    EXPECT_THAT(message, HasSubstr("no space left"));
    EXPECT_EQ(failing.calls, 3);
    EXPECT_EQ(failing.written, 2000u);
}

}  // namespace
