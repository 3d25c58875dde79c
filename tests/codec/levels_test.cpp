// The encoder levels: every level's stream is read back byte-exact by the
// tests' reference decoder and by KovraDecode, on the corpus, generated data
// and the scale run's inputs made against match finders; the capacity
// contract holds at every level with nothing stored past the capacity; bad
// levels and workspaces are refused before anything is written; and frames
// carry the level through every writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "generators.h"
#include "kovra32_frame.h"
#include "reference_decoder.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer any access to a poisoned region is reported at the instruction that makes
// it, reads included, which a comparison of guard bytes afterwards can't show.
#define KOVRA_POISON(p, n) __asan_poison_memory_region(p, n)
#define KOVRA_UNPOISON(p, n) __asan_unpoison_memory_region(p, n)
#else
// The casts evaluate both arguments and discard them, so the calls compile without unused-value
// warnings when there is no sanitizer.
#define KOVRA_POISON(p, n) ((void)(p), (void)(n))
#define KOVRA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kovra::test {
namespace {

// Fills the whole output buffer at first, not just the guard behind it.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// What one call left behind: length is the variable after the call, and stream is empty unless the
// status is StatusOk.
struct LevelRun {
    int32_t status;
    uint32_t length;
    Bytes stream;
};

// Encodes at a level into a buffer of `capacity` bytes followed by guard
// bytes (poisoned under AddressSanitizer), with a workspace of stale bytes,
// and checks the guard and the length variable's contract.
LevelRun encodeAt(const Bytes &input, int level, uint32_t capacity, uint8_t stale = 0x5A) {
    const uint32_t wsSize = KovraEncodeLevelWorkspaceSize(level);
    std::vector<uint64_t> workspace(wsSize / 8 + 1);
    std::memset(workspace.data(), stale, wsSize);
    Bytes out(size_t(capacity) + kGuardBytes, kGuard);
    KOVRA_POISON(out.data() + capacity, kGuardBytes);
    uint32_t length = capacity;
    static const uint8_t kNoBytes[1] = {};  // empty input still comes with a pointer
    const int32_t status = KovraEncodeLevel(out.data(), &length, input.empty() ? kNoBytes : input.data(),
                                            uint32_t(input.size()), level, workspace.data(), wsSize);
    KOVRA_UNPOISON(out.data() + capacity, kGuardBytes);
    EXPECT_EQ(Bytes(out.begin() + capacity, out.end()), Bytes(kGuardBytes, kGuard)) << "stored past the capacity";
    EXPECT_TRUE(status == StatusOk || status == StatusOutputFull) << status;
    if (status != StatusOk) {
        EXPECT_EQ(length, capacity);
        return {status, length, {}};
    }
    EXPECT_LE(length, capacity);
    out.resize(length);
    return {status, length, out};
}

// The stream decodes to the input with the reference decoder and with the
// library's.
void expectReadsBack(const Bytes &stream, const Bytes &input, const std::string &what) {
    // The stream of an empty input is expected to give one zero byte in the reference decoder, so
    // it gets room for 1 byte rather than 0. The library's decoder is not run on that stream.
    const ReferenceResult ref = referenceDecode(stream, input.empty() ? 1 : input.size());
    ASSERT_EQ(ref.status, StatusOk) << what;
    if (input.empty())
        EXPECT_EQ(ref.out, Bytes{0}) << what;
    else
        ASSERT_TRUE(ref.out == input) << what << ": the reference decoder reads other bytes";
    // The buffers are compared inside ASSERT_TRUE, so a mismatch prints the label and not hundreds
    // of kilobytes of data.
    if (!input.empty()) {
        ASSERT_TRUE(decodeExact(stream) == input) << what;
    }
}

// One byte above the bound has to be enough for any input, so StatusOutputFull, which encodeAt
// lets pass, is a failure here.
void expectRoundTrip(const Bytes &input, int level, const std::string &what) {
    const LevelRun run = encodeAt(input, level, KovraMaxEncodedSize(uint32_t(input.size())) + 1);
    ASSERT_EQ(run.status, StatusOk) << what << " at level " << level;
    expectReadsBack(run.stream, input, what + " at level " + std::to_string(level));
}

// The parameter is the level, 1 to 9. Level 0 has its own test, which compares bytes with
// KovraEncode instead of reading the stream back.
class EveryLevel : public ::testing::TestWithParam<int> {};

TEST_P(EveryLevel, Corpus) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
    for (const auto &f : files) expectRoundTrip(readFile(f), GetParam(), f.filename());
}

TEST_P(EveryLevel, GeneratedInputs) {
    const int level = GetParam();
    uint64_t seed = 7;
    // Size 0 takes the empty-input branch of expectReadsBack. The run's byte is the size modulo
    // 256, so the run of 257 is made of ones.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 17u, 33u, 100u, 257u}) {
        expectRoundTrip(randomBytes(n, seed++), level, "random " + std::to_string(n));
        expectRoundTrip(wordSoup(n, seed++), level, "words " + std::to_string(n));
        expectRoundTrip(repeat(uint8_t(n), n), level, "run " + std::to_string(n));
    }
    // Mixtures across the regime switch, the stall limits, the longest match
    // and the window, where stored runs send the levels back.
    for (size_t n : {2177u, 9000u, 70000u, 300000u, 600000u}) {
        // Random bytes, words and a run of one byte are each drawn about a third of the time, with
        // random lengths, so the joins between compressible and incompressible data fall at varied
        // positions.
        Bytes mixed;
        while (mixed.size() < n) {
            const Bytes part = (splitmix(seed) % 3 == 0) ? randomBytes(1 + splitmix(seed) % 70000, seed)
                               : (splitmix(seed) % 2)    ? wordSoup(1 + splitmix(seed) % 20000, seed)
                                                         : repeat(uint8_t(seed), 1 + splitmix(seed) % 70000);
            mixed.insert(mixed.end(), part.begin(), part.end());
        }
        // The last part usually overshoots n, so it is cut off. For the small sizes a single part
        // can be the entire input.
        mixed.resize(n);
        expectRoundTrip(mixed, level, "mixture " + std::to_string(n));
    }
    expectRoundTrip(deBruijn3(70000), level, "de Bruijn");
    // A block seen again just inside and just outside the window.
    for (size_t gap : {279415u, 279625u}) {
        // The second copy starts exactly gap bytes after the first: 4000 bytes of block plus gap -
        // 4000 of filler. The block is random, so its earlier copy is the one long match it can
        // have, and the two gaps put that match on either side of the window's edge.
        Bytes b = randomBytes(4000, seed);
        const Bytes filler = wordSoup(gap - 4000, seed++);
        // Copied before b grows, because inserting a vector's own range into itself is not
        // allowed.
        const Bytes block(b);
        b.insert(b.end(), filler.begin(), filler.end());
        b.insert(b.end(), block.begin(), block.end());
        expectRoundTrip(b, level, "repeat at " + std::to_string(gap));
    }
}

// The inputs of the scale run that are made to be hard for match finders.
TEST_P(EveryLevel, ScaleRunInputs) {
    // At 262,144 bytes these inputs are shorter than the 279,415-byte gap used above, so all
    // earlier positions stay within the window and long candidate chains are not cut short by it.
    // The fixed seed makes a failure repeatable.
    const int level = GetParam();
    const size_t n = 256 * 1024;
    const uint64_t seed = 20240601;
    expectRoundTrip(bench::sharedPrefixRecords(n, 1, seed), level, "abc+1-random");
    expectRoundTrip(bench::hashCollidingTriples(n, seed), level, "hash-colliding-triples");
    expectRoundTrip(bench::collidingTriplesBetweenRuns(n, 40 * 1024, seed), level, "colliding-triples-between-runs");
    // The same construction with runs a tenth as long, 4,096 bytes against 40,960, so the
    // colliding triples are interrupted far more often.
    expectRoundTrip(bench::collidingTriplesBetweenRuns(n, 4096, seed), level, "colliding triples, 4 KiB runs");
    expectRoundTrip(bench::longRuns(n, seed), level, "long-runs");
    expectRoundTrip(bench::randomBytes(n, seed), level, "random");
}

// KovraMaxEncodedSize(n) + 1 always succeeds (checked above); smaller
// capacities give StatusOutputFull or a stream that reads back, never a store
// past the capacity; the bytes depend on nothing but level, input and
// capacity.
TEST_P(EveryLevel, CapacityContract) {
    const int level = GetParam();
    uint64_t seed = 11;
    const Bytes inputs[] = {text("ABCDEFGHI"), randomBytes(1024, seed), wordSoup(5000, seed),
                            randomBytes(40000, seed), repeat('x', 1000)};
    for (const Bytes &input : inputs) {
        const uint32_t bound = KovraMaxEncodedSize(uint32_t(input.size()));
        // Fixed capacities cover nothing at all, a few bytes, and the two values just under the
        // one that must succeed. The random ones below range from 0 to the bound inclusive.
        std::vector<uint32_t> capacities = {0, 1, 2, 7, 33, bound, bound - 1};
        for (int i = 0; i < 6; ++i) capacities.push_back(uint32_t(splitmix(seed) % (bound + 1)));
        for (uint32_t capacity : capacities) {
            SCOPED_TRACE("size " + std::to_string(input.size()) + " capacity " + std::to_string(capacity));
            // Two runs that differ in nothing but the workspace's old content. If the encoder read
            // a table entry before setting it, zeros and 0xFF bytes would be likely to lead it to
            // different matches.
            const LevelRun a = encodeAt(input, level, capacity, 0x00);
            const LevelRun b = encodeAt(input, level, capacity, 0xFF);
            // When both runs fail, both streams are empty and compare equal, so the statuses have
            // to be compared as well.
            EXPECT_EQ(a.status, b.status);
            EXPECT_EQ(a.stream, b.stream) << "the workspace's old content changed the output";
            if (a.status == StatusOk) expectReadsBack(a.stream, input, "at a reduced capacity");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Range(int(KovraLevelFastest), int(KovraLevelBest) + 1),
                         [](const ::testing::TestParamInfo<int> &p) { return "level" + std::to_string(p.param); });

TEST(Levels, RefusedBeforeAnythingIsWritten) {
    const Bytes input = wordSoup(3000, 3);
    for (int level = KovraLevelExact - 1; level <= KovraLevelBest + 1; ++level) {
        const uint32_t size = KovraEncodeLevelWorkspaceSize(level);
        if (level < KovraLevelExact || level > KovraLevelBest) {
            EXPECT_EQ(size, 0u) << level;
        } else {
            EXPECT_GT(size, 0u) << level;
        }
        std::vector<uint64_t> workspace(size / 8 + 2, 0);
        auto *aligned = static_cast<void *>(workspace.data());
        auto *misaligned = static_cast<void *>(reinterpret_cast<uint8_t *>(workspace.data()) + 4);
        struct Case {
            void *workspace;
            uint32_t size;
        } cases[] = {{aligned, size}, {aligned, size - 1}, {aligned, size / 2}, {nullptr, size}, {misaligned, size}};
        for (const Case &c : cases) {
            const bool valid =
                level >= KovraLevelExact && level <= KovraLevelBest && c.workspace == aligned && c.size == size;
            Bytes out(KovraMaxEncodedSize(3000) + 1, 0xEE);
            uint32_t length = uint32_t(out.size());
            const int32_t status =
                KovraEncodeLevel(out.data(), &length, input.data(), uint32_t(input.size()), level, c.workspace, c.size);
            if (valid) {
                EXPECT_EQ(status, StatusOk) << level;
                continue;
            }
            EXPECT_EQ(status, StatusInvalidArgument) << level << " size " << c.size;
            EXPECT_EQ(length, uint32_t(out.size()));
            EXPECT_EQ(out, Bytes(out.size(), 0xEE));
        }
    }
}

TEST(Levels, LevelZeroIsTheExactEncoder) {
    uint64_t seed = 2;
    for (const Bytes &input : {wordSoup(50000, seed), randomBytes(20000, seed), text("hello hello hello hello")}) {
        const uint32_t capacity = KovraMaxEncodedSize(uint32_t(input.size())) + 1;
        const LevelRun run = encodeAt(input, KovraLevelExact, capacity);
        ASSERT_EQ(run.status, StatusOk);
        EXPECT_EQ(run.stream, encode(input).stream);
    }
}

// What the levels are for: each level gives a smaller stream than the one
// before, on the corpus as a whole (the mixture the levels are tuned on) or,
// without it, on generated text.
TEST(Levels, EachLevelIsSmallerThanTheOneBefore) {
    Bytes input;
    for (const auto &f : corpusFiles()) {
        const Bytes file = readFile(f);
        input.insert(input.end(), file.begin(), file.end());
    }
    if (input.empty()) input = wordSoup(400000, 9);
    const uint32_t capacity = KovraMaxEncodedSize(uint32_t(input.size())) + 1;
    size_t before = encodeAt(input, KovraLevelFastest, capacity).stream.size();
    for (int level = KovraLevelFastest + 1; level <= KovraLevelBest; ++level) {
        const size_t size = encodeAt(input, level, capacity).stream.size();
        EXPECT_LT(size, before) << "level " << level;
        before = size;
    }
}

// Little-endian values laid out as a chunk of a numeric array, as Zarr and
// HDF5 hand the codec: neighbouring values share their high bytes, and no
// longer prefix repeats.
template <class T, class F>
Bytes numericChunk(size_t count, F value) {
    Bytes out(count * sizeof(T));
    for (size_t i = 0; i < count; ++i) {
        const T v = T(value(i));
        std::memcpy(out.data() + i * sizeof(T), &v, sizeof(T));
    }
    return out;
}

// Small numeric chunks compress at the default level (and every level past
// the first) about as well as with the exact encoder, whose three-byte
// matches find what such data repeats; a level's prefix tables alone find
// nothing there.
TEST(Levels, SmallNumericChunksCompressAsWithTheExactEncoder) {
    uint64_t seed = 31;
    const struct {
        const char *what;
        Bytes input;
    } cases[] = {
        {"int32 0 to 999", numericChunk<int32_t>(1000, [](size_t i) { return i; })},
        {"int32 below 100", numericChunk<int32_t>(4000, [&](size_t) { return splitmix(seed) % 100; })},
        {"int16 wave", numericChunk<int16_t>(8000, [](size_t i) { return std::lround(std::sin(i / 50.0) * 1000); })},
        {"float64 ramp", numericChunk<double>(1000, [](size_t i) { return double(i) / 999; })},
    };
    for (const auto &c : cases) {
        const uint32_t capacity = KovraMaxEncodedSize(uint32_t(c.input.size())) + 1;
        const size_t exact = encode(c.input).stream.size();
        ASSERT_LT(exact, c.input.size() * 9 / 10) << c.what << ": the case must compress";
        for (int level = KovraLevelFastest + 1; level <= KovraLevelBest; ++level) {
            const LevelRun run = encodeAt(c.input, level, capacity);
            ASSERT_EQ(run.status, StatusOk);
            expectReadsBack(run.stream, c.input, c.what);
            EXPECT_LE(run.stream.size(), exact * 21 / 20)
                << c.what << " at level " << level << ": " << run.stream.size() << " bytes, exact encoder " << exact;
        }
    }
}

// Short inputs that do not compress come out barely larger than they are at
// every level: the stall open at the end of the input becomes a stored run
// (otherwise each byte would cost a literal's nine bits up to the point
// where the writer cuts long stalls, 8 KiB in).
TEST(Levels, ShortIncompressibleInputsAreStored) {
    uint64_t seed = 41;
    for (size_t n : {100u, 3000u, 8000u, 8191u, 20000u}) {
        const Bytes input = randomBytes(n, seed++);
        for (int level = KovraLevelFastest; level <= KovraLevelBest; ++level) {
            const LevelRun run = encodeAt(input, level, KovraMaxEncodedSize(uint32_t(n)) + 1);
            ASSERT_EQ(run.status, StatusOk);
            expectReadsBack(run.stream, input, "random " + std::to_string(n));
            EXPECT_LE(run.stream.size(), n + 16 + n / 256) << n << " bytes at level " << level;
        }
    }
}

// Tables are sized to the input: a short call writes a small part of the
// workspace, so it does not pay for clearing tables made for the whole
// window.
TEST(Levels, ShortInputsTouchLittleOfTheWorkspace) {
    const Bytes input = wordSoup(64, 5);
    for (int level = KovraLevelFastest; level <= KovraLevelBest; ++level) {
        const uint32_t size = KovraEncodeLevelWorkspaceSize(level);
        std::vector<uint64_t> workspace(size / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
        Bytes out(KovraMaxEncodedSize(64) + 1);
        uint32_t length = uint32_t(out.size());
        ASSERT_EQ(KovraEncodeLevel(out.data(), &length, input.data(), 64, level, workspace.data(), size), StatusOk);
        size_t touched = 0;
        for (uint64_t word : workspace) touched += word != 0x5A5A5A5A5A5A5A5Aull;
        EXPECT_LE(touched * 8, 4096u) << "level " << level << " wrote " << touched * 8 << " bytes of "
                                      << size << " for 64 bytes of input";
    }
}

// The tool encodes a mapped file in place at these levels, and another
// program may write to the file meanwhile. Every length a level writes comes
// from positions, never from what the bytes said earlier, so whatever the
// bytes do during the call the stream is valid and decodes to exactly the
// input's length (the tool then refuses it, seeing the file changed). Here a
// thread rewrites the input while each level encodes it. The race is the
// point of the test; it is not run under ThreadSanitizer.
TEST(Levels, InputChangingDuringTheCallStillGivesAValidStream) {
    Bytes input = wordSoup(300000, 21);
    const Bytes noise = randomBytes(20000, 22);
    std::copy(noise.begin(), noise.end(), input.begin() + 150000);
    const uint32_t n = uint32_t(input.size());
    for (int level = KovraLevelFastest; level <= KovraLevelBest; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            volatile uint8_t *bytes = input.data();
            uint64_t seed = uint64_t(level);
            while (!stop.load(std::memory_order_relaxed)) {
                const uint64_t r = splitmix(seed);
                bytes[r % n] = uint8_t(r >> 32);
            }
        });
        const LevelRun run = encodeAt(input, level, KovraMaxEncodedSize(n) + 1);
        stop = true;
        writer.join();
        ASSERT_EQ(run.status, StatusOk);
        const ReferenceResult ref = referenceDecode(run.stream, n, false);
        EXPECT_EQ(ref.status, StatusOk);
        EXPECT_EQ(ref.produced, n);
    }
}

// ---- frames ----------------------------------------------------------------

Bytes decompressFrame(const Bytes &frame, size_t size) {
    // The spare byte lets a frame that decodes to one byte too many show up as a wrong result, and
    // keeps the buffer non-empty for size 0. The resize to the reported length makes the caller's
    // comparison check the size too.
    Bytes out(size + 1);
    size_t length = out.size();
    EXPECT_EQ(KovraFrameDecompress(out.data(), &length, frame.data(), frame.size()), StatusOk);
    out.resize(length);
    return out;
}

TEST(LevelFrames, EveryWriterAtEveryLevel) {
    uint64_t seed = 4;
    // 150,000 bytes of words followed by 70,000 of noise, 220,000 in all, so that one frame holds
    // both compressed and raw blocks.
    Bytes input = wordSoup(150000, seed);
    const Bytes noise = randomBytes(70000, seed);
    input.insert(input.end(), noise.begin(), noise.end());
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        KovraFrameEncodeParams params = KovraFrameDefaultEncodeParams();
        params.level = level;
        params.frame.blockSize = KovraFrameMinBlockSize;  // several blocks, one stored raw
        const uint32_t wsSize = KovraFrameEncodeLevelWorkspaceSize(level);
        // A workspace for frames may need more than the encoder's own tables but can't need less.
        ASSERT_GE(wsSize, KovraEncodeLevelWorkspaceSize(level));
        std::vector<uint64_t> workspace(wsSize / 8 + 1);

        Bytes frame(KovraFrameCompressBound(input.size(), &params.frame));
        size_t length = frame.size();
        ASSERT_EQ(KovraFrameCompressLevel(frame.data(), &length, input.data(), input.size(), &params,
                                          workspace.data(), wsSize),
                  StatusOk);
        frame.resize(length);
        EXPECT_EQ(decompressFrame(frame, input.size()), input);
        // At level 0 the frame must equal, byte for byte, what the call without levels writes, not
        // merely decode to the same data.
        if (level == 0) {
            Bytes exact(KovraFrameCompressBound(input.size(), &params.frame));
            size_t exactLength = exact.size();
            ASSERT_EQ(KovraFrameCompress(exact.data(), &exactLength, input.data(), input.size(), &params.frame),
                      StatusOk);
            exact.resize(exactLength);
            EXPECT_EQ(frame, exact);
        }

        // The incremental writer, fed in pieces, writes the same frame.
        int32_t status = -1;
        // status starts at -1, so finding StatusOk afterwards shows that the call stored it.
        KovraFrameWriter *writer = KovraFrameWriterCreateLevel(&params, &status);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(status, StatusOk);
        // Sized from the one-shot frame with 4,096 bytes to spare, so a somewhat longer result
        // fits and fails in the final comparison rather than for lack of room.
        Bytes streamed(frame.size() + 4096);
        size_t produced = 0;
        // Both sizes go in as what is offered and come back as what was used: room becomes the
        // bytes written, n the bytes consumed. The loop advances by n as returned, so input that
        // was not taken is offered again.
        for (size_t taken = 0; taken < input.size();) {
            size_t n = std::min<size_t>(50000, input.size() - taken);
            size_t room = streamed.size() - produced;
            ASSERT_EQ(KovraFrameWrite(writer, streamed.data() + produced, &room, input.data() + taken, &n), StatusOk);
            produced += room;
            taken += n;
        }
        // End has to be called at least once to finish the frame, and again for as long as the
        // writer still holds output that did not fit.
        do {
            size_t room = streamed.size() - produced;
            ASSERT_EQ(KovraFrameWriterEnd(writer, streamed.data() + produced, &room), StatusOk);
            produced += room;
        } while (KovraFrameWriterPending(writer) != 0);
        KovraFrameWriterFree(writer);
        streamed.resize(produced);
        // Equality with the one-shot frame shows that the size of the pieces leaves no trace in
        // the output.
        EXPECT_EQ(streamed, frame);
    }
}

TEST(LevelFrames, BadParametersAndWorkspacesAreRefused) {
    const Bytes input = wordSoup(1000, 1);
    std::vector<uint64_t> workspace(KovraFrameEncodeLevelWorkspaceSize(9) / 8 + 1);
    Bytes out(4096, 0xEE);
    // Resets the length for each call but shares one output buffer, so a single check of the fill
    // at the end covers all the refused calls.
    auto compress = [&](const KovraFrameEncodeParams &p, size_t wsSize) {
        size_t length = out.size();
        return KovraFrameCompressLevel(out.data(), &length, input.data(), input.size(), &p, workspace.data(), wsSize);
    };
    KovraFrameEncodeParams params = KovraFrameDefaultEncodeParams();
    params.level = 9;
    // One byte short of what level 9 needs.
    EXPECT_EQ(compress(params, KovraFrameEncodeLevelWorkspaceSize(9) - 1), StatusInvalidArgument);
    // The struct states its own size. Zero, a size too small for its fields and one larger than
    // the struct are tried, and the writer's constructor must refuse them as well, returning null
    // with the reason in status.
    for (uint32_t size : {0u, 8u, uint32_t(sizeof params) + 8}) {
        KovraFrameEncodeParams bad = params;
        bad.size = size;
        EXPECT_EQ(compress(bad, KovraFrameEncodeLevelWorkspaceSize(9)), StatusInvalidArgument) << size;
        int32_t status = 0;
        EXPECT_EQ(KovraFrameWriterCreateLevel(&bad, &status), nullptr);
        EXPECT_EQ(status, StatusInvalidArgument);
    }
    for (int level : {-1, 10}) {
        KovraFrameEncodeParams bad = params;
        bad.level = level;
        EXPECT_EQ(compress(bad, KovraFrameEncodeLevelWorkspaceSize(9)), StatusInvalidArgument) << level;
    }
    // Must stay ahead of the last call, which succeeds and writes into the buffer.
    EXPECT_EQ(out, Bytes(out.size(), 0xEE));
    // The unchanged parameters work with the same buffers, so the refusals above came from the
    // altered size or level and not from the rest of the setup.
    EXPECT_EQ(compress(params, KovraFrameEncodeLevelWorkspaceSize(9)), StatusOk);
}

}  // namespace
}  // namespace kovra::test
