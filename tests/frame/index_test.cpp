// A frame's index: every writer writes the same bytes, every reader checks
// it, damage to it is named as the index; and random access through the
// seeker, from an index or by walking the headers, against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frame_support.h"
#include "kovra32_seek.h"
#include "kovra32_threads.h"

namespace kovra::frametest {
namespace {

// The tests here build frames in memory and check them by comparing bytes, statuses and reported
// locations. Encoded bytes go to the one-shot, incremental and threaded decoders and to the
// survey, all of which must agree on good input and on where damage lies. The seeker tests put the
// file behind a Source, so they can check both the bytes returned and how many reads and bytes
// were needed to get them. The helpers return a status and location instead of asserting success,
// because many tests expect a failure.
constexpr uint32_t kB = KovraFrameMinBlockSize;
constexpr uint32_t kIndexed = KovraFrameContentSize | KovraFrameBlockChecksums | KovraFrameIndex;

// Stands in for both ends of a threaded call: bytes are taken from input at pos and appended to
// output. Neither is guarded by a lock, so the callbacks rely on calls to the same one not
// overlapping. The input is borrowed and must outlive the call.
struct Memory {
    const Bytes *input = nullptr;
    size_t pos = 0;
    Bytes output;
    static int32_t read(void *c, uint8_t *buffer, size_t capacity, size_t *got) {
        // The context is the this pointer that io() stored. A request near the end is cut to what
        // is left, and at the end it gives 0 bytes with status 0, which is how the end of input is
        // told.
        Memory &m = *static_cast<Memory *>(c);
        *got = std::min(capacity, m.input->size() - m.pos);
        std::copy_n(m.input->begin() + ptrdiff_t(m.pos), *got, buffer);
        m.pos += *got;
        return 0;
    }
    static int32_t write(void *c, const uint8_t *data, size_t len) {
        Memory &m = *static_cast<Memory *>(c);
        // Bytes are kept in the order they arrive, so comparing the output with the one-shot frame
        // also shows that blocks coded on several threads were written in order.
        m.output.insert(m.output.end(), data, data + len);
        return 0;
    }
    // The result holds the address of this object, so the Memory must stay alive and in place for
    // as long as the callbacks may be called.
    KovraThreadsIo io() { return KovraThreadsIo{this, &Memory::read, &Memory::write, nullptr, nullptr}; }
};

Bytes EncodeThreaded(const Bytes &input, const KovraFrameParams &frame, unsigned threads) {
    Memory m;
    m.input = &input;
    KovraThreadsEncodeParams p = KovraThreadsDefaultEncodeParams();
    p.threads = threads;
    p.encode.frame = frame;
    const KovraThreadsIo io = m.io();
    // A failure here is recorded but does not stop the test; whatever was written is still
    // returned, and the caller's comparison then works on that.
    EXPECT_EQ(KovraThreadsEncode(&p, &io, nullptr, nullptr), StatusOk);
    return m.output;
}

// What a reader made of its input. The location matters only after a failure, and starts out
// zeroed so that nothing left over can be taken for one.
struct Verdict {
    int32_t status;
    KovraFrameLocation where;
};

// The decoded bytes are dropped with the Memory; callers look only at the status and the place of
// the failure.
Verdict DecodeThreaded(const Bytes &input, unsigned threads) {
    Memory m;
    m.input = &input;
    KovraThreadsDecodeParams p = KovraThreadsDefaultDecodeParams();
    p.threads = threads;
    const KovraThreadsIo io = m.io();
    Verdict v{};
    v.status = KovraThreadsDecode(&p, &io, nullptr, &v.where);
    return v;
}

// Callers that want only the verdict pass no summary, and a local one takes its place.
Verdict Survey(const Bytes &input, KovraThreadsSummary *summary = nullptr) {
    Memory m;
    m.input = &input;
    const KovraThreadsIo io = m.io();
    KovraThreadsSummary ignored{};
    Verdict v{};
    v.status = KovraThreadsSurvey(&io, summary ? summary : &ignored, &v.where);
    return v;
}

// Feeds the reader at most piece bytes per call and throws the content away. A piece of SIZE_MAX
// offers all the remaining input at once.
Verdict ReadIncrementally(const Bytes &input, size_t piece) {
    std::unique_ptr<KovraFrameReader, decltype(&KovraFrameReaderFree)> r(KovraFrameReaderCreate(nullptr),
                                                                         KovraFrameReaderFree);
    Bytes out(4 * kB);
    Verdict v{StatusOk, {}};
    for (size_t pos = 0; v.status == StatusOk && pos < input.size();) {
        // Both sizes are set again on each turn because the call overwrites them: in comes back as
        // the bytes consumed, which may be fewer than offered, and only those advance pos.
        size_t in = std::min(piece, input.size() - pos), room = out.size();
        v.status = KovraFrameRead(r.get(), out.data(), &room, input.data() + pos, &in);
        pos += in;
    }
    // Input that simply stops gives no error while it is being read; only finishing can report it
    // as truncated. After an earlier error this is skipped, so the first status is kept.
    if (v.status == StatusOk) v.status = KovraFrameReaderFinish(r.get());
    KovraFrameReaderFailure(r.get(), &v.where);
    return v;
}

// The input of a seeker, counting what it is asked for.
struct Source {
    const Bytes *data = nullptr;
    uint64_t reads = 0, bytes = 0;
    static int32_t readAt(void *c, uint64_t offset, uint8_t *buffer, size_t len, size_t *got) {
        Source &s = *static_cast<Source *>(c);
        // Every call counts, even one that gets no bytes, so the tests can state exact numbers of
        // reads.
        ++s.reads;
        // The offset is clamped while still 64 bits wide, before it is narrowed. An offset past
        // the end becomes the end, and the read gives 0 bytes.
        const size_t at = size_t(std::min<uint64_t>(offset, s.data->size()));
        *got = std::min(len, s.data->size() - at);
        std::copy_n(s.data->begin() + ptrdiff_t(at), *got, buffer);
        s.bytes += *got;
        return 0;
    }
};

using SeekerPtr = std::unique_ptr<KovraFrameSeeker, decltype(&KovraFrameSeekerFree)>;

SeekerPtr Open(Source &source, int32_t &status, KovraFrameLocation *where = nullptr) {
    // The seeker keeps reading through this pointer after it is opened, so the Source must outlive
    // it. On failure the returned pointer is null and status says why.
    const KovraFrameSource s{&source, &Source::readAt, source.data->size()};
    return SeekerPtr(KovraFrameSeekerCreate(&s, &status, where), KovraFrameSeekerFree);
}

Bytes ReadRange(KovraFrameSeeker *seeker, uint64_t offset, size_t n, int32_t &status) {
    Bytes out(n);
    // On the way in len is the room in the buffer, on the way out the bytes read. A range running
    // past the content therefore comes back shorter, and a failed read comes back empty.
    size_t len = n;
    status = KovraFrameSeekerRead(seeker, offset, out.data(), &len, nullptr);
    out.resize(status == StatusOk ? len : 0);
    return out;
}

// Text that compresses, with a few raw blocks among the compressed ones.
Bytes Mixed(size_t n) {
    Bytes data = Words(n, 7);
    // Below two full blocks there is no complete second block, and copying a block of noise there
    // would run past the end of data.
    if (n < 2 * size_t(kB)) return data;
    const Bytes noise = RandomBytes(kB, 3);
    std::copy(noise.begin(), noise.end(), data.begin() + kB);  // the second block
    return data;
}

TEST(FrameIndex, TheWorkedExampleIsWhatTheWriterWrites) {
    // docs/frame.md: "hello hello hello hello" with flags 7 and 4 MiB blocks.
    const std::string text = "hello hello hello hello";
    const Bytes data(text.begin(), text.end());
    const Bytes stream = {0x68, 0x07, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x0A, 0x0E};
    Bytes header = {0x8B, 0x4B, 0x56, 0x46, 0x01, 0x07, 0x16};
    header = Cat({header, Le64(23)});
    // The header check is the low 32 bits of the hash over everything after the 4 magic bytes: 3
    // single bytes and the 8 of the content size, 11 in all. With the check itself the header is
    // 19 bytes, the offset used throughout these tests.
    header = Cat({header, Le32(uint32_t(Xxh64(header.data() + 4, header.size() - 4, 0)))});
    const Bytes prefix = Cat({Le32(9), Le32(23)});
    // The block check is seeded with the block's two lengths, 0x17 = 23 content bytes in the high
    // half and 9 stored bytes in the low half, so it covers the lengths as well as the stream.
    const uint64_t seed = 0x0000001700000009ull;
    const Bytes block = Cat({prefix, Le32(uint32_t(Xxh64(stream.data(), stream.size(), seed))), stream});
    const Bytes end = Cat({Le32(0), Le64(Xxh64(data.data(), data.size(), 0))});
    const Bytes entriesAndCount = Cat({prefix, Le32(1)});
    // The index check covers the entries and the count, here 8 + 4 = 12 bytes. Check and magic add
    // 8 more, which gives the 20 bytes asserted below; in general an index takes 8 bytes per block
    // and 12 besides.
    const Bytes index = Cat({entriesAndCount, Le32(uint32_t(Xxh64(entriesAndCount.data(), 12, 0))),
                             Bytes{'K', 'V', 'I', 'X'}});
    ASSERT_EQ(index.size(), 20u);
    const Bytes expected = Cat({header, block, end, index});

    const KovraFrameParams p = Params(1 << 22, kIndexed, data.size());
    EXPECT_EQ(Compress(data, &p).bytes, expected);
    // Without the flag the same frame stops at its end: the index adds
    // nothing else.
    const KovraFrameParams plain = Params(1 << 22, kIndexed & ~KovraFrameIndex, data.size());
    const Bytes withoutIndex = Compress(data, &plain).bytes;
    // The comparison starts after the 19 header bytes because the flags differ there, and with
    // them the header's check.
    EXPECT_EQ(Bytes(withoutIndex.begin() + 19, withoutIndex.end()),
              Bytes(expected.begin() + 19, expected.end() - 20));
    // A reader that knows no bit 2, as this project's readers before the
    // index: the header verifies, so the frame is from a newer writer.
    Bytes newer = expected;
    // Sets one more flag bit. The header's check is then made again over bytes 4 to 14, as
    // otherwise the reader could refuse the header as damaged before it looked at the flags.
    newer[5] = 0x0F;
    newer = Cat({Bytes(newer.begin(), newer.begin() + 15),
                 Le32(uint32_t(Xxh64(newer.data() + 4, 11, 0))), Bytes(newer.begin() + 19, newer.end())});
    EXPECT_EQ(Decompress(newer).status, StatusFrameFlags);
}

TEST(FrameIndex, EveryWriterWritesTheSameBytesAndEveryReaderTakesThem) {
    for (const size_t n : {size_t(0), size_t(1), size_t(kB), 5 * size_t(kB) + 123}) {
        SCOPED_TRACE(n);
        const Bytes data = Mixed(n);
        const KovraFrameParams p = Params(kB, kIndexed, data.size());
        const Result one = Compress(data, &p);
        ASSERT_EQ(one.status, StatusOk);
        // Rounded up: no content has 0 blocks, 1 byte and one full block have 1 each, and five
        // blocks and 123 bytes have 6.
        const uint64_t blocks = (n + kB - 1) / kB;
        EXPECT_LE(one.bytes.size(), KovraFrameCompressBound(n, &p));
        EXPECT_EQ(WriteStreaming(data, &p, 1000, 777).bytes, one.bytes);
        EXPECT_EQ(WriteStreaming(data, &p, 1 << 20, 1 << 20).bytes, one.bytes);
        EXPECT_EQ(EncodeThreaded(data, p, 1), one.bytes);
        EXPECT_EQ(EncodeThreaded(data, p, 4), one.bytes);

        EXPECT_EQ(Decompress(one.bytes).bytes, data);
        const Result streamed = ReadStreaming(one.bytes, 5, 1000);
        EXPECT_EQ(streamed.status, StatusOk);
        EXPECT_EQ(streamed.bytes, data);
        EXPECT_EQ(DecodeThreaded(one.bytes, 3).status, StatusOk);
        KovraThreadsSummary summary{};
        EXPECT_EQ(Survey(one.bytes, &summary).status, StatusOk);
        EXPECT_EQ(summary.indexes, 1);
        EXPECT_EQ(summary.blocks, blocks);
        // Frames with and without an index follow one another.
        const KovraFrameParams plain = Params(kB, KovraFrameBlockChecksums);
        const Bytes two = Cat({one.bytes, Compress(data, &plain).bytes, one.bytes});
        EXPECT_EQ(Decompress(two).bytes, Cat({data, data, data}));
        EXPECT_EQ(DecodeThreaded(two, 2).status, StatusOk);
        EXPECT_EQ(Survey(two, &summary).status, StatusOk);
        // This is 0 although two of the three frames carry an index: the field does not count
        // them, and the frame without one in the middle is enough to clear it.
        EXPECT_EQ(summary.indexes, 0);
    }
}

// Every byte of the index changed, and the index cut at every length: each
// reader refuses it, naming the index, with one of the frame's codes.
TEST(FrameIndex, DamageToTheIndexIsNamedByEveryReader) {
    const Bytes data = Mixed(3 * kB + 10);
    const KovraFrameParams p = Params(kB, kIndexed, data.size());
    const Bytes frame = Compress(data, &p).bytes;
    // Three full blocks and 10 bytes make 4 blocks, so the index is the last 4 * 8 + 12 = 44 bytes
    // of the frame.
    const size_t indexAt = frame.size() - size_t(4 * 8 + 12);
    auto expectIndexFailure = [&](const Bytes &bad, const std::vector<int32_t> &allowed, const std::string &what) {
        SCOPED_TRACE(what);
        const Verdict verdicts[] = {ReadIncrementally(bad, 7), ReadIncrementally(bad, SIZE_MAX),
                                    DecodeThreaded(bad, 1), DecodeThreaded(bad, 4), Survey(bad)};
        for (const Verdict &v : verdicts) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), v.status), allowed.end()) << v.status;
            EXPECT_EQ(v.where.part, uint32_t(KovraFramePartIndex));
            // Locations number blocks from 1, so the index after four blocks is reported as the
            // fifth. Its offsets are where the index starts and the end of the content, wherever
            // inside it the damage is.
            EXPECT_EQ(v.where.block, 5u);
            EXPECT_EQ(v.where.inputOffset, indexAt);
            EXPECT_EQ(v.where.contentOffset, data.size());
        }
        // The one-shot call gives no location here, so only its refusal is checked.
        EXPECT_NE(Decompress(bad).status, StatusOk);
    };
    for (size_t at = indexAt; at < frame.size(); ++at) {
        Bytes bad = frame;
        bad[at] ^= 0x10;
        expectIndexFailure(bad, {StatusFrameBlockHeader, StatusFrameBlockChecksum}, "byte " + std::to_string(at));
    }
    // The first cut removes the whole index. That is still a truncated frame, because the header's
    // flags promise one.
    for (size_t cut = indexAt; cut < frame.size(); ++cut)
        expectIndexFailure(Bytes(frame.begin(), frame.begin() + ptrdiff_t(cut)), {StatusFrameTruncated},
                           "cut at " + std::to_string(cut));
    // An index that verifies on its own but lists other blocks: the entries
    // of blocks 1 and 2 swapped, with the check made again.
    Bytes swapped = frame;
    // The swap changes something only because the two entries differ: the first block is text that
    // compresses, the second is the noise from Mixed. With a fresh check the index is sound by
    // itself and can be refused only by comparing it with the blocks.
    std::swap_ranges(swapped.begin() + ptrdiff_t(indexAt), swapped.begin() + ptrdiff_t(indexAt + 8),
                     swapped.begin() + ptrdiff_t(indexAt + 8));
    const Bytes check = Le32(uint32_t(Xxh64(swapped.data() + indexAt, 4 * 8 + 4, 0)));
    std::copy(check.begin(), check.end(), swapped.end() - 8);
    expectIndexFailure(swapped, {StatusFrameBlockHeader}, "entries swapped");
}

// Reads that start and end on either side of every block edge give the
// source's bytes, from the index and from a walk of the headers alike.
TEST(FrameSeeker, ReadsRangesAcrossBlockEdges) {
    const Bytes data = Mixed(6 * kB + 4321);
    const KovraFrameParams indexed = Params(kB, kIndexed, data.size());
    const KovraFrameParams plain = Params(kB, KovraFrameBlockChecksums);
    // The split falls 7 bytes past a block edge, so the second frame's blocks do not line up with
    // multiples of kB. Each half takes 4 blocks, hence 8 in the last case against 7 for one frame.
    const Bytes half(data.begin(), data.begin() + 3 * kB + 7), rest(data.begin() + 3 * kB + 7, data.end());
    const KovraFrameParams halfIndexed = Params(kB, kIndexed, half.size());
    struct Case {
        const char *what;
        Bytes file;
        int32_t fromIndex;
        uint64_t blocks;
    } cases[] = {
        {"one frame with an index", Compress(data, &indexed).bytes, 1, 7},
        {"one frame without", Compress(data, &plain).bytes, 0, 7},
        {"two frames, the first with an index",
         Cat({Compress(half, &halfIndexed).bytes, Compress(rest, &plain).bytes}), 0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Source source{&c.file};
        int32_t status = -1;
        SeekerPtr seeker = Open(source, status);
        ASSERT_EQ(status, StatusOk);
        KovraFrameSeekerInfo info{};
        ASSERT_EQ(KovraFrameSeekerGetInfo(seeker.get(), &info), StatusOk);
        EXPECT_EQ(info.contentSize, data.size());
        EXPECT_EQ(info.blocks, c.blocks);
        EXPECT_EQ(info.fromIndex, c.fromIndex);
        for (uint64_t edge = 0; edge <= data.size(); edge += kB) {
            // The first edge is 0, where going back 1 or 100 would wrap the unsigned offset to a
            // huge value.
            for (const uint64_t start : {edge, edge + 1, edge == 0 ? 0 : edge - 1, edge == 0 ? 0 : edge - 100}) {
                // The lengths stay within a block or span several: kB + 2 bytes from one byte
                // before an edge take the last byte of one block, a whole block and the first byte
                // of a third.
                for (const size_t n : {size_t(1), size_t(200), size_t(kB) + 2, 3 * size_t(kB)}) {
                    const uint64_t from = std::min<uint64_t>(start, data.size());
                    // Ranges near the end run past the content, and the seeker must return what
                    // there is with StatusOk.
                    const size_t expectedLen = size_t(std::min<uint64_t>(n, data.size() - from));
                    const Bytes got = ReadRange(seeker.get(), from, n, status);
                    ASSERT_EQ(status, StatusOk) << from << " " << n;
                    ASSERT_EQ(got, Bytes(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(from + expectedLen)))
                        << from << " " << n;
                }
            }
        }
        KovraFrameBlockPlace place{};
        ASSERT_EQ(KovraFrameSeekerFind(seeker.get(), 2 * kB + 5, &place), StatusOk);
        // Here blocks are counted from 0, unlike in a failure's location: offset 2 * kB + 5 is in
        // the third block, number 2.
        EXPECT_EQ(place.block, 2u);
        EXPECT_EQ(place.contentOffset, 2u * kB);
        // The end of the content lies in no block, so it cannot be found.
        EXPECT_EQ(KovraFrameSeekerFind(seeker.get(), data.size(), &place), StatusInvalidArgument);
    }
}

// Bytes that compress fast: zeros with a count every 1000 bytes.
Bytes Stamped(size_t n) {
    Bytes data(n);
    // The count is kept in one byte and starts again after 256 stamps.
    for (size_t i = 0; i < n; i += 1000) data[i] = uint8_t(i / 1000);
    return data;
}

TEST(FrameSeeker, AnIndexIsFoundInTwoOrThreeReadsAndARangeTakesOnlyItsBlocks) {
    // 200 blocks: the index lies within the file's last 4 KiB, read with the
    // header; 600: the rest of it is one more read.
    for (const uint64_t blocks : {200u, 600u}) {
        const Bytes data = Stamped(size_t(blocks) * kB);
        const KovraFrameParams p = Params(kB, kIndexed, data.size());
        const Bytes file = Compress(data, &p).bytes;
        Source source{&file};
        int32_t status = -1;
        SeekerPtr seeker = Open(source, status);
        ASSERT_EQ(status, StatusOk);
        EXPECT_EQ(source.reads, blocks == 200 ? 2u : 3u);
        EXPECT_LE(source.bytes, 19u + 4096 + blocks * 8 + 12);
        // Clears what opening cost, so that the counts below belong to the range alone.
        source.reads = source.bytes = 0;
        // Starts 10 bytes before an edge, so the 20 bytes are split evenly between two blocks.
        const uint64_t from = 150 * uint64_t(kB) - 10;
        const Bytes got = ReadRange(seeker.get(), from, 20, status);
        EXPECT_EQ(got, Bytes(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(from + 20)));
        EXPECT_EQ(source.reads, 2u);  // blocks 150 and 151, nothing else
        EXPECT_LE(source.bytes, 2u * (kB + KovraFrameBlockOverhead));
    }
}

TEST(FrameSeeker, WithoutAnIndexTheHeadersAreWalked) {
    const Bytes data = Words(200 * kB, 5);
    const KovraFrameParams p = Params(kB, KovraFrameBlockChecksums);
    const Bytes file = Compress(data, &p).bytes;
    Source source{&file};
    int32_t status = -1;
    SeekerPtr seeker = Open(source, status);
    ASSERT_EQ(status, StatusOk);
    EXPECT_EQ(source.reads, 2u + 200 + 1);  // the header (looked at for an index first), each block's, the end
    source.reads = source.bytes = 0;
    const uint64_t from = 150 * uint64_t(kB) - 10;
    const Bytes got = ReadRange(seeker.get(), from, 20, status);
    EXPECT_EQ(got, Bytes(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(from + 20)));
    EXPECT_EQ(source.reads, 2u);  // blocks 150 and 151, nothing else
    EXPECT_LE(source.bytes, 2u * (kB + KovraFrameBlockOverhead));
}

// The seeker checks what it reads: a damaged block when a range needs it, a
// damaged index by walking the headers instead, and refuses what is no frame.
TEST(FrameSeeker, RefusesDamage) {
    const Bytes data = Mixed(4 * kB);
    const KovraFrameParams p = Params(kB, kIndexed, data.size());
    const Bytes file = Compress(data, &p).bytes;
    {
        // A byte inside the third block's data.
        size_t at = 19;
        // Steps over two blocks, each a 12-byte header and its stored bytes. The low three bytes
        // of the little-endian length are enough for blocks this small. Afterwards at is the start
        // of the third block, which is also the offset the failure must report.
        for (int i = 0; i < 2; ++i) at += 12 + (file[at] | file[at + 1] << 8 | file[at + 2] << 16);
        Bytes bad = file;
        // Twenty bytes in is past the 12-byte header, so the lengths stay right and only the
        // block's check can notice.
        bad[at + 20] ^= 1;
        Source source{&bad};
        int32_t status = -1;
        SeekerPtr seeker = Open(source, status);
        ASSERT_EQ(status, StatusOk);
        // Opening and reading the first two blocks succeed despite the damage, since the third
        // block is not checked until a range needs it.
        EXPECT_EQ(ReadRange(seeker.get(), 0, 2 * kB, status).size(), 2u * kB);
        Bytes out(10);
        size_t len = out.size();
        KovraFrameLocation where{};
        EXPECT_EQ(KovraFrameSeekerRead(seeker.get(), 2 * kB + 5, out.data(), &len, &where), StatusFrameBlockChecksum);
        EXPECT_EQ(where.block, 3u);
        EXPECT_EQ(where.inputOffset, at);
    }
    {
        Bytes bad = file;
        // The last 12 bytes are the count, the check and the magic, so 14 from the end is inside
        // the last entry. The magic is untouched, so the index is still recognised and fails on
        // its check.
        bad[bad.size() - 14] ^= 1;  // an entry of the index
        Source source{&bad};
        int32_t status = -1;
        KovraFrameLocation where{};
        EXPECT_EQ(Open(source, status, &where), nullptr);
        EXPECT_EQ(status, StatusFrameBlockChecksum);
        EXPECT_EQ(where.part, uint32_t(KovraFramePartIndex));
    }
    {
        // Cut: the trailer is gone, the walk finds the index cut short.
        const Bytes cut(file.begin(), file.end() - 3);
        Source source{&cut};
        int32_t status = -1;
        EXPECT_EQ(Open(source, status), nullptr);
        EXPECT_EQ(status, StatusFrameTruncated);
    }
    // An empty file, three bytes that do not start a frame, and a whole frame followed by three
    // stray bytes: a good beginning does not excuse what comes after it.
    for (const Bytes &notFrames : {Bytes{}, Bytes{'h', 0x07, 'e'}, Cat({file, Bytes{1, 2, 3}})}) {
        Source source{&notFrames};
        int32_t status = -1;
        EXPECT_EQ(Open(source, status), nullptr);
        EXPECT_NE(status, StatusOk);
    }
}

}  // namespace
}  // namespace kovra::frametest
