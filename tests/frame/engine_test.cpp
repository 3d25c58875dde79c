// The frame engine: where a damaged or cut frame fails, as the incremental
// reader and the threaded decoder both tell it; the threaded encoder and
// decoder against the one-shot calls; frames of tiny blocks; limits, and
// callbacks that stop a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "frame_support.h"
#include "kovra32_threads.h"
#include "tiny_blocks.h"

namespace kovra::frametest {
namespace {

constexpr uint32_t kB = KovraFrameMinBlockSize;
constexpr uint32_t kAllFlags = KovraFrameContentSize | KovraFrameBlockChecksums;

// Input given in pieces of `piece` bytes, output gathered; either side may
// be told to refuse, as a caller's file would fail.
struct Memory {
    // Not owned: the input has to outlive the run.
    const Bytes *input = nullptr;
    size_t pos = 0;
    size_t piece = SIZE_MAX;
    Bytes output;
    int32_t readRefusal = 0;   // returned by read once pos reaches refuseAt
    int32_t writeRefusal = 0;  // returned by write once output holds refuseAt
    // Counts input bytes for readRefusal and output bytes for writeRefusal. Left at 0, it refuses
    // the very first call.
    size_t refuseAt = 0;
    std::vector<uint32_t> frameBlockSizes;

    static Memory &of(void *context) { return *static_cast<Memory *>(context); }

    // The end of the input is told by a return of 0 with *got at 0. pos never passes the input's
    // size, so the subtraction can't wrap. With 10 bytes left and pieces of 4, the calls give 4,
    // 4, 2 and then 0.
    static int32_t read(void *context, uint8_t *buffer, size_t capacity, size_t *got) {
        Memory &m = of(context);
        // Tested before anything is copied, so the limit may be overshot by a piece: with refuseAt
        // 100 and pieces of 1000, the first read delivers its bytes and the second is refused.
        if (m.readRefusal && m.pos >= m.refuseAt) return m.readRefusal;
        *got = std::min({capacity, m.piece, m.input->size() - m.pos});
        std::copy_n(m.input->begin() + ptrdiff_t(m.pos), *got, buffer);
        m.pos += *got;
        return 0;
    }

    static int32_t write(void *context, const uint8_t *data, size_t len) {
        Memory &m = of(context);
        if (m.writeRefusal && m.output.size() >= m.refuseAt) return m.writeRefusal;
        m.output.insert(m.output.end(), data, data + len);
        return 0;
    }

    // Notes the block size of each frame the engine announces, which lets a test check how many
    // there were and in what order.
    static int32_t frame(void *context, const KovraFrameParams *params) {
        of(context).frameBlockSizes.push_back(params->blockSize);
        return 0;
    }

    // The result points back at this object, so the Memory must neither move nor go away while the
    // engine uses it.
    KovraThreadsIo io() {
        KovraThreadsIo io{};
        io.context = this;
        io.read = &Memory::read;
        io.write = &Memory::write;
        io.frame = &Memory::frame;
        return io;
    }
};

// What a run leaves behind. The output is kept after a failure too, because the tests check how
// much was handed over before it.
struct RunResult {
    int32_t status = StatusOk;
    Bytes output;
    KovraThreadsTotals totals{};
    KovraFrameLocation where{};
};

// Runs the whole decode before it returns, so the locals the callbacks point to live long enough.
// By default the input comes in reads as large as the engine asks for and the content has no
// limit.
RunResult DecodeThreaded(const Bytes &input, unsigned threads, size_t piece = SIZE_MAX, uint64_t maxContent = UINT64_MAX,
                   bool overlapIo = false) {
    Memory m;
    m.input = &input;
    m.piece = piece;
    KovraThreadsDecodeParams p = KovraThreadsDefaultDecodeParams();
    p.threads = threads;
    p.maxContent = maxContent;
    p.overlapIo = overlapIo;
    const KovraThreadsIo io = m.io();
    RunResult r;
    r.status = KovraThreadsDecode(&p, &io, &r.totals, &r.where);
    r.output = std::move(m.output);
    return r;
}

RunResult EncodeThreaded(const Bytes &input, const KovraThreadsEncodeParams &p, size_t piece = SIZE_MAX) {
    Memory m;
    m.input = &input;
    m.piece = piece;
    const KovraThreadsIo io = m.io();
    RunResult r;
    r.status = KovraThreadsEncode(&p, &io, &r.totals, &r.where);
    r.output = std::move(m.output);
    return r;
}

// The incremental reader over the input in pieces: its first error, or
// Finish's verdict, and where it says it is.
KovraFrameLocation ReaderLocation(const Bytes &input, size_t piece, int32_t &status) {
    // Frees the reader on every way out of the function.
    std::unique_ptr<KovraFrameReader, decltype(&KovraFrameReaderFree)> r(KovraFrameReaderCreate(nullptr),
                                                                         KovraFrameReaderFree);
    Bytes out(4 * kB);
    status = StatusOk;
    for (size_t pos = 0; status == StatusOk && pos < input.size();) {
        size_t in = std::min(piece, input.size() - pos), room = out.size();
        status = KovraFrameRead(r.get(), out.data(), &room, input.data() + pos, &in);
        // Moves on by what the reader took, not by what it was offered; input it left, say because
        // the output was full, is offered again on the next turn.
        pos += in;
    }
    // Only Finish tells the reader that no more input will come, so only here can a cut turn into
    // an error. After an earlier error it is not called, so that the first one stands.
    if (status == StatusOk) status = KovraFrameReaderFinish(r.get());
    KovraFrameLocation where{};
    EXPECT_EQ(KovraFrameReaderFailure(r.get(), &where), where.status);
    return where;
}

// Where each block and end of a frame begins, found by its headers alone.
std::vector<size_t> PartOffsets(const Bytes &frame, size_t from) {
    KovraFrameParams p;
    size_t len = 0;
    EXPECT_EQ(KovraFrameReadHeader(&p, &len, frame.data() + from, frame.size() - from), StatusOk);
    std::vector<size_t> parts;
    // The loop has no bound of its own: it relies on a sound frame, whose end is reported as a
    // block of decoded size 0. The offset is stored before that test, so the end is the last
    // entry, and a frame of three blocks gives four offsets.
    for (size_t pos = from + len;;) {
        parts.push_back(pos);
        size_t blockLen = 0;
        uint32_t decoded = 0;
        EXPECT_EQ(KovraFrameReadBlockHeader(&blockLen, &decoded, frame.data() + pos, frame.size() - pos, &p), StatusOk);
        if (decoded == 0) return parts;
        pos += blockLen;
    }
}

// Two frames in a row: three blocks with every check, then one block with
// none.
struct TwoFrames {
    // a makes blocks of kB, kB and 100 bytes, and b a single block of 500. The different block
    // counts and flags let a test tell which frame a result came from.
    Bytes a = Words(2 * kB + 100, 1), b = Words(500, 2);
    Bytes data;
    std::vector<size_t> partsA, partsB;  // blocks, then the end
    TwoFrames() {
        const KovraFrameParams pa = Params(kB, kAllFlags, a.size()), pb = Params(kB, 0);
        const Bytes fa = Compress(a, &pa).bytes;
        data = Cat({fa, Compress(b, &pb).bytes});
        partsA = PartOffsets(data, 0);
        // PartOffsets adds its start to what it finds, so partsB too holds offsets into data and
        // not into the second frame.
        partsB = PartOffsets(data, fa.size());
    }
    size_t secondFrame() const { return partsA.back() + KovraFrameEndSize; }
};

// Every case is run through the reader in three piece sizes and the threaded decoder in three
// set-ups, all held to one expected place. A place that depended on how the input was split or the
// work shared out would fail.
TEST(FrameLocation, ReaderAndThreadedDecoderNameTheSamePlace) {
    const TwoFrames f;
    struct Case {
        const char *name;
        Bytes input;
        int32_t status;
        uint32_t part;
        // Frames and blocks count from 1, and block 0 stands for the frame's header. The end
        // counts as one past the last block, so it is 4 after three blocks. Both offsets are those
        // of the failing part's start, not of the damaged byte: a flip 40 bytes into the second
        // block still reports partsA[1] and kB.
        uint64_t frame, block, inputOffset, contentOffset;
    };
    const auto flipped = [&](size_t at) {
        Bytes d = f.data;
        d[at] ^= 0x20;
        return d;
    };
    const auto cut = [&](size_t n) { return Bytes(f.data.begin(), f.data.begin() + ptrdiff_t(n)); };
    const size_t second = f.secondFrame();
    // Used below cut to 9 bytes of the block's header, where the sizes are complete but their
    // checksum is not. The impossible size has to be reported rather than the cut.
    const Bytes damagedHeader = flipped(f.partsA[1] + 7);  // a decoded size over the block size
    const Case cases[] = {
        {"first header damaged", flipped(5), StatusFrameHeaderChecksum, KovraFramePartHeader, 1, 0, 0, 0},
        {"second block's data damaged", flipped(f.partsA[1] + 40), StatusFrameBlockChecksum, KovraFramePartBlock, 1, 2,
         f.partsA[1], kB},
        {"second block's header cut before its checksum, with impossible sizes",
         Bytes(damagedHeader.begin(), damagedHeader.begin() + ptrdiff_t(f.partsA[1] + 9)),
         StatusFrameBlockHeader, KovraFramePartBlock, 1, 2, f.partsA[1], kB},
        {"third block cut", cut(f.partsA[2] + 20), StatusFrameTruncated, KovraFramePartBlock, 1, 3, f.partsA[2],
         2 * kB},
        {"content checksum damaged", flipped(f.partsA[3] + 6), StatusFrameContentChecksum, KovraFramePartEnd, 1, 4,
         f.partsA[3], f.a.size()},
        {"second header damaged", flipped(second + 8), StatusFrameHeaderChecksum, KovraFramePartHeader, 2, 0, second,
         f.a.size()},
        {"second frame's block sizes impossible", flipped(f.partsB[0] + 6), StatusFrameBlockHeader,
         KovraFramePartBlock, 2, 1, f.partsB[0], f.a.size()},
        {"second frame cut in its end", cut(f.data.size() - 3), StatusFrameTruncated, KovraFramePartEnd, 2, 2,
         f.partsB[1], f.a.size() + f.b.size()},
        {"data after the frames", Cat({f.data, {0x00}}), StatusFrameTrailingData, KovraFramePartHeader, 3, 0,
         f.data.size(), f.a.size() + f.b.size()},
    };
    for (const Case &c : cases) {
        // A cut is the reader's error only once it is told the input is
        // over (Finish): until then it waits for more.
        const auto expect = [&](const KovraFrameLocation &w, int32_t status, const std::string &who,
                                bool waits = false) {
            EXPECT_EQ(status, c.status) << c.name << ", " << who;
            // For a cut, the status passed in comes from Finish and is StatusFrameTruncated, while
            // the reader's own location keeps StatusOk. The threaded decoder sees the end of the
            // input itself, so its location carries the error.
            EXPECT_EQ(w.status, waits && c.status == StatusFrameTruncated ? int32_t(StatusOk) : c.status)
                << c.name << ", " << who;
            EXPECT_EQ(w.part, c.part) << c.name << ", " << who;
            EXPECT_EQ(w.frame, c.frame) << c.name << ", " << who;
            EXPECT_EQ(w.block, c.block) << c.name << ", " << who;
            EXPECT_EQ(w.inputOffset, c.inputOffset) << c.name << ", " << who;
            EXPECT_EQ(w.contentOffset, c.contentOffset) << c.name << ", " << who;
        };
        // Single bytes stop the reader at every possible point, 7 puts the breaks at odd places
        // within headers, and SIZE_MAX gives it everything at once.
        for (size_t piece : {size_t(1), size_t(7), SIZE_MAX}) {
            int32_t status;
            const KovraFrameLocation w = ReaderLocation(c.input, piece, status);
            expect(w, status, "reader in pieces of " + std::to_string(piece), true);
        }
        // One thread with its block decoded apart verifies block checksums
        // as it reads the blocks in, the others as they decode them.
        for (const auto &[threads, overlap] : {std::pair{1u, false}, {1u, true}, {4u, false}}) {
            const RunResult r = DecodeThreaded(c.input, threads, 5000, UINT64_MAX, overlap);
            expect(r.where, r.status, "threads " + std::to_string(threads) + (overlap ? ", overlapped" : ""));
            // Every block before the failing part is handed over, and
            // nothing of it or after it.
            EXPECT_EQ(r.output.size(), c.contentOffset) << c.name;
            // Compares only as many bytes as were put out, so the output has to be a prefix of
            // both contents in a row; the line above has fixed its length.
            EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), Cat({f.a, f.b}).begin())) << c.name;
        }
    }
}

// The location is of use without an error too: it names the part that would come next. After two
// whole frames that is the header of a third, and in a reader that has seen nothing it is frame 1
// at offset 0.
TEST(FrameLocation, ReaderWithoutErrorNamesThePartItWaitsFor) {
    const TwoFrames f;
    int32_t status;
    KovraFrameLocation w = ReaderLocation(f.data, 100, status);
    EXPECT_EQ(status, StatusOk);
    EXPECT_EQ(w.status, StatusOk);
    EXPECT_EQ(w.part, uint32_t(KovraFramePartHeader));  // of a third frame, should one follow
    EXPECT_EQ(w.frame, 3u);
    EXPECT_EQ(w.inputOffset, f.data.size());

    KovraFrameReader *r = KovraFrameReaderCreate(nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KovraFrameReaderFailure(r, nullptr), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameReaderFailure(nullptr, &w), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameReaderFailure(r, &w), StatusOk);
    EXPECT_EQ(w.frame, 1u);
    EXPECT_EQ(w.inputOffset, 0u);
    KovraFrameReaderFree(r);
}

TEST(FrameThreads, SameBytesAsTheOneShotCallOnAnyThreadsAndDecodesBack) {
    // 5 * kB + 3 bytes and kB / 2 more fill five blocks and leave a sixth of kB / 2 + 3 bytes, so
    // there is work to share among threads and a short last block.
    const Bytes data = Cat({Words(5 * kB + 3, 4), RandomBytes(kB / 2, 5)});
    for (int32_t level : {0, 3}) {
        KovraFrameEncodeParams e = KovraFrameDefaultEncodeParams();
        e.level = level;
        e.frame = Params(kB, kAllFlags, data.size());
        // Words of 8 bytes give the workspace its alignment. The division rounds down and the + 1
        // makes up for it: 20 bytes would give 3 words, or 24 bytes, and a size of 0 still gives
        // one word.
        std::vector<uint64_t> workspace(KovraFrameEncodeLevelWorkspaceSize(level) / 8 + 1);
        Bytes expected(KovraFrameCompressBound(data.size(), &e.frame));
        size_t len = expected.size();
        ASSERT_EQ(KovraFrameCompressLevel(expected.data(), &len, data.data(), data.size(), &e, workspace.data(),
                                          workspace.size() * 8),
                  StatusOk);
        expected.resize(len);
        for (unsigned threads : {1u, 2u, 8u}) {
            for (uint32_t overlap : {0u, 1u}) {
                KovraThreadsEncodeParams p = KovraThreadsDefaultEncodeParams();
                p.threads = threads;
                p.overlapIo = overlap;
                p.encode = e;
                // A block is larger than 999 bytes, so the engine has to gather each full one from
                // several reads, and the bytes must come out the same all the same.
                const RunResult r = EncodeThreaded(data, p, 999);
                ASSERT_EQ(r.status, StatusOk) << level << " " << threads;
                EXPECT_EQ(r.output, expected) << level << " " << threads << " " << overlap;
                EXPECT_EQ(r.totals.inputBytes, data.size());
                EXPECT_EQ(r.totals.outputBytes, expected.size());
                const RunResult back = DecodeThreaded(r.output, threads, 1234, UINT64_MAX, overlap);
                EXPECT_EQ(back.status, StatusOk);
                EXPECT_EQ(back.output, data);
                // When decoding, the input is the encoded side, so the count is the frame's length
                // and not the content's.
                EXPECT_EQ(back.totals.inputBytes, expected.size());
            }
        }
    }
}

// A tenth of a second per million blocks on one thread; waking every worker
// for every block made it forty seconds on many. Its own test, with a
// timeout that only the old cost would pass.
TEST(FrameThreadsTiny, AMillionOneByteBlocksOnManyThreads) {
    const Bytes content = RandomBytes(1000000, 9);
    const Bytes frame = kovra::test::TinyBlocksFrame(content);
    for (unsigned threads : {16u, 1u}) {
        const RunResult r = DecodeThreaded(frame, threads);
        ASSERT_EQ(r.status, StatusOk) << threads;
        EXPECT_EQ(r.output, content) << threads;
    }
    // A damaged block among them is still named exactly.
    Bytes damaged = frame;
    // block counts from 0 here, while the location counts from 1, hence the block + 1 below. Each
    // block holds a single byte of content, so all have the same length and the offset can be
    // worked out instead of walked to.
    const size_t block = 654321, blockLen = KovraFrameBlockOverhead + 1;
    const size_t at = KovraFrameHeaderSize(nullptr) + block * blockLen;
    // Changes one bit in the last byte of the block, leaving its header and so the offsets of the
    // blocks behind it as they were.
    damaged[at + blockLen - 1] ^= 1;
    for (const auto &[threads, overlap] : {std::pair{16u, false}, {1u, true}}) {
        const RunResult r = DecodeThreaded(damaged, threads, SIZE_MAX, UINT64_MAX, overlap);
        EXPECT_EQ(r.status, StatusFrameBlockChecksum) << threads;
        EXPECT_EQ(r.where.block, block + 1) << threads;
        EXPECT_EQ(r.where.inputOffset, at) << threads;
        // One byte per block makes the output's length the number of blocks handed over: 654321,
        // all those before the damaged one, however many threads were decoding further ahead.
        EXPECT_EQ(r.output.size(), block) << threads;
    }
}

TEST(FrameThreads, ContentLimitRefusesBeforeDecoding) {
    const TwoFrames f;
    // The first frame states its size: refused at its header.
    RunResult r = DecodeThreaded(f.data, 4, SIZE_MAX, f.a.size() - 1);
    EXPECT_EQ(r.status, StatusFrameContentLimit);
    EXPECT_EQ(r.where.part, uint32_t(KovraFramePartHeader));
    // The refused header's values are in the location, so a caller can tell how much the frame
    // asked for.
    EXPECT_EQ(r.where.params.contentSize, f.a.size());
    EXPECT_TRUE(r.output.empty());
    // The second does not: refused at the block that passes the limit.
    r = DecodeThreaded(f.data, 4, SIZE_MAX, f.a.size() + 10);
    EXPECT_EQ(r.status, StatusFrameContentLimit);
    EXPECT_EQ(r.where.part, uint32_t(KovraFramePartBlock));
    EXPECT_EQ(r.where.frame, 2u);
    EXPECT_EQ(r.output, f.a);
    // The limit itself is still allowed; only content beyond it is refused.
    EXPECT_EQ(DecodeThreaded(f.data, 4, SIZE_MAX, f.a.size() + f.b.size()).status, StatusOk);
    EXPECT_EQ(DecodeThreaded({}, 4).status, StatusFrameTruncated);

    // No limit is no limit, even for a frame that claims nearly 2^64 bytes
    // after others: that claim is the content rules' to refuse, at its end.
    const KovraFrameParams huge = Params(kB, KovraFrameContentSize, UINT64_MAX);
    Bytes header(KovraFrameMaxHeaderSize), end(KovraFrameEndSize);
    size_t len = header.size();
    ASSERT_EQ(KovraFrameWriteHeader(header.data(), &len, &huge), StatusOk);
    header.resize(len);
    // The frame has no blocks, so its end carries the hash of no bytes. With that right, the
    // claimed size is the only thing left to refuse.
    KovraFrameHash none;
    KovraFrameHashReset(&none);
    len = end.size();
    ASSERT_EQ(KovraFrameWriteEnd(end.data(), &len, KovraFrameHashDigest(&none)), StatusOk);
    r = DecodeThreaded(Cat({f.data, header, end}), 2);
    EXPECT_EQ(r.status, StatusFrameContentSize);
    EXPECT_EQ(r.where.part, uint32_t(KovraFramePartEnd));
}

TEST(FrameThreads, CallbackRefusalsEndTheRunWithTheirValue) {
    const TwoFrames f;
    const KovraThreadsDecodeParams p = KovraThreadsDefaultDecodeParams();
    // The same run is stopped once from each side: at the second read, with 1000 bytes taken in,
    // or at the first write after kB bytes of output. Both fall within the first frame.
    for (bool reading : {true, false}) {
        Memory m;
        m.input = &f.data;
        m.piece = 1000;
        m.refuseAt = reading ? 100 : kB;
        (reading ? m.readRefusal : m.writeRefusal) = -5;
        const KovraThreadsIo io = m.io();
        KovraFrameLocation w{};
        // The callback's value has to come back as it is, from the call and in the location. The
        // totals are not wanted, and null is allowed for them.
        EXPECT_EQ(KovraThreadsDecode(&p, &io, nullptr, &w), -5) << reading;
        EXPECT_EQ(w.status, -5);
        EXPECT_EQ(w.frame, 1u);
    }
    Memory m;
    m.input = &f.a;
    // refuseAt is 0, so the first write is refused, before any block has been put out.
    m.writeRefusal = -7;  // the header itself
    const KovraThreadsIo io = m.io();
    const KovraThreadsEncodeParams e = KovraThreadsDefaultEncodeParams();
    EXPECT_EQ(KovraThreadsEncode(&e, &io, nullptr, nullptr), -7);
}

TEST(FrameThreads, EncoderChecksTheContentSizeAndItsParameters) {
    const Bytes data = Words(3 * kB, 6);
    KovraThreadsEncodeParams p = KovraThreadsDefaultEncodeParams();
    p.threads = 3;
    // One byte less than the data is found out in the third block, the one that passes the stated
    // size. One byte more, further down, can only be known when the input is over, so that failure
    // belongs to the end and all the input has been read.
    p.encode.frame = Params(kB, kAllFlags, data.size() - 1);
    RunResult r = EncodeThreaded(data, p);
    EXPECT_EQ(r.status, StatusFrameContentSize);
    EXPECT_EQ(r.where.part, uint32_t(KovraFramePartBlock));
    EXPECT_EQ(r.where.block, 3u);
    p.encode.frame.contentSize = data.size() + 1;
    r = EncodeThreaded(data, p);
    EXPECT_EQ(r.status, StatusFrameContentSize);
    EXPECT_EQ(r.where.part, uint32_t(KovraFramePartEnd));
    EXPECT_EQ(r.totals.inputBytes, data.size());

    // Each trial starts again from the default parameters and spoils one field, so a refusal can't
    // come from the change before it.
    const auto refused = [&](KovraThreadsEncodeParams q) { return EncodeThreaded(data, q).status; };
    KovraThreadsEncodeParams q = KovraThreadsDefaultEncodeParams();
    q.encode.frame.blockSize = kB + 1;
    EXPECT_EQ(refused(q), StatusInvalidArgument);
    q = KovraThreadsDefaultEncodeParams();
    q.encode.level = 10;
    EXPECT_EQ(refused(q), StatusInvalidArgument);
    q = KovraThreadsDefaultEncodeParams();
    q.size = 8;
    EXPECT_EQ(refused(q), StatusInvalidArgument);
    KovraThreadsIo none{};
    EXPECT_EQ(KovraThreadsEncode(nullptr, &none, nullptr, nullptr), StatusInvalidArgument);
    KovraThreadsDecodeParams d = KovraThreadsDefaultDecodeParams();
    d.reserved = 1;
    EXPECT_EQ(KovraThreadsDecode(&d, &none, nullptr, nullptr), StatusInvalidArgument);
}

// The survey goes by the block headers, so its counts have to match what TwoFrames was built from:
// 3 + 1 blocks, with the two ends left out. contentSizes and blockChecksums are 0 although the
// first frame has both, as one frame without them is enough to clear them.
TEST(FrameSurvey, CountsWithoutDecodingAndFailsWhereTheDecoderDoes) {
    const TwoFrames f;
    Memory m;
    m.input = &f.data;
    m.piece = 333;
    KovraThreadsIo io = m.io();
    KovraThreadsSummary s{};
    ASSERT_EQ(KovraThreadsSurvey(&io, &s, nullptr), StatusOk);
    EXPECT_EQ(s.frames, 2u);
    EXPECT_EQ(s.blocks, 4u);
    EXPECT_EQ(s.encodedBytes, f.data.size());
    EXPECT_EQ(s.decodedBytes, f.a.size() + f.b.size());
    EXPECT_EQ(s.contentSizes, 0);  // the second frame has none
    EXPECT_EQ(s.blockChecksums, 0);
    EXPECT_EQ(m.frameBlockSizes, (std::vector<uint32_t>{kB, kB}));

    // Stops 5 bytes into the third block, after two whole ones. The survey and the decoder read
    // the same bytes and have to agree on the part, the block and the offset.
    const Bytes cut(f.data.begin(), f.data.begin() + ptrdiff_t(f.partsA[2] + 5));
    Memory c;
    c.input = &cut;
    io = c.io();
    KovraFrameLocation w{};
    EXPECT_EQ(KovraThreadsSurvey(&io, &s, &w), StatusFrameTruncated);
    const RunResult decoded = DecodeThreaded(cut, 2);
    EXPECT_EQ(w.part, decoded.where.part);
    EXPECT_EQ(w.block, decoded.where.block);
    EXPECT_EQ(w.inputOffset, decoded.where.inputOffset);
}

}  // namespace
}  // namespace kovra::frametest
