// Frames: round trips through every way in and out, the documented byte
// layout, the reader's verdicts on damaged and truncated frames, and the
// writer's and reader's argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "frame_support.h"

// The older forms of the calls are tested as long as they are kept, though
// the header marks them deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kovra::frametest {
namespace {

// The sizes chosen in this file assume this is 65536: code 16 in the header stands for 1 << 16 and
// is the smallest one the reader accepts.
constexpr uint32_t kB = KovraFrameMinBlockSize;
// The two flags together make the flags byte 3, as the layout test below spells out, so a bit such
// as 8 counts as unknown.
constexpr uint32_t kAllFlags = KovraFrameContentSize | KovraFrameBlockChecksums;

// Compressible text with an incompressible stretch in the middle, so that a
// frame of several blocks holds both kinds.
Bytes Mixed(size_t n, uint64_t seed) {
    // The noise starts a third of the way in and is at most a third long, so it ends by 2n/3 and
    // the copy stays inside b. For n = 3 * kB + 7 = 196615 it covers 65538 to 131076: block 0 is
    // all text, block 1 nearly all noise and block 2 nearly all text. Below n = 3 the stretch is
    // empty and the result is plain text.
    Bytes b = Words(n, seed);
    const size_t from = n / 3, len = std::min<size_t>(n / 3, kB + 100);
    const Bytes noise = RandomBytes(len, seed + 1);
    std::copy(noise.begin(), noise.end(), b.begin() + from);
    return b;
}

TEST(FrameRoundTrip, SizesAroundBlockBoundariesEveryWayInAndOut) {
    // One byte either side of a block boundary is where a last block turns from short to full to a
    // second block of one byte. Size 0 gives a frame without blocks.
    const size_t sizes[] = {0, 1, 2, 100, kB - 1, kB, kB + 1, 2 * kB, 3 * kB - 1, 3 * kB + 7};
    for (uint32_t flags : {0u, uint32_t(KovraFrameContentSize), uint32_t(KovraFrameBlockChecksums), kAllFlags}) {
        for (size_t n : sizes) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", size " + std::to_string(n));
            // Adding the flags to the seed gives the same size different data under each set of
            // flags. The content size is passed in all cases, also when the flags do not ask for
            // it to be recorded.
            const Bytes data = Mixed(n, n + flags);
            const KovraFrameParams p = Params(kB, flags, n);
            const Result frame = Compress(data, &p);
            ASSERT_EQ(frame.status, StatusOk);
            // Callers size their buffers by the bound, so a frame longer than it would make a
            // correct caller fail.
            ASSERT_LE(frame.bytes.size(), KovraFrameCompressBound(n, &p));

            const Result whole = Decompress(frame.bytes);
            ASSERT_EQ(whole.status, StatusOk);
            EXPECT_EQ(whole.bytes, data);

            // The writer gives the same bytes whatever the pieces.
            for (auto [in, out] :
                 {std::pair<size_t, size_t>{1, 1}, {7, 5}, {4096, 333}, {kB + 3, kB + 13}, {n + 1, 1 << 20}}) {
                // The pairs cover a byte at a time, output slower than input, pieces that straddle
                // a block boundary, and n + 1, which offers the whole input at once. Comparing
                // with the one-shot frame, and not just decoding it, shows that block boundaries
                // follow the block size and not the sizes of the calls.
                const Result w = WriteStreaming(data, &p, in, out);
                ASSERT_EQ(w.status, StatusOk) << in << "/" << out;
                EXPECT_EQ(w.bytes, frame.bytes) << in << "/" << out;
            }
            // The reader gets its own pairs: {5000, 7} makes decoded data wait for room over many
            // calls, {3, 1000} splits headers and checksums between calls, and {kB + 20, kB + 1}
            // can hold a whole block with its header in a piece.
            for (auto [in, out] :
                 {std::pair<size_t, size_t>{1, 1}, {3, 1000}, {5000, 7}, {kB + 20, kB + 1}, {1 << 20, 1 << 20}}) {
                const Result r = ReadStreaming(frame.bytes, in, out);
                ASSERT_EQ(r.status, StatusOk) << in << "/" << out;
                EXPECT_EQ(r.bytes, data) << in << "/" << out;
            }
        }
    }
}

TEST(FrameRoundTrip, PiecesOfOneByteOnLargerInputs) {
    // One-byte pieces over several blocks reach every gathering path of the
    // reader; kept to one size as it is slow.
    const Bytes data = Mixed(2 * kB + 5, 9);
    // 131077 bytes make two full blocks and one of 5 bytes. With both flags on, the content size
    // and the block checksums also arrive split into single bytes.
    const KovraFrameParams p = Params(kB, kAllFlags, data.size());
    const Result frame = Compress(data, &p);
    ASSERT_EQ(frame.status, StatusOk);
    const Result r = ReadStreaming(frame.bytes, 1, 1);
    ASSERT_EQ(r.status, StatusOk);
    EXPECT_EQ(r.bytes, data);
}

// The sizes of one block as its header gives them. raw is the top bit of the first word, stored
// the other 31 bits, which count the bytes after the block header, and decoded the second word.
struct BlockView {
    bool raw;
    uint32_t stored, decoded;
};

// Walks the blocks of a single well-formed frame.
std::vector<BlockView> BlocksOf(const Bytes &frame) {
    KovraFrameParams p;
    size_t pos = 0;
    // On success pos becomes the header's length, which is where the first block starts. The
    // parameters read here are passed on to the block header calls, as they tell whether a block
    // checksum follows the two sizes.
    EXPECT_EQ(KovraFrameReadHeader(&p, &pos, frame.data(), frame.size()), StatusOk);
    std::vector<BlockView> blocks;
    for (;;) {
        size_t len = 0;
        uint32_t decoded = 0;
        EXPECT_EQ(KovraFrameReadBlockHeader(&len, &decoded, frame.data() + pos, frame.size() - pos, &p), StatusOk);
        // A decoded size of 0 marks the end part, which is not counted as a block. pos is left at
        // its start, so the check after the loop can tell that exactly the end part remains and
        // nothing follows it.
        if (decoded == 0) break;
        // The first word is put together by hand because the call reports neither the raw bit nor
        // the stored size. The top byte is widened to unsigned before its shift, as shifting a
        // byte of 0x80 or more by 24 would not fit an int.
        const uint32_t word =
            uint32_t(frame[pos]) | frame[pos + 1] << 8 | frame[pos + 2] << 16 | uint32_t(frame[pos + 3]) << 24;
        blocks.push_back({(word >> 31) != 0, word & 0x7FFFFFFF, decoded});
        // len covers the whole block, header and checksum included, so this lands on the next
        // block's header.
        pos += len;
    }
    EXPECT_EQ(pos + KovraFrameEndSize, frame.size());
    return blocks;
}

TEST(FrameBlocks, IncompressibleBlocksAreStoredRawAndOthersCompressed) {
    // The first two pieces fill a block each, so the kinds do not mix within a block. The last two
    // are too short for that and share the third block of 10 + 1 = 11 bytes.
    const Bytes data = Cat({Words(kB, 1), RandomBytes(kB, 2), Words(10, 3), RandomBytes(1, 4)});
    const KovraFrameParams p = Params(kB, KovraFrameBlockChecksums);
    const Result frame = Compress(data, &p);
    ASSERT_EQ(frame.status, StatusOk);
    const auto blocks = BlocksOf(frame.bytes);
    ASSERT_EQ(blocks.size(), 2u + 1u);
    EXPECT_FALSE(blocks[0].raw);
    EXPECT_LT(blocks[0].stored, kB / 2);
    EXPECT_TRUE(blocks[1].raw);
    EXPECT_EQ(blocks[1].stored, kB);
    // 11 bytes of text and one random byte: the stream is not smaller.
    EXPECT_TRUE(blocks[2].raw);
    EXPECT_EQ(blocks[2].decoded, 11u);
    EXPECT_EQ(Decompress(frame.bytes).bytes, data);

    // Incompressible data reaches the bound exactly, and the bound suffices.
    const Bytes noise = RandomBytes(3 * kB + 1, 5);
    const Result full = Compress(noise, &p);
    ASSERT_EQ(full.status, StatusOk);
    // With block checksums and no content size the header takes 11 bytes, each of the four blocks
    // 12 more than its data, and the end 12: 11 + 48 + 196609 + 12 = 196680. Since raw storage is
    // the worst case, the bound has no slack here.
    EXPECT_EQ(full.bytes.size(), KovraFrameCompressBound(noise.size(), &p));
    // One byte less than the frame needs must be refused with an error and not give a shortened
    // frame.
    Bytes small(full.bytes.size() - 1);
    size_t len = small.size();
    EXPECT_EQ(KovraFrameCompress(small.data(), &len, noise.data(), noise.size(), &p), StatusFrameOutputTooSmall);
}

TEST(FrameLayout, BytesAsDocumented) {
    // "hello hello hello hello" encodes to the 9-byte stream of the codec's
    // first worked example; the frame wraps it as docs/frame.md describes.
    const std::string text = "hello hello hello hello";
    const Bytes data(text.begin(), text.end());
    const Bytes stream = {0x68, 0x07, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x0A, 0x0E};
    // A block size of 1 << 22 appears in the header as the code 22, its base-two logarithm. The 23
    // bytes of text fit in one block.
    const KovraFrameParams p = Params(1 << 22, kAllFlags, data.size());
    const Result frame = Compress(data, &p);
    ASSERT_EQ(frame.status, StatusOk);

    // Version, flags and block size code, then the content size in eight bytes. The header's check
    // is the low half of the hash over these 11 bytes; the magic before them is left out.
    const Bytes headerFields = Cat({{1, 3, 22}, Le64(data.size())});
    const Bytes header =
        Cat({{0x8B, 'K', 'V', 'F'}, headerFields, Le32(uint32_t(Xxh64(headerFields.data(), headerFields.size(), 0)))});
    const Bytes blockHeader = Cat({Le32(uint32_t(stream.size())), Le32(uint32_t(data.size()))});
    // Seeding the block's check with its header ties both sizes to the stream, so a changed size
    // fails the check even if the stream is intact. The loop starts from the last byte to put it
    // on top: sizes 9 and 23 give 0x0000001700000009.
    uint64_t seed = 0;  // the block header read as a little-endian 64-bit number
    for (int i = 7; i >= 0; --i) seed = seed << 8 | blockHeader[i];
    // The check lies between the sizes and the stream and is taken over the stored bytes, not the
    // decoded ones, so a reader can verify a block before decoding it.
    const Bytes block = Cat({blockHeader, Le32(uint32_t(Xxh64(stream.data(), stream.size(), seed))), stream});
    // The end starts with a zero word where a block would have its stored size, then holds the
    // full 64-bit hash of the decoded content. The whole frame comes to 19 + 12 + 9 + 12 = 52
    // bytes.
    const Bytes end = Cat({Le32(0), Le64(Xxh64(data.data(), data.size(), 0))});
    EXPECT_EQ(frame.bytes, Cat({header, block, end}));

    // No flags: no content size, no block checksum; a raw block sets bit 31.
    const KovraFrameParams bare = Params(1 << 16, 0);
    const Bytes one = {0x41};
    const Result small = Compress(one, &bare);
    ASSERT_EQ(small.status, StatusOk);
    // Without a content size just three bytes are hashed, and the header shrinks from 19 bytes to
    // 11. The block then has 8 bytes of sizes before its one byte of data, with no check between
    // them.
    const Bytes fields = {1, 0, 16};
    EXPECT_EQ(small.bytes, Cat({{0x8B, 'K', 'V', 'F'},
                                fields,
                                Le32(uint32_t(Xxh64(fields.data(), 3, 0))),
                                Le32(0x80000001),
                                Le32(1),
                                one,
                                Le32(0),
                                Le64(Xxh64(one.data(), 1, 0))}));
}

TEST(FrameRoundTrip, EmptyInputIsAHeaderAndAnEnd) {
    for (uint32_t flags : {0u, kAllFlags}) {
        // A block size of 0 is accepted, unlike the small sizes that the writer test below expects
        // to be refused.
        const KovraFrameParams p = Params(0, flags, 0);
        const Result frame = Compress({}, &p);
        ASSERT_EQ(frame.status, StatusOk);
        // That is 11 + 12 = 23 bytes without flags and 19 + 12 = 31 with both. No block is written
        // for empty input, since a stored size of 0 would read as the end.
        EXPECT_EQ(frame.bytes.size(), KovraFrameHeaderSize(&p) + KovraFrameEndSize);
        EXPECT_EQ(WriteStreaming({}, &p, 1, 1).bytes, frame.bytes);
        const Result d = Decompress(frame.bytes);
        EXPECT_EQ(d.status, StatusOk);
        EXPECT_TRUE(d.bytes.empty());
        const Result r = ReadStreaming(frame.bytes, 1, 1);
        EXPECT_EQ(r.status, StatusOk);
        EXPECT_TRUE(r.bytes.empty());
    }
    // No frame at all is not an empty frame.
    EXPECT_EQ(Decompress({}).status, StatusFrameTruncated);
    EXPECT_EQ(ReadStreaming({}, 1, 1).status, StatusFrameTruncated);
}

TEST(FrameConcatenation, FramesInARowDecodeToTheirContentsInOrder) {
    // The three frames differ in block size and flags, so decoding them in a row works only if the
    // parameters are taken afresh from each header. The empty one in the middle must neither add
    // output nor stop the reading.
    const Bytes a = Mixed(kB + 10, 1), b = Words(500, 2), c;  // c: an empty frame
    const KovraFrameParams pa = Params(kB, kAllFlags, a.size()), pb = Params(1 << 20, 0),
                           pc = Params(0, KovraFrameContentSize, 0);
    const Bytes frames = Cat({Compress(a, &pa).bytes, Compress(c, &pc).bytes, Compress(b, &pb).bytes});
    const Bytes content = Cat({a, b});
    EXPECT_EQ(Decompress(frames).bytes, content);
    for (size_t piece : {1u, 13u, 70000u}) {
        const Result r = ReadStreaming(frames, piece, piece);
        EXPECT_EQ(r.status, StatusOk) << piece;
        EXPECT_EQ(r.bytes, content) << piece;
    }

    // After a frame: something that is not a frame, or a frame cut short.
    const Bytes junk = Cat({frames, {0x00}});
    EXPECT_EQ(Decompress(junk).status, StatusFrameTrailingData);
    EXPECT_EQ(ReadStreaming(junk, 7, 100).status, StatusFrameTrailingData);
    const Bytes cut = Cat({frames, {0x8B, 'K', 'V'}});
    EXPECT_EQ(Decompress(cut).status, StatusFrameTruncated);
    EXPECT_EQ(ReadStreaming(cut, 7, 100).status, StatusFrameTruncated);
}

// A small frame with every kind of part: a compressed block, a raw one,
// block checksums and a content size.
Bytes SmallFrame(Bytes &content) {
    // The first block is full and compressed, the second holds 300 bytes and is raw. The header
    // takes bytes 0 to 18 and the first block's sizes and check bytes 19 to 30; the tests that
    // damage byte 30 count on this. The previous value of content is replaced.
    content = Cat({Words(kB, 7), RandomBytes(300, 8)});
    const KovraFrameParams p = Params(kB, kAllFlags, content.size());
    return Compress(content, &p).bytes;
}

TEST(FrameDamage, EverySingleByteChangeIsDetected) {
    Bytes content;
    const Bytes frame = SmallFrame(content);
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(Decompress(frame).bytes, content);
    const auto blocks = BlocksOf(frame);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_FALSE(blocks[0].raw);
    ASSERT_TRUE(blocks[1].raw);
    std::set<int32_t> seen;
    // The three changes flip the lowest bit, the highest bit and all bits of a byte. Only failure
    // is demanded here, not a certain code, because the check that notices depends on which field
    // the byte belongs to.
    for (size_t i = 0; i < frame.size(); ++i) {
        for (uint8_t change : {0x01, 0x80, 0xFF}) {
            Bytes damaged = frame;
            damaged[i] ^= change;
            const int32_t whole = Decompress(damaged).status;
            ASSERT_NE(whole, StatusOk) << "byte " << i << " ^ " << int(change);
            seen.insert(whole);
            // The streaming reader gets one of the three changes for each byte, which still takes
            // it through all positions without tripling the slower runs.
            if (change == 0x80) {
                const int32_t streamed = ReadStreaming(damaged, 4096, 4096).status;
                ASSERT_NE(streamed, StatusOk) << "byte " << i;
            }
        }
    }
    // The checks that see single changes in a frame with block checksums.
    EXPECT_TRUE(seen.count(StatusFrameNoMagic));
    // Changes behind the magic but inside the header give this code. A block header error comes,
    // for example, from setting the top bit of the first block's stored size: it then claims to be
    // raw with a stored size other than its decoded one.
    EXPECT_TRUE(seen.count(StatusFrameHeaderChecksum));
    EXPECT_TRUE(seen.count(StatusFrameBlockChecksum));
    EXPECT_TRUE(seen.count(StatusFrameBlockHeader));
}

TEST(FrameDamage, EveryTruncationIsDetected) {
    Bytes content;
    const Bytes frame = SmallFrame(content);
    // The cut lengths run from nothing at all to one byte short of the frame. All must give the
    // same code, including cuts that fall exactly between two parts, where what is there is well
    // formed.
    for (size_t n = 0; n < frame.size(); ++n) {
        const Bytes cut(frame.begin(), frame.begin() + n);
        ASSERT_EQ(Decompress(cut).status, StatusFrameTruncated) << n;
        // The streaming reader is run on each 97th length and on the last 39, which take in the
        // 12-byte end and the last 27 bytes of the raw block.
        if (n % 97 == 0 || n + 40 > frame.size()) {
            ASSERT_EQ(ReadStreaming(cut, 1000, 1 << 20).status, StatusFrameTruncated) << n;
        }
    }
}

// A frame of the given flags whose parts a test rewrites.
struct Parts {
    // block holds all that lies between header and end. It is a single block as long as the
    // content is no longer than kB, which the tests that patch its first bytes rely on.
    Bytes header, block, end;
    Bytes all() const { return Cat({header, block, end}); }
};

Parts PartsOf(const Bytes &content, uint32_t flags) {
    const KovraFrameParams p = Params(kB, flags, content.size());
    const Bytes frame = Compress(content, &p).bytes;
    // The header's length depends on the flags, 11 or 19 bytes, so it is asked for; the end is
    // always cut off by its fixed size from the back.
    const size_t h = KovraFrameHeaderSize(&p);
    return {Bytes(frame.begin(), frame.begin() + h), Bytes(frame.begin() + h, frame.end() - KovraFrameEndSize),
            Bytes(frame.end() - KovraFrameEndSize, frame.end())};
}

// Recomputes the check after a field was changed, so that the reader gets past it and judges the
// field itself. The check is the last 4 bytes and covers what lies between it and the 4-byte
// magic: in a 19-byte header, bytes 4 to 14, with the result stored at 15. The header is taken by
// value, so the caller's copy keeps its old check.
Bytes WithHeaderCheck(Bytes header) {
    const size_t n = header.size() - 4;
    const Bytes check = Le32(uint32_t(Xxh64(header.data() + 4, n - 4, 0)));
    std::copy(check.begin(), check.end(), header.begin() + n);
    return header;
}

TEST(FrameHeader, VerifiedBeforeItsFieldsAreJudged) {
    const Parts f = PartsOf(Words(100, 1), KovraFrameContentSize);
    struct Case {
        const char *what;
        // Offsets into the 19-byte header: magic at 0, version at 4, flags at 5, block size code
        // at 6, content size at 7 and the check at 15.
        size_t at;
        uint8_t value;
        // When false, the old check stays and must be what fails. The value 17 at offset 6 is a
        // valid code, so nothing but the check can object to it. When true, the check fits and the
        // expected code names the field. For the magic it makes no difference, as the check does
        // not cover it.
        bool rechecked;
        int32_t expected;
    } cases[] = {
        {"magic", 0, 0x8C, true, StatusFrameNoMagic},
        {"damaged field", 6, 17, false, StatusFrameHeaderChecksum},
        {"damaged check", 15, 0, false, StatusFrameHeaderChecksum},
        {"version 2", 4, 2, true, StatusFrameVersion},
        {"version 0", 4, 0, true, StatusFrameVersion},
        {"unknown flag", 5, 0x09, true, StatusFrameFlags},
        {"block size code 15", 6, 15, true, StatusFrameBlockSize},
        {"block size code 27", 6, 27, true, StatusFrameBlockSize},
    };
    for (const Case &c : cases) {
        Bytes h = f.header;
        h[c.at] = c.value;
        if (c.rechecked) h = WithHeaderCheck(h);
        const Parts damaged{h, f.block, f.end};
        // The whole-buffer call, the streaming reader and the header call have to agree on the
        // code, whichever of them a caller meets the header with.
        EXPECT_EQ(Decompress(damaged.all()).status, c.expected) << c.what;
        EXPECT_EQ(ReadStreaming(damaged.all(), 3, 64).status, c.expected) << c.what;
        KovraFrameParams p;
        size_t len = 0;
        EXPECT_EQ(KovraFrameReadHeader(&p, &len, h.data(), h.size()), c.expected) << c.what;
    }
    // The smallest and largest block size codes are accepted.
    for (uint8_t code : {16, 26}) {
        Bytes h = f.header;
        h[6] = code;
        KovraFrameParams p;
        size_t len = 0;
        // The header with its new check is a temporary that lives until the call returns; h keeps
        // the old check and only lends its length.
        ASSERT_EQ(KovraFrameReadHeader(&p, &len, WithHeaderCheck(h).data(), h.size()), StatusOk);
        EXPECT_EQ(p.blockSize, 1u << code);
        EXPECT_EQ(len, h.size());
    }
}

TEST(FrameBlocks, ImpossibleSizesAreRefused) {
    // Without block checksums the sizes are all that guards the data.
    const Parts f = PartsOf(Words(1000, 1), 0);
    // Without block checksums a block has just its two sizes, 8 bytes, ahead of the stream. This
    // is the true stored size, so the first two cases are wrong in their decoded size alone.
    const uint32_t stored = uint32_t(f.block.size() - 8);
    struct Case {
        const char *what;
        // word is the raw bit and stored size together. In the last case both sizes agree, so only
        // the limit of the block size can refuse it.
        uint32_t word, decoded;
    } cases[] = {
        {"decoded size 0", stored, 0},
        {"decoded size above the block size", stored, kB + 1},
        {"compressed, not smaller than its data", stored, stored},
        {"raw of another size than decoded", 0x80000000u | 999, 1000},
        {"raw, size 0", 0x80000000u, 1000},
        {"raw above the block size", 0x80000000u | (kB + 1), kB + 1},
    };
    for (const Case &c : cases) {
        Bytes block = f.block;
        const Bytes head = Cat({Le32(c.word), Le32(c.decoded)});
        // Only the 8 bytes of sizes are replaced and the old stream stays. The last case claims
        // far more data than the frame holds and must still be called a bad block header, not a
        // truncated frame, so the sizes are judged before the data is waited for.
        std::copy(head.begin(), head.end(), block.begin());
        const Bytes frame = Parts{f.header, block, f.end}.all();
        EXPECT_EQ(Decompress(frame).status, StatusFrameBlockHeader) << c.what;
        EXPECT_EQ(ReadStreaming(frame, 5, 5).status, StatusFrameBlockHeader) << c.what;
    }
}

TEST(FrameBlocks, EachCheckReportsItsOwnCode) {
    const Bytes content = Words(2000, 3);
    // A block whose stream stops short of its size: only decoding sees it.
    {
        Parts f = PartsOf(content, 0);
        // Byte 4 is the low byte of the decoded size. 2000 is 0x7D0, so 0xD0 becomes 0xD1 without
        // a carry and the block claims 2001 bytes. That is a plausible header, and with no block
        // checksum the fault shows only when the stream runs out.
        f.block[4] += 1;  // one more decoded byte claimed
        EXPECT_EQ(Decompress(f.all()).status, StatusFrameBlockCorrupt);
        EXPECT_EQ(ReadStreaming(f.all(), 100, 100).status, StatusFrameBlockCorrupt);
    }
    // The same with block checksums: the block check comes first.
    {
        Parts f = PartsOf(content, KovraFrameBlockChecksums);
        // The stream itself is untouched, but its check is seeded with the sizes, so the changed
        // size makes it fail before decoding starts.
        f.block[4] += 1;
        EXPECT_EQ(Decompress(f.all()).status, StatusFrameBlockChecksum);
    }
    // Raw data changed without block checksums: the content checksum.
    {
        const Bytes noise = RandomBytes(300, 4);
        Parts f = PartsOf(noise, 0);
        // Noise is stored raw, so the last byte of the block is a byte of content. There is no
        // stream to decode and no block check to fail, which leaves the hash at the end as the one
        // thing that can notice.
        f.block.back() ^= 1;
        EXPECT_EQ(Decompress(f.all()).status, StatusFrameContentChecksum);
        EXPECT_EQ(ReadStreaming(f.all(), 100, 100).status, StatusFrameContentChecksum);
    }
    // A content size that the blocks do not reach, or pass.
    for (uint64_t claimed : {content.size() - 1, content.size() + 1}) {
        Parts f = PartsOf(content, KovraFrameContentSize);
        const Bytes size = Le64(claimed);
        // The content size starts at byte 7, after the magic, version, flags and block size code.
        // The header's check is then made to fit, or it would be reported in place of the size.
        // With 2000 bytes of content the claims are 1999, which the block passes, and 2001, which
        // it does not reach.
        std::copy(size.begin(), size.end(), f.header.begin() + 7);
        f.header = WithHeaderCheck(f.header);
        EXPECT_EQ(Decompress(f.all()).status, StatusFrameContentSize) << claimed;
        EXPECT_EQ(ReadStreaming(f.all(), 100, 100).status, StatusFrameContentSize) << claimed;
    }
}

TEST(FrameOneShot, OutputCapacityIsRespected) {
    const Bytes data = Mixed(2 * kB + 3, 5);
    const KovraFrameParams p = Params(kB, kAllFlags, data.size());
    const Bytes frame = Compress(data, &p).bytes;
    // A buffer one byte longer than the capacity: the spare byte stays.
    for (size_t capacity : {size_t(0), size_t(kB), data.size() - 1, data.size()}) {
        // The extra byte also keeps the buffer from being empty at capacity 0, so the call gets a
        // real pointer. The capacities fall at nothing, after exactly one block, one byte short
        // and an exact fit.
        Bytes out(capacity + 1, 0xA5);
        size_t len = capacity;
        const int32_t status = KovraFrameDecompress(out.data(), &len, frame.data(), frame.size());
        EXPECT_EQ(status, capacity < data.size() ? int32_t(StatusFrameOutputTooSmall) : int32_t(StatusOk)) << capacity;
        EXPECT_EQ(out[capacity], 0xA5) << capacity;
        // On success len becomes the number of bytes decoded. On failure this one-shot call leaves
        // it at the capacity, unlike the incremental calls, which set their lengths to 0.
        if (status == StatusOk)
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), data);
        else
            EXPECT_EQ(len, capacity);
    }
}

TEST(FrameWriter, RefusesWhatItCannotWrite) {
    int32_t status = StatusOk;
    // kB / 2 and twice the maximum are powers of two outside the range; kB + 1 and 3 * kB are
    // inside it but not powers of two. Both rules are needed, since the header stores only the
    // logarithm.
    for (uint32_t blockSize : {1u, kB - 1, kB / 2, kB + 1, 3u * kB, uint32_t(KovraFrameMaxBlockSize) * 2}) {
        const KovraFrameParams p = Params(blockSize, 0);
        EXPECT_EQ(KovraFrameWriterCreate(&p, &status), nullptr) << blockSize;
        EXPECT_EQ(status, StatusInvalidArgument) << blockSize;
        // These two functions have no status to return, so 0 is how they report parameters that
        // cannot be used. A real frame is never that short.
        EXPECT_EQ(KovraFrameCompressBound(10, &p), 0u);
        EXPECT_EQ(KovraFrameHeaderSize(&p), 0u);
    }
    const KovraFrameParams unknownFlag = Params(0, 8);
    EXPECT_EQ(KovraFrameWriterCreate(&unknownFlag, &status), nullptr);
    EXPECT_EQ(status, StatusInvalidArgument);

    // A content size set and then not met, or passed.
    const Bytes data = Words(100, 1);
    for (uint64_t claimed : {99u, 101u}) {
        // The data has 100 bytes, so a claim of 99 is passed and one of 101 is not met.
        const KovraFrameParams p = Params(kB, KovraFrameContentSize, claimed);
        EXPECT_EQ(WriteStreaming(data, &p, 7, 64).status, StatusFrameContentSize) << claimed;
        EXPECT_EQ(Compress(data, &p).status, StatusFrameContentSize) << claimed;
    }

    // No input after the end; an error stays.
    KovraFrameWriter *w = KovraFrameWriterCreate(nullptr, &status);
    ASSERT_NE(w, nullptr);
    // An empty frame needs at most 19 + 12 = 31 bytes, so 64 bytes let one call finish it and
    // leave nothing pending.
    Bytes out(64);
    size_t room = out.size();
    ASSERT_EQ(KovraFrameWriterEnd(w, out.data(), &room), StatusOk);
    EXPECT_EQ(KovraFrameWriterPending(w), 0u);
    size_t in = data.size();
    room = out.size();
    // The refusal comes from the writer's state: the buffers and lengths are valid and the same
    // input would be accepted before the end.
    EXPECT_EQ(KovraFrameWrite(w, out.data(), &room, data.data(), &in), StatusInvalidArgument);
    KovraFrameWriterFree(w);
}

TEST(FrameReader, KeepsItsFirstErrorAndTakesNothingMore) {
    Bytes content;
    Bytes frame = SmallFrame(content);
    // Byte 30 is the last byte of the first block's check, so the header still reads well and the
    // error arises in the first block, before any output is due.
    frame[30] ^= 0x10;
    int32_t status;
    KovraFrameReader *r = KovraFrameReaderCreate(&status);
    ASSERT_NE(r, nullptr);
    Bytes out(1 << 20);
    // Both lengths work in two directions: room and bytes offered on the way in, bytes written and
    // taken on the way out. They have to be set again before the next call.
    size_t room = out.size(), in = frame.size();
    const int32_t first = KovraFrameRead(r, out.data(), &room, frame.data(), &in);
    EXPECT_NE(first, StatusOk);
    EXPECT_EQ(room, 0u);  // nothing of a damaged block is handed over
    room = out.size();
    in = frame.size();
    // The second call offers the same bytes from the start. The reader must not take them for a
    // new frame, and Finish must give the same code, so a caller that looks only at the end still
    // learns of the damage.
    EXPECT_EQ(KovraFrameRead(r, out.data(), &room, frame.data(), &in), first);
    EXPECT_EQ(KovraFrameReaderFinish(r), first);
    KovraFrameReaderFree(r);
}

// After a failure, and at the first refusal of input past a set content
// size, the incremental calls still say that they handed over and took
// nothing: a caller that trusts the lengths must not write a stale buffer.
TEST(FrameIncremental, FailedCallsSetTheirLengthsToZero) {
    const Bytes data = Words(300, 3);
    // The header promises 100 bytes and the call offers 300. The first 100 would fit, yet the call
    // takes none of them: input is refused as a whole.
    const KovraFrameParams p = Params(kB, KovraFrameContentSize, 100);
    KovraFrameWriter *w = KovraFrameWriterCreate(&p, nullptr);
    ASSERT_NE(w, nullptr);
    Bytes out(4096);
    // The first round is the refusal itself, the second a call on a writer that has already
    // failed. Lengths start out non-zero in both, so a 0 can only come from the call.
    for (int call = 0; call < 2; ++call) {
        size_t room = out.size(), in = data.size();
        EXPECT_EQ(KovraFrameWrite(w, out.data(), &room, data.data(), &in), StatusFrameContentSize) << call;
        EXPECT_EQ(room, 0u) << call;
        EXPECT_EQ(in, 0u) << call;
    }
    size_t room = out.size();
    EXPECT_EQ(KovraFrameWriterEnd(w, out.data(), &room), StatusFrameContentSize);
    EXPECT_EQ(room, 0u);
    KovraFrameWriterFree(w);

    // Ended short of its content size: the end refuses, and goes on refusing.
    w = KovraFrameWriterCreate(&p, nullptr);
    ASSERT_NE(w, nullptr);
    for (int call = 0; call < 2; ++call) {
        // This writer was given no input, so 0 of the promised 100 bytes are there. A repeated end
        // must not hand over a header or an end part either.
        room = out.size();
        EXPECT_EQ(KovraFrameWriterEnd(w, out.data(), &room), StatusFrameContentSize) << call;
        EXPECT_EQ(room, 0u) << call;
    }
    KovraFrameWriterFree(w);

    Bytes content;
    Bytes frame = SmallFrame(content);
    frame[30] ^= 0x10;
    KovraFrameReader *r = KovraFrameReaderCreate(nullptr);
    ASSERT_NE(r, nullptr);
    room = out.size();
    size_t in = frame.size();
    // This first call only brings the reader into its failed state; the lengths are checked on the
    // call after it.
    ASSERT_NE(KovraFrameRead(r, out.data(), &room, frame.data(), &in), StatusOk);
    room = out.size();
    in = frame.size();
    EXPECT_NE(KovraFrameRead(r, out.data(), &room, frame.data(), &in), StatusOk);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(in, 0u);
    KovraFrameReaderFree(r);
}

TEST(FrameProbe, TheMagicOrItsFirstBytesMakeAFrame) {
    const Bytes frame = Compress(Words(100, 1), nullptr).bytes;
    const struct {
        const char *name;
        Bytes data;
        // The answer expected of the probe. It speaks for the first four bytes alone, so a damaged
        // header behind the magic still gives 1, and a shorter input gives 1 if it agrees with the
        // magic as far as it goes. Empty input agrees trivially but must give 0.
        int32_t frame;
    } cases[] = {
        {"a frame", frame, 1},
        {"the magic alone", Bytes(frame.begin(), frame.begin() + 4), 1},
        {"its first byte", {0x8B}, 1},
        {"its first three bytes", {0x8B, 'K', 'V'}, 1},
        {"the magic with a damaged header after it", {0x8B, 'K', 'V', 'F', 9, 9}, 1},
        {"nothing", {}, 0},
        {"a bare stream", {'h', 0x07, 'e', 'l', 'l', 'o'}, 0},
        {"the magic's first bytes, then others", {0x8B, 'K', 'V', 'G'}, 0},
        {"another first byte", {0x8C}, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(KovraFrameProbe(c.data.data(), c.data.size()), c.frame) << c.name;
    // A null pointer with a length that claims four bytes is answered with 0 and not read.
    EXPECT_EQ(KovraFrameProbe(nullptr, 4), 0);
}

TEST(FrameContentSize, ReadFromTheHeaderAloneWhenItHoldsOne) {
    const Bytes data = Words(777, 2);
    const KovraFrameParams without = Params(kB, KovraFrameBlockChecksums);
    const Bytes sized = Compress(data, nullptr).bytes, unsized = Compress(data, &without).bytes;
    uint64_t size = 1;
    int32_t has = -1;
    // Only the first KovraFrameMaxHeaderSize bytes are offered, to show that no block is needed to
    // learn the size.
    ASSERT_EQ(KovraFrameGetContentSize(&size, &has, sized.data(), KovraFrameMaxHeaderSize), StatusOk);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(size, data.size());
    ASSERT_EQ(KovraFrameGetContentSize(&size, &has, unsized.data(), unsized.size()), StatusOk);
    // A missing content size is no error: the call succeeds, and has tells it apart from a
    // recorded size of 0.
    EXPECT_EQ(has, 0);
    EXPECT_EQ(size, 0u);

    has = -1;
    // 12 bytes would be enough for a header without a content size, which takes 11, but the flags
    // of this one ask for 19. has was set to -1 before, and the check further down shows that none
    // of the failed calls changed it.
    EXPECT_EQ(KovraFrameGetContentSize(&size, &has, sized.data(), 12), StatusFrameTruncated);
    EXPECT_EQ(KovraFrameGetContentSize(&size, &has, data.data(), data.size()), StatusFrameNoMagic);
    Bytes damaged = sized;
    // Byte 9 is inside the content size, so without the header's check a wrong size would be
    // returned as if it were right.
    damaged[9] ^= 1;
    EXPECT_EQ(KovraFrameGetContentSize(&size, &has, damaged.data(), damaged.size()), StatusFrameHeaderChecksum);
    EXPECT_EQ(has, -1);
    EXPECT_EQ(KovraFrameGetContentSize(nullptr, &has, sized.data(), sized.size()), StatusInvalidArgument);
}

// A one-shot call knows its input's size, so by default it records it; the
// parameters a caller gives are written as given.
TEST(FrameOneShot, RecordsTheContentSizeByDefault) {
    for (size_t n : {size_t(0), size_t(1), size_t(kB + 5)}) {
        const Bytes data = Words(n, 4);
        const Result frame = Compress(data, nullptr);
        ASSERT_EQ(frame.status, StatusOk) << n;
        KovraFrameParams p;
        size_t headerLen = 0;
        ASSERT_EQ(KovraFrameReadHeader(&p, &headerLen, frame.bytes.data(), frame.bytes.size()), StatusOk);
        EXPECT_EQ(p.flags, uint32_t(kAllFlags)) << n;
        EXPECT_EQ(p.contentSize, n);
        EXPECT_EQ(Decompress(frame.bytes).bytes, data);

        // Elements of 64 bits give the workspace an 8-byte alignment. The division rounds down, so
        // one more element makes up for a remainder, and the call is told the size in bytes again.
        std::vector<uint64_t> workspace(KovraFrameEncodeLevelWorkspaceSize(0) / 8 + 1);
        Bytes level(KovraFrameCompressBound(n, nullptr));
        size_t len = level.size();
        ASSERT_EQ(KovraFrameCompressLevel(level.data(), &len, data.data(), n, nullptr, workspace.data(),
                                          workspace.size() * 8),
                  StatusOk);
        level.resize(len);
        EXPECT_EQ(level, frame.bytes) << n;

        const KovraFrameParams defaults = KovraFrameDefaultParams();
        const Result given = Compress(data, &defaults);
        // The default parameters passed explicitly leave the content size out, whereas a null
        // pointer records it. The 8 bytes of that field are the whole difference in length.
        EXPECT_EQ(given.bytes.size() + 8, frame.bytes.size()) << n;
    }
}

TEST(FrameParts, BlocksEncodedApartMakeTheSameFrameAndDecodeApart) {
    // As a caller with threads would: every block on its own, joined in order.
    const Bytes data = Mixed(3 * kB + 11, 2);
    const KovraFrameParams p = Params(kB, kAllFlags, data.size());
    Bytes frame(KovraFrameMaxHeaderSize);
    size_t len = frame.size();
    ASSERT_EQ(KovraFrameWriteHeader(frame.data(), &len, &p), StatusOk);
    frame.resize(len);
    // The end holds one hash over the whole content, so it has to be fed in the order of the data
    // even if the blocks themselves were encoded in another order.
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    // Blocks alternate between the stack, a workspace aligned for the fast
    // search and one aligned to 4 bytes only: the bytes must not tell.
    std::vector<uint8_t> workspace(KovraFrameEncodeWorkspaceSize() + 12);
    // Moves up to the next multiple of 8. An address with remainder 3 moves by 5; with remainder 0
    // the inner term is 8 and the outer modulo turns it into 0. At most 7 bytes are lost here and
    // 4 more for on8 + 4, which the 12 spare bytes cover.
    uint8_t *const on8 = workspace.data() + (8 - reinterpret_cast<uintptr_t>(workspace.data()) % 8) % 8;
    void *const workspaces[] = {nullptr, on8, on8 + 4};
    for (size_t at = 0; at < data.size(); at += kB) {
        const size_t n = std::min<size_t>(kB, data.size() - at);
        // Room for the worst case, a block stored raw. blockLen then shrinks to what was written,
        // and only that much is appended.
        Bytes block(KovraFrameBlockOverhead + n);
        size_t blockLen = block.size();
        // The four blocks use workspaces 0, 1, 2 and 0 again; the last one is the short block of
        // 11 bytes.
        ASSERT_EQ(KovraFrameEncodeBlock(block.data(), &blockLen, data.data() + at, n, &p, workspaces[at / kB % 3]),
                  StatusOk);
        frame.insert(frame.end(), block.begin(), block.begin() + blockLen);
        KovraFrameHashUpdate(&hash, data.data() + at, n);
    }
    Bytes end(KovraFrameEndSize);
    len = end.size();
    ASSERT_EQ(KovraFrameWriteEnd(end.data(), &len, KovraFrameHashDigest(&hash)), StatusOk);
    frame.insert(frame.end(), end.begin(), end.end());
    EXPECT_EQ(frame, Compress(data, &p).bytes);

    KovraFrameParams read;
    size_t pos = 0;
    ASSERT_EQ(KovraFrameReadHeader(&read, &pos, frame.data(), frame.size()), StatusOk);
    Bytes decoded;
    KovraFrameHashReset(&hash);
    for (;;) {
        size_t blockLen = 0;
        uint32_t n = 0;
        ASSERT_EQ(KovraFrameReadBlockHeader(&blockLen, &n, frame.data() + pos, frame.size() - pos, &read), StatusOk);
        // pos is not moved past the end part, as KovraFrameCheckEnd below has to start there.
        if (n == 0) break;
        Bytes out(n);
        size_t outLen = n;
        ASSERT_EQ(KovraFrameDecodeBlock(out.data(), &outLen, frame.data() + pos, blockLen, &read), StatusOk);
        ASSERT_EQ(outLen, n);
        // One byte short of room is refused before anything is written.
        size_t tooSmall = n - 1;
        EXPECT_EQ(KovraFrameDecodeBlock(out.data(), &tooSmall, frame.data() + pos, blockLen, &read),
                  StatusFrameOutputTooSmall);
        KovraFrameHashUpdate(&hash, out.data(), n);
        decoded.insert(decoded.end(), out.begin(), out.end());
        pos += blockLen;
    }
    EXPECT_EQ(KovraFrameCheckEnd(frame.data() + pos, frame.size() - pos, KovraFrameHashDigest(&hash)), StatusOk);
    // One flipped bit in the digest stands for content that decoded to something else, and the end
    // must refuse it.
    EXPECT_EQ(KovraFrameCheckEnd(frame.data() + pos, frame.size() - pos, KovraFrameHashDigest(&hash) ^ 1),
              StatusFrameContentChecksum);
    EXPECT_EQ(decoded, data);

    // The sized call gives the same block, and refuses a workspace that is
    // short by one byte or aligned to 4 only before it writes anything.
    {
        const size_t n = kB;
        // The fill of 0xEE makes any write by the two refused calls visible, since the whole
        // buffer is compared with it afterwards.
        Bytes unsized(KovraFrameBlockOverhead + n), sized(KovraFrameBlockOverhead + n, 0xEE);
        size_t unsizedLen = unsized.size(), sizedLen = sized.size();
        ASSERT_EQ(KovraFrameEncodeBlock(unsized.data(), &unsizedLen, data.data(), n, &p, on8), StatusOk);
        const uint32_t size = KovraFrameEncodeWorkspaceSize();
        EXPECT_EQ(KovraFrameEncodeBlockSized(sized.data(), &sizedLen, data.data(), n, &p, on8, size - 1),
                  StatusInvalidArgument);
        // The plain call in the loop above took a workspace aligned to 4; the sized one refuses
        // it. The 12 spare bytes keep on8 + 4 with its full size inside the vector, so only the
        // alignment is wrong here.
        EXPECT_EQ(KovraFrameEncodeBlockSized(sized.data(), &sizedLen, data.data(), n, &p, on8 + 4, size),
                  StatusInvalidArgument);
        // The length must come through both refusals unchanged, as the next call uses it as its
        // capacity.
        EXPECT_EQ(sizedLen, sized.size());
        EXPECT_EQ(sized, Bytes(sized.size(), 0xEE));
        ASSERT_EQ(KovraFrameEncodeBlockSized(sized.data(), &sizedLen, data.data(), n, &p, on8, size), StatusOk);
        EXPECT_EQ(Bytes(sized.begin(), sized.begin() + sizedLen), Bytes(unsized.begin(), unsized.begin() + unsizedLen));
    }

    // A block job given more than a block, or nothing, is refused.
    Bytes big(KovraFrameBlockOverhead + kB + 1);
    // The buffer has room for kB + 1 bytes stored raw, so the refusal can only come from the
    // input's size and not from the output.
    size_t bigLen = big.size();
    EXPECT_EQ(KovraFrameEncodeBlock(big.data(), &bigLen, data.data(), kB + 1, &p, nullptr), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameEncodeBlock(big.data(), &bigLen, data.data(), 0, &p, nullptr), StatusInvalidArgument);
}

TEST(FrameStatus, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    const int32_t codes[] = {StatusOk,
                             StatusOutputFull,
                             StatusTruncatedOffset,
                             StatusTruncatedLength,
                             StatusTruncatedLongLength,
                             StatusOffsetBeforeStart,
                             StatusInvalidArgument,
                             StatusStoredRunOverflow,
                             StatusMatchOverflow};
    for (int32_t c : codes) texts.insert(KovraFrameStatusText(c));
    // The frame codes are walked as one unbroken range, so a code added between the two ends is
    // tested without a change here. One added after StatusFrameContentLimit is not.
    for (int32_t c = StatusFrameNoMagic; c <= StatusFrameContentLimit; ++c) texts.insert(KovraFrameStatusText(c));
    // Two codes with the same text would leave the set smaller than the 9 listed codes plus the
    // inclusive length of the range.
    EXPECT_EQ(texts.size(), std::size(codes) + (StatusFrameContentLimit - StatusFrameNoMagic + 1));
    EXPECT_EQ(texts.count(KovraFrameStatusText(0x2FF)), 0u);  // an unknown code is not mistaken for one
}

}  // namespace
}  // namespace kovra::frametest
