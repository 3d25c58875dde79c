// The kovra program with frames: --frame and --block-size, and decoding, -t
// and -l of framed files beside bare streams, run on real files in a scratch
// folder like the rest of the tool's tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "kovra32.h"
#include "kovra32_frame.h"
#include "run_tool.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::HasSubstr;

constexpr uint32_t k64K = 64 * 1024;

// Text with a short period, which compresses to little, and noise, which
// does not: blocks of both kinds are stored compressed and raw.
Bytes textOf(size_t size, unsigned period = 13) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "record " + std::to_string(i % period) + " of the ledger, balanced\n";
    text.resize(size);
    return {text.begin(), text.end()};
}

Bytes noise(size_t size, uint32_t state = 2463534242u) {
    Bytes bytes(size);
    for (auto &byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return bytes;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint32_t le32(const Bytes &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The offset of the first byte of each block of a single frame, read from
// the frame's own layout.
std::vector<size_t> blockOffsets(const Bytes &frame) {
    const uint8_t flags = frame.at(5);
    size_t at = (flags & KovraFrameContentSize) ? 19 : 11;
    const size_t check = (flags & KovraFrameBlockChecksums) ? 4 : 0;
    std::vector<size_t> offsets;
    for (uint32_t word; (word = le32(frame, at)) != 0; at += 8 + check + (word & 0x7FFFFFFFu))
        offsets.push_back(at);
    return offsets;
}

size_t lineCount(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class FramedTool : public testing::Test {
protected:
    RunResult run(std::vector<std::string> args) { return runTool(dir.path(), std::move(args)); }
    // Runs with `input` as standard input.
    RunResult run(std::vector<std::string> args, const Bytes &input) {
        put(".stdin", input);
        RunResult result = runWith({.args = std::move(args), .stdinPath = dir / ".stdin"});
        fs::remove(dir / ".stdin");
        return result;
    }
    RunResult runWith(ToolRun run) {
        run.folder = dir.path();
        return runTool(run);
    }
    fs::path put(const std::string &name, const Bytes &data) {
        putFile(dir / name, data);
        return dir / name;
    }
    // Encodes `data` to a frame with the tool, from a file, and returns it.
    Bytes framed(const Bytes &data, const std::string &blockSize = "64K") {
        put("to-encode", data);
        RunResult result = run({"--frame", "--block-size", blockSize, "-c", "to-encode"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        fs::remove(dir / "to-encode");
        return result.out;
    }

    ScratchFolder dir;
};

// ---- main paths --------------------------------------------------------------

TEST_F(FramedTool, RoundTripsAroundBlockBoundariesAtSeveralBlockSizes) {
    const Bytes sample = textOf(300000) + noise(100000);
    for (const char *blockSize : {"64K", "256k", "4MiB"}) {
        for (size_t size :
             {size_t{1}, size_t{k64K - 1}, size_t{k64K}, size_t{k64K + 1}, size_t{4 * k64K + 100}, sample.size()}) {
            SCOPED_TRACE(std::string(blockSize) + ", " + std::to_string(size) + " bytes");
            const Bytes data(sample.begin(), sample.begin() + static_cast<long>(size));
            put("in", data);
            RunResult encoded = run({"--frame", "--block-size", blockSize, "-T", "3", "in"});
            ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
            const Bytes frame = fileBytes(dir / "in.kovra");
            ASSERT_GE(frame.size(), 23u);
            EXPECT_EQ(frame[5], KovraFrameContentSize | KovraFrameBlockChecksums | KovraFrameIndex)
                << "a file's size is recorded";

            // The blocks are the same whatever the number of threads.
            RunResult oneThread = run({"--frame", "--block-size", blockSize, "-T", "1", "-c", "in"});
            EXPECT_EQ(oneThread.out, frame);

            RunResult decoded = run({"-d", "-T", "2", "-o", "out", "in.kovra"});
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
            EXPECT_EQ(fileBytes(dir / "out"), data);
            fs::remove(dir / "in.kovra");
            fs::remove(dir / "out");
        }
    }
}

TEST_F(FramedTool, StandardInputToStandardOutput) {
    const Bytes data = textOf(200000) + noise(70000);
    const fs::path input = put("data", data);

    RunResult encoded = runWith({.args = {"--frame", "--block-size", "64K"}, .stdinPath = input});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    ASSERT_GE(encoded.out.size(), 23u);
    EXPECT_EQ(encoded.out[5], KovraFrameContentSize | KovraFrameBlockChecksums | KovraFrameIndex)
        << "standard input redirected from a file has a known size";
    const fs::path stream = put("stream", encoded.out);

    RunResult decoded = runWith({.args = {"-d"}, .stdinPath = stream});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, data);
    RunResult tested = runWith({.args = {"-t"}, .stdinPath = stream});
    EXPECT_EQ(tested.outText(), "stdin: OK, decodes to " + std::to_string(data.size()) + " bytes\n");
    RunResult listed = runWith({.args = {"-l"}, .stdinPath = stream});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_THAT(listed.outText(), HasSubstr(" " + std::to_string(data.size()) + " "));
    EXPECT_THAT(listed.outText(), HasSubstr("frame, 5 blocks of 64 KiB (1 stored raw), content size in the header, "
                                            "block checksums, index\n"));

    // From a pipe the size is not known ahead, and no size is recorded; the
    // index, which comes after the end, needs no seek and is written. The
    // tool inherits the read end alone and opens it as its input; the data is
    // written from this thread, as no other thread may run while the tool is
    // forked.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);
    const int pid = startTool({.args = {"--frame", "--block-size", "64K"},
                               .folder = dir.path(),
                               .stdinPath = "/dev/fd/" + std::to_string(fds[0])});
    ::close(fds[0]);
    for (size_t at = 0; at < data.size();) {
        const ssize_t put = ::write(fds[1], data.data() + at, data.size() - at);
        ASSERT_GT(put, 0);
        at += size_t(put);
    }
    ::close(fds[1]);
    RunResult piped = waitTool(pid);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    ASSERT_GE(piped.out.size(), 23u);
    EXPECT_EQ(piped.out[5], KovraFrameBlockChecksums | KovraFrameIndex);
    EXPECT_EQ(runWith({.args = {"-d"}, .stdinPath = put("piped", piped.out)}).out, data);
}

TEST_F(FramedTool, EmptyInputMakesAFrameThatDecodesToNothing) {
    put("empty", {});
    RunResult encoded = run({"--frame", "empty"});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    const Bytes frame = fileBytes(dir / "empty.kovra");
    EXPECT_EQ(frame.size(), 11u + KovraFrameEndSize + KovraFrameIndexTrailerSize)
        << "a header without content size, an end and an index of no blocks";
    fs::remove(dir / "empty");
    RunResult decoded = run({"-d", "empty.kovra"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(fileBytes(dir / "empty"), Bytes{});

    RunResult fromStdin = runWith({.args = {"--frame"}, .stdinPath = dir / "empty"});
    EXPECT_EQ(fromStdin.out, frame);
    RunResult tested = run({"-t", "empty.kovra"});
    EXPECT_EQ(tested.outText(), "empty.kovra: OK, decodes to 0 bytes\n");
}

TEST_F(FramedTool, ConcatenatedFramesDecodeToTheJoinedContents) {
    const Bytes a = textOf(100000), b = noise(5000) + textOf(70000, 7);
    put("ab.kovra", framed(a, "64K") + framed(b, "1M"));

    RunResult decoded = run({"-dc", "ab.kovra"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, a + b);
    EXPECT_EQ(run({"-t", "ab.kovra"}).outText(),
              "ab.kovra: OK, decodes to " + std::to_string(a.size() + b.size()) + " bytes\n");
    RunResult listed = run({"-l", "ab.kovra"});
    EXPECT_THAT(listed.outText(), HasSubstr("2 frames, 3 blocks of 64 KiB (frame 1), 1 MiB (frame 2),"));
}

// Files that start with a frame of small blocks and go on with one of large
// blocks: each file reserves for the large blocks when it reaches them, so
// under --memory they are decoded one after another, not all at once.
TEST_F(FramedTool, MemoryFollowsTheBlockSizeOfEachFrame) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings do not fit under a memory cap";
    const Bytes small = textOf(1000), large = noise(32 << 20);
    const Bytes file = framed(small, "64K") + framed(large, "64M");
    std::vector<std::string> args = {"-d", "-T", "2", "--memory", "100m"};
    for (const char *name : {"a.kovra", "b.kovra"}) {
        put(name, file);
        args.push_back(name);
    }
    // Each file holds about 64 MiB while it decodes its large block (its
    // input and its output); two at once would pass the limit.
    RunResult result = runWith({.args = args, .dataLimit = rlim_t{130} << 20});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const char *name : {"a", "b"})
        EXPECT_EQ(fileBytes(dir / name), small + large) << name;
}

// Several files to standard output, bare and framed, come out in the order
// given, whichever finishes first.
TEST_F(FramedTool, SeveralFilesToStandardOutputStayInOrder) {
    std::vector<std::string> args = {"-dc", "-T", "4"};
    Bytes expected;
    for (int i = 0; i < 6; ++i) {
        // The first is the largest, so the others finish before it.
        const Bytes data = textOf(i == 0 ? 900000 : 20000 + 1000 * i, 5 + i) + noise(100 * i, 7 + i);
        std::string name = "f";
        name += std::to_string(i) + ".kovra";
        if (i % 2 == 0) {
            put(name, framed(data));
        } else {
            put("bare", data);
            RunResult bare = run({"--bare", "-c", "bare"});
            ASSERT_EQ(bare.exitCode, 0);
            put(name, bare.out);
        }
        args.push_back(name);
        expected = expected + data;
    }
    RunResult decoded = run(args);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, expected);
}

TEST_F(FramedTool, RemovesTheInputOnlyAfterSuccess) {
    const Bytes data = textOf(150000);
    put("doc", data);
    RunResult encoded = run({"--frame", "--rm", "doc"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"doc.kovra"});

    Bytes damaged = fileBytes(dir / "doc.kovra");
    damaged[damaged.size() - 3] ^= 0x10;  // in the index after the end
    put("doc.kovra", damaged);
    RunResult decoded = run({"-d", "--rm", "doc.kovra"});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_THAT(decoded.err, HasSubstr("kovra: doc.kovra: "));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"doc.kovra"});
}

// A damaged index is damage: -t names it, -d refuses it; --no-index writes
// none, and -l tells the two apart.
TEST_F(FramedTool, NamesADamagedIndexAndLeavesItOutOnRequest) {
    const Bytes data = textOf(150000);
    put("doc", data);
    ASSERT_EQ(run({"--block-size", "64K", "doc"}).exitCode, 0);
    ASSERT_EQ(run({"--block-size", "64K", "--no-index", "-o", "plain.kovra", "doc"}).exitCode, 0);
    const Bytes indexed = fileBytes(dir / "doc.kovra"), plain = fileBytes(dir / "plain.kovra");
    EXPECT_EQ(plain[5], KovraFrameContentSize | KovraFrameBlockChecksums);
    EXPECT_EQ(indexed.size(), plain.size() + 3 * KovraFrameIndexEntrySize + KovraFrameIndexTrailerSize);
    EXPECT_THAT(run({"-l", "doc.kovra"}).outText(), HasSubstr("block checksums, index\n"));
    EXPECT_THAT(run({"-l", "plain.kovra"}).outText(), HasSubstr("block checksums, no index\n"));

    Bytes damaged = indexed;
    const size_t indexAt = indexed.size() - 3 * KovraFrameIndexEntrySize - KovraFrameIndexTrailerSize;
    damaged[indexAt + 9] ^= 0x01;  // the second block's entry
    put("bad.kovra", damaged);
    RunResult tested = run({"-t", "bad.kovra"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_THAT(tested.err, testing::StartsWith("kovra: bad.kovra: the index after the frame's end at offset " +
                                                std::to_string(indexAt) + ": the index is damaged"));
    EXPECT_EQ(run({"-d", "-o", "out", "bad.kovra"}).exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// ---- errors --------------------------------------------------------------------

// Frames are streamed, so the bare stream's default limit does not apply to
// them; a limit given is kept, and nothing is left of the refused output.
TEST_F(FramedTool, MaxSizeLimitsFramesOnlyWhenGiven) {
    const Bytes data = textOf(200000);
    put("doc.kovra", framed(data));
    RunResult limited = run({"-d", "--max-size", "150K", "doc.kovra"});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_THAT(limited.err, HasSubstr("kovra: doc.kovra: "));
    RunResult tested = run({"-t", "--max-size", "150K", "doc.kovra"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"doc.kovra"});

    RunResult exact = run({"-d", "--max-size", std::to_string(data.size()), "doc.kovra"});
    EXPECT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_EQ(fileBytes(dir / "doc"), data);
}

TEST_F(FramedTool, UsageErrorsForFrameOptions) {
    put("x", textOf(100));
    put("x.kovra", framed(textOf(100)));
    const auto before = dir.entries();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--frame", "--block-size", "100K", "x"}, "--block-size: '100K' is not a block size"},
        {{"--frame", "--block-size", "32K", "x"}, "--block-size: '32K' is not a block size"},
        {{"--frame", "--block-size", "128M", "x"}, "--block-size: '128M' is not a block size"},
        {{"--frame", "--block-size", "4 M", "x"}, "--block-size: '4 M' is not a block size"},
        {{"--bare", "--block-size", "64K", "x"}, "--block-size sets the block size of frames, and --bare writes none"},
        {{"--block-size", "64K", "--frame", "--bare", "x"}, "and --bare writes none"},
        {{"-d", "--frame", "x.kovra"}, "-d, -t and -l recognise frames by themselves"},
        {{"-t", "--block-size", "64K", "x.kovra"}, "-d, -t and -l recognise frames by themselves"},
    };
    for (const auto &c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_EQ(dir.entries(), before);
}

// Data led by the frame magic is a frame, whose header here does not verify:
// reported as a damaged frame header, not as what the bare decoder makes of
// the bytes. --bare reads it as a bare stream all the same.
TEST_F(FramedTool, ReportsADamagedFrameHeaderAsSuch) {
    put("m.kovra", {0x8B, 0x4B, 0x56, 0x46, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
    const std::string damaged = "kovra: m.kovra: the frame header at offset 0: " +
                                std::string(KovraFrameStatusText(StatusFrameHeaderChecksum)) + " (status " +
                                std::to_string(StatusFrameHeaderChecksum) + ")\n";
    const std::string bare = "kovra: m.kovra: not a valid bare stream: " +
                             std::string(KovraStatusText(StatusOffsetBeforeStart)) + " (status " +
                             std::to_string(StatusOffsetBeforeStart) + ")\n";
    for (const auto &mode : {"-d", "-t", "-l"}) {
        RunResult result = run({mode, "m.kovra"});
        EXPECT_EQ(result.exitCode, 1) << mode;
        EXPECT_EQ(result.err, damaged) << mode;
        RunResult asBare = run({mode, "--bare", "m.kovra"});
        EXPECT_EQ(asBare.exitCode, 1) << mode;
        EXPECT_EQ(asBare.err, bare) << mode;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"m.kovra"});
}

// -l names the block size of each frame of a file, and its total adds up
// the rows it listed, not a file that failed part way.
TEST_F(FramedTool, ListsEachFramesBlockSizeAndTotalsTheListedFiles) {
    const Bytes a = textOf(100000), b = textOf(30000, 7), c = noise(3000);
    const Bytes abc = framed(a, "64K") + framed(b, "64K") + framed(c, "1M");
    put("abc.kovra", abc);
    const Bytes single = framed(b, "256K");
    put("b.kovra", single);
    put("broken.kovra", Bytes{0x78, 0xFF, 0x00, 0xFF, 0x6F});  // a bare stream cut in a length item
    RunResult listed = run({"-l", "abc.kovra", "broken.kovra", "b.kovra"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_THAT(listed.err, HasSubstr("kovra: broken.kovra: "));
    std::istringstream lines(listed.outText());
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << listed.outText();
    EXPECT_THAT(rows[2], testing::EndsWith("3 frames, 4 blocks of 64 KiB (frames 1-2), 1 MiB (frame 3) (1 stored "
                                           "raw), content size in the header, block checksums, index"));
    EXPECT_THAT(rows[4],
                testing::EndsWith("frame, 1 block of 256 KiB, content size in the header, block checksums, index"));
    uint64_t encoded = 0, decoded = 0;
    std::string ratio, name;
    std::istringstream(rows[5]) >> encoded >> decoded >> ratio >> name;
    EXPECT_EQ(name, "(total)");
    EXPECT_EQ(encoded, abc.size() + single.size());
    EXPECT_EQ(decoded, a.size() + 2 * b.size() + c.size());
}

// `kovra FILE` writes a frame with the content size and every checksum, and
// --bare writes exactly the stream of the codec's call at the default level,
// --exact --bare that of KovraEncode, as the tool did before it had levels;
// of --frame and --bare, and of the levels, the last one counts.
TEST_F(FramedTool, WritesFramesByDefaultAndBareStreamsOnRequest) {
    const Bytes inputs[] = {Bytes{0x8B}, Bytes{0x8B, 0x4B}, bytesOf("hello hello hello hello"),
                            textOf(70000) + noise(500)};
    for (const Bytes &input : inputs) {
        SCOPED_TRACE(std::to_string(input.size()) + " bytes");
        put("in", input);
        RunResult frame = run({"-c", "in"});
        ASSERT_EQ(frame.exitCode, 0) << frame.err;
        ASSERT_GE(frame.out.size(), 19u + KovraFrameEndSize);
        EXPECT_EQ(Bytes(frame.out.begin(), frame.out.begin() + 4), (Bytes{0x8B, 0x4B, 0x56, 0x46}));
        EXPECT_EQ(frame.out[5], KovraFrameContentSize | KovraFrameBlockChecksums | KovraFrameIndex);
        EXPECT_EQ(frame.out, run({"--bare", "--frame", "-c", "in"}).out);
        // The library's one-shot frame at the default level, with an index
        // by default and without one on request.
        for (const bool index : {true, false}) {
            KovraFrameEncodeParams p = KovraFrameDefaultEncodeParams();
            p.level = KovraLevelDefault;
            p.frame.flags = KovraFrameContentSize | KovraFrameBlockChecksums | (index ? KovraFrameIndex : 0);
            p.frame.contentSize = input.size();
            Bytes library(KovraFrameCompressBound(input.size(), &p.frame));
            std::vector<uint64_t> space(KovraFrameEncodeLevelWorkspaceSize(KovraLevelDefault) / 8 + 1);
            size_t libraryLen = library.size();
            ASSERT_EQ(KovraFrameCompressLevel(library.data(), &libraryLen, input.data(), input.size(), &p,
                                              space.data(), space.size() * 8),
                      StatusOk);
            library.resize(libraryLen);
            EXPECT_EQ(index ? frame.out : run({"--no-index", "-c", "in"}).out, library) << index;
        }
        EXPECT_EQ(frame.out, run({}, input).out) << "kovra < in > out, the size known from the redirected file";
        EXPECT_EQ(run({"-dc", "-"}, frame.out).out, input);

        Bytes exact(KovraMaxEncodedSize(uint32_t(input.size())) + 1);
        uint32_t len = uint32_t(exact.size());
        ASSERT_EQ(KovraEncode(exact.data(), &len, input.data(), uint32_t(input.size())), StatusOk);
        exact.resize(len);
        for (const auto &args : {std::vector<std::string>{"--exact", "--bare", "-c", "in"},
                                 {"--frame", "--bare", "-c", "--exact", "in"}, {"-9", "--exact", "--bare", "-c", "in"}})
            EXPECT_EQ(run(args).out, exact) << testing::PrintToString(args);
        EXPECT_EQ(run({"-dc", "-"}, exact).out, input);

        // Without a level, the library's default level.
        Bytes atDefault(KovraMaxEncodedSize(uint32_t(input.size())) + 1);
        std::vector<uint64_t> workspace(KovraEncodeLevelWorkspaceSize(KovraLevelDefault) / 8 + 1);
        len = uint32_t(atDefault.size());
        ASSERT_EQ(KovraEncodeLevel(atDefault.data(), &len, input.data(), uint32_t(input.size()), KovraLevelDefault,
                                   workspace.data(), KovraEncodeLevelWorkspaceSize(KovraLevelDefault)),
                  StatusOk);
        atDefault.resize(len);
        for (const auto &args : {std::vector<std::string>{"--bare", "-c", "in"}, {"--exact", "-3", "--bare", "-c", "in"}})
            EXPECT_EQ(run(args).out, atDefault) << testing::PrintToString(args);
        fs::remove(dir / "in");
    }
    put("named", textOf(5000));
    ASSERT_EQ(run({"named"}).exitCode, 0);
    const Bytes named = fileBytes(dir / "named.kovra");
    EXPECT_EQ(Bytes(named.begin(), named.begin() + 4), (Bytes{0x8B, 0x4B, 0x56, 0x46}));
}

TEST_F(FramedTool, RefusesAFrameOfANewerVersionWithItsReason) {
    // A header of version 2, with a check that verifies.
    Bytes header = {0x8B, 0x4B, 0x56, 0x46, 0x02, 0x00, 0x10};
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, header.data() + 4, 3);
    const uint64_t check = KovraFrameHashDigest(&hash);
    for (int i = 0; i < 4; ++i)
        header.push_back(static_cast<uint8_t>(check >> (8 * i)));
    put("new.kovra", header + Bytes(12, 0));
    for (const auto &mode : {"-d", "-t", "-l"}) {
        RunResult result = run({mode, "new.kovra"});
        EXPECT_EQ(result.exitCode, 1) << mode;
        EXPECT_THAT(result.err, HasSubstr("kovra: new.kovra: ")) << mode;
        EXPECT_THAT(result.err, HasSubstr("version")) << mode;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.kovra"});
}

// A small frame of a few blocks, one of them stored raw: every single-byte
// change and every cut is found by -t and by decoding, which then leaves no
// file. Each tool run checks all the variants at once, one file each.
TEST_F(FramedTool, FindsEverySingleByteChangeAndEveryCut) {
    const Bytes data = textOf(3 * k64K) + noise(40);
    const Bytes frame = framed(data);
    ASSERT_EQ(blockOffsets(frame).size(), 4u);
    ASSERT_LT(frame.size(), 4000u) << "the fixture stays small";
    std::printf("%zu variants of a frame of %zu bytes\n", 2 * frame.size() - 4, frame.size());
    put("good.kovra", frame);
    ASSERT_EQ(run({"-t", "good.kovra"}).exitCode, 0);
    fs::remove(dir / "good.kovra");

    struct Variant {
        const char *kind;
        size_t count;
        std::function<Bytes(size_t)> make;
    };
    // A cut to nothing leaves an empty file, which holds empty data; from
    // one byte on, the magic's first bytes mark the rest as a cut frame.
    constexpr size_t kShortestDetectableCut = 1;
    const Variant variants[] = {
        {"changed", frame.size(),
         [&](size_t i) {
             Bytes changed = frame;
             changed[i] ^= static_cast<uint8_t>(1u << (i % 8));
             return changed;
         }},
        {"cut", frame.size() - kShortestDetectableCut,
         [&](size_t i) { return Bytes(frame.begin(), frame.begin() + long(i + kShortestDetectableCut)); }},
    };
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant.kind);
        std::vector<std::string> names;
        for (size_t i = 0; i < variant.count; ++i) {
            names.push_back(std::string(variant.kind) + std::to_string(i) + ".kovra");
            put(names.back(), variant.make(i));
        }
        const auto before = dir.entries();
        std::vector<std::string> test = {"-t"}, decode = {"-d", "-T", "2"};
        test.insert(test.end(), names.begin(), names.end());
        decode.insert(decode.end(), names.begin(), names.end());

        RunResult tested = run(test);
        EXPECT_EQ(tested.exitCode, 1);
        EXPECT_EQ(tested.outText(), "") << "no variant passes -t";
        EXPECT_EQ(lineCount(tested.err), names.size()) << tested.err.substr(0, 2000);

        RunResult decoded = run(decode);
        EXPECT_EQ(decoded.exitCode, 1);
        EXPECT_EQ(lineCount(decoded.err), names.size()) << decoded.err.substr(0, 2000);
        EXPECT_EQ(dir.entries(), before) << "no output and no temporary is left";
        for (const auto &name : names)
            fs::remove(dir / name);
    }
}

// Standard output cannot be taken back: the blocks before the damage are
// written, nothing of the damaged one, and the failure names its block and
// offset. A named output is not written at all, and an old one is kept.
TEST_F(FramedTool, DamageInALaterBlockIsNamedAndStopsTheOutputBeforeIt) {
    const Bytes data = textOf(5 * k64K, 11);
    Bytes frame = framed(data);
    const auto offsets = blockOffsets(frame);
    ASSERT_EQ(offsets.size(), 5u);
    frame[offsets[2] + 20] ^= 0x04;  // in the data of the third block
    put("damaged.kovra", frame);
    const std::string message = "kovra: damaged.kovra: block 3 at offset " + std::to_string(offsets[2]);

    RunResult toStdout = run({"-dc", "-T", "2", "damaged.kovra"});
    EXPECT_EQ(toStdout.exitCode, 1);
    EXPECT_THAT(toStdout.err, testing::StartsWith(message));
    EXPECT_EQ(toStdout.out, Bytes(data.begin(), data.begin() + 2 * k64K));

    RunResult tested = run({"-t", "damaged.kovra"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_THAT(tested.err, testing::StartsWith(message));

    put("damaged", bytesOf("the old file"));
    RunResult named = run({"-d", "-f", "damaged.kovra"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(fileBytes(dir / "damaged"), bytesOf("the old file"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"damaged", "damaged.kovra"}));
}

// A frame without block checksums (another writer's: the tool always writes
// them) finds damage to a block's data only by the content checksum at its
// end. To standard output every block has then been written, the damaged one
// included, as the documents say; a named output is not written at all.
TEST_F(FramedTool, DamageInAFrameWithoutBlockChecksumsIsFoundAtItsEnd) {
    const Bytes data = noise(3 * k64K, 99);  // stored raw: any change still decodes to the block's size
    const KovraFrameParams params{.contentSize = 0, .blockSize = k64K, .flags = 0};
    Bytes frame(KovraFrameCompressBound(data.size(), &params));
    size_t len = frame.size();
    ASSERT_EQ(KovraFrameCompress(frame.data(), &len, data.data(), data.size(), &params), StatusOk);
    frame.resize(len);
    const auto offsets = blockOffsets(frame);
    ASSERT_EQ(offsets.size(), 3u);
    const size_t damagedAt = offsets[1] + 8 + 100;  // in the data of the second block
    frame[damagedAt] ^= 0x01;
    put("plain.kovra", frame);
    Bytes damaged = data;
    damaged[k64K + 100] ^= 0x01;

    RunResult toStdout = run({"-dc", "plain.kovra"});
    EXPECT_EQ(toStdout.exitCode, 1);
    EXPECT_EQ(toStdout.err, "kovra: plain.kovra: the end of the frame at offset " +
                                std::to_string(frame.size() - KovraFrameEndSize) + ": " +
                                KovraFrameStatusText(StatusFrameContentChecksum) + " (status " +
                                std::to_string(StatusFrameContentChecksum) + ")\n");
    EXPECT_EQ(toStdout.out, damaged) << "every block, the damaged one included";

    RunResult named = run({"-d", "plain.kovra"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain.kovra"});
}

}  // namespace
