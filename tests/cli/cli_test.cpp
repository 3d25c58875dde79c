// The kovra program end to end: it is run on real files in a scratch folder,
// and every case checks the exit status, the message and what is left on disk.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "kovra32.h"
#include "run_tool.h"
#include "scratch_folder.h"
#include "stream_builder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

const fs::path kCorpus = KOVRA_CORPUS_DIR;

// A missing corpus folder gives an empty list instead of an exception, so the caller can skip its
// test. Sorting is needed because a directory is listed in no set order.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(kCorpus, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The seven-byte run streams in the tests below hold one literal and one such match, so they
// decode to 1 + 65807 = 65808 bytes.
constexpr uint64_t kLongestMatch = 65807;

// A stream of matches of the greatest length, offset 1, each 4.5 bytes long:
// it decodes to 1 + matches x 65807 bytes.
std::vector<uint8_t> decodeBomb(uint32_t matches) {
    // The size is worked out in 64 bits: 70000 matches give 4606490001 bytes, more than 32 bits
    // can hold.
    return kovra::test::runOfByteStream('x', 1 + uint64_t(matches) * kLongestMatch);
}

// Asks the library rather than the tool, to check a built stream on its own. A failed call is
// recorded by EXPECT_EQ and the function still returns, with whatever size holds.
uint64_t decodedSizeOf(const std::vector<uint8_t> &stream) {
    uint64_t size = 0;
    EXPECT_EQ(KovraDecodedSize(stream.data(), static_cast<uint32_t>(stream.size()), &size), StatusOk);
    return size;
}

// Highly repetitive text whose line numbers run from 0 to 96 and start over, so it encodes to a
// small part of its size.
std::vector<uint8_t> sampleText(size_t repeats) {
    std::string text;
    for (size_t i = 0; i < repeats; ++i)
        text += "line " + std::to_string(i % 97) + ": the quick brown fox jumps over the lazy dog\n";
    return bytesOf(text);
}

// For example, numbered("f", 3, ".kovra") gives "f3.kovra".
std::string numbered(const char *prefix, int i, const char *suffix = "") {
    std::ostringstream name;
    name << prefix << i << suffix;
    return name.str();
}

// Xorshift with a fixed seed: the same bytes on every run, with no repeats to speak of, so the
// encoded form stays large and coding takes a while. The seed must not be zero, as the state would
// then stay zero.
std::vector<uint8_t> noise(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 2463534242u;
    for (auto &byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return bytes;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
mode_t modeOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Tells what happens to the files of a folder, to time a signal or a change
// to a moment inside the tool's work rather than to a guess of a delay.
class FolderEvents {
public:
    // Create it before the tool starts: the kernel queues events from this point on, and earlier
    // ones are lost. The two kinds watched here are the only ones waitFor can see. If inotify is
    // not available, fd_ is negative and waitFor returns false at once.
    explicit FolderEvents(const fs::path &folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_NOWRITE);
    }
    ~FolderEvents() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Waits up to ten seconds for an event of `mask` on a name that `matches`.
    template <typename Matches>
    bool waitFor(uint32_t mask, Matches matches) {
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(struct inotify_event) char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            struct pollfd ready = {fd_, POLLIN, 0};
            // Waits in slices of 100 ms, so the deadline is looked at again even when nothing
            // happens.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            // One read can return several events of different lengths, since each is followed by
            // its name padded to len bytes. A failed read gives -1 and skips the loop.
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                // Events about the folder itself have no name, hence the test of len. Returning
                // here drops the later events of the same read, so two waits on one object may
                // miss something that came close behind the first match.
                if ((event->mask & mask) && event->len > 0 && matches(std::string(event->name)))
                    return true;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return false;
    }
    // The tool has read `name` to its end and closed it.
    bool waitForRead(const std::string &name) {
        // The event comes when a file opened without write access is closed, whoever had it open,
        // so the test itself must not read that file while waiting.
        return waitFor(IN_CLOSE_NOWRITE, [&](const std::string &seen) { return seen == name; });
    }
    // A hidden temporary for `target` was created.
    bool waitForTemporary(const std::string &target) {
        // For "big.kovra" this matches names that start with ".big.kovra.", whatever follows.
        return waitFor(IN_CREATE, [&](const std::string &seen) { return seen.starts_with("." + target + "."); });
    }

private:
    int fd_;
};

class KovraTool : public testing::Test {
protected:
    // The tool runs inside the scratch folder, so tests pass bare names and the expected messages
    // contain no path.
    RunResult run(std::vector<std::string> args) { return runTool(dir.path(), std::move(args)); }
    RunResult runWith(ToolRun run) {
        // Replaces any folder set by the caller.
        run.folder = dir.path();
        return runTool(run);
    }
    fs::path put(const std::string &name, const std::vector<uint8_t> &data) {
        putFile(dir / name, data);
        return dir / name;
    }
    // Encodes `data` with the tool to one bare stream and returns it.
    std::vector<uint8_t> encoded(const std::vector<uint8_t> &data) {
        // Uses the fixed name "to-encode" and removes it again, so that later checks of the
        // folder's entries do not find it. The output goes to standard output for the same reason.
        put("to-encode", data);
        RunResult result = run({"--bare", "-c", "to-encode"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        fs::remove(dir / "to-encode");
        return result.out;
    }
    // What the tool decodes a file to (frames or a bare stream).
    std::vector<uint8_t> decodedByTool(const fs::path &file) {
        // Output goes to standard output, so the folder stays as it was and nothing has to be
        // overwritten.
        RunResult result = run({"-dc", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    ScratchFolder dir;
};

// ---- main paths ----------------------------------------------------------------

TEST_F(KovraTool, RoundTripsEveryCorpusFileWithSeveralThreads) {
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << kCorpus << " (set KOVRA_CORPUS_DIR)";
    std::vector<std::string> names, encodedNames;
    for (const auto &file : files) {
        fs::copy_file(file, dir / file.filename());
        names.push_back(file.filename().string());
        encodedNames.push_back(names.back() + ".kovra");
    }
    // The options go in front of the names once the list is complete; names.back() above relies on
    // names holding file names only.
    names.insert(names.begin(), {"-T", "3"});
    RunResult encode = run(names);
    ASSERT_EQ(encode.exitCode, 0) << encode.err;
    EXPECT_EQ(encode.err, "");

    // The copies of the originals are still there, as inputs are kept unless --rm is given, so
    // decoding onto them needs -f. The comparison below is with the corpus itself and not with the
    // copies.
    encodedNames.insert(encodedNames.begin(), {"-d", "-f", "-T", "2"});
    RunResult decode = run(encodedNames);
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    for (const auto &file : files) {
        const auto original = fileBytes(file);
        EXPECT_EQ(fileBytes(dir / file.filename()), original) << file;
        // Bounds the growth on data that does not compress: a file of 800 bytes must stay below
        // 800 + 100 + 34 = 934.
        EXPECT_LT(fs::file_size(dir / (file.filename().string() + ".kovra")),
                  original.size() + original.size() / 8 + 34);
    }
}

// Corpus files are read-only: a read-only input still encodes, and its mode
// and time travel to the output and back.
TEST_F(KovraTool, EncodesAReadOnlyInputAndCarriesModeAndTime) {
    const fs::path source = put("notes.txt", sampleText(300));
    ::chmod(source.c_str(), 0440);
    // The access time is left alone and the modification time is set to a fixed past second, which
    // a newly written file could not have by chance.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    ASSERT_EQ(run({"notes.txt"}).exitCode, 0);
    ASSERT_EQ(run({"-d", "notes.txt.kovra", "-o", "back.txt"}).exitCode, 0);
    // The encoded file is checked as well as the decoded one, because the second step can only
    // pass on what the first one kept.
    for (const char *name : {"notes.txt.kovra", "back.txt"}) {
        EXPECT_EQ(modeOf(dir / name), 0440u) << name;
        struct stat st {};
        ::stat((dir / name).c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << name;
    }
    EXPECT_EQ(fileBytes(dir / "back.txt"), fileBytes(source));
}

TEST_F(KovraTool, StandardInputToStandardOutput) {
    const auto data = sampleText(2000);
    put("plain", data);
    // With no arguments at all the tool encodes standard input to standard output.
    RunResult encode = runWith({.stdinPath = dir / "plain"});
    ASSERT_EQ(encode.exitCode, 0) << encode.err;
    EXPECT_LT(encode.out.size(), data.size() / 4);
    put("stream", encode.out);

    // Three ways to ask for the same thing: no name, "-" as the name, and "-" together with -c.
    for (const auto &args : {std::vector<std::string>{"-d"}, {"-d", "-"}, {"-dc", "-"}}) {
        RunResult decode = runWith({.args = args, .stdinPath = dir / "stream"});
        EXPECT_EQ(decode.exitCode, 0) << decode.err;
        EXPECT_EQ(decode.out, data);
    }
    // -c with files: decoded outputs follow each other in the order given.
    put("stream.kovra", encode.out);
    RunResult both = run({"-dc", "stream.kovra", "stream.kovra"});
    std::vector<uint8_t> twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(both.out, twice);
    // The runs that wrote to standard output must not have created a file on the side.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plain", "stream", "stream.kovra"}));
}

TEST_F(KovraTool, EmptyFilesEncodeAndDecodeToEmptyFiles) {
    put("empty", {});
    // As a bare stream, empty data is zero bytes long, and zero bytes must decode to an empty file
    // again.
    ASSERT_EQ(run({"--bare", "empty"}).exitCode, 0);
    EXPECT_EQ(fs::file_size(dir / "empty.kovra"), 0u);
    ASSERT_EQ(run({"-d", "empty.kovra", "-o", "again"}).exitCode, 0);
    EXPECT_EQ(fs::file_size(dir / "again"), 0u);
    RunResult test = run({"-t", "empty.kovra"});
    EXPECT_EQ(test.exitCode, 0);
    EXPECT_EQ(test.outText(), "empty.kovra: OK, decodes to 0 bytes\n");
    // Standard output gives no bytes here, so the exit status is what tells success from failure.
    RunResult piped = runWith({.args = {"--bare"}, .stdinPath = dir / "empty"});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.out.empty());
}

TEST_F(KovraTool, RefusesToOverwriteWithoutForce) {
    put("a", sampleText(10));
    put("b", sampleText(20));
    const auto old = bytesOf("keep me");
    put("a.kovra", old);

    // One refused file makes the exit status 1 but does not stop the files after it.
    RunResult refused = run({"a", "b"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kovra: a.kovra: already exists; use -f to overwrite\n");
    EXPECT_EQ(fileBytes(dir / "a.kovra"), old);
    EXPECT_TRUE(fs::exists(dir / "b.kovra")) << "the other file is still processed";

    for (const char *force : {"-f", "--force"}) {
        // Bare, because the result is compared with encoded(), which returns a bare stream.
        RunResult forced = run({force, "--bare", "a"});
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_EQ(fileBytes(dir / "a.kovra"), encoded(sampleText(10)));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "a.kovra", "b", "b.kovra"}));
}

TEST_F(KovraTool, RemovesTheInputOnlyAfterSuccess) {
    const auto data = sampleText(50);
    put("good", data);
    // Options that contradict each other are not an error here: -k after --rm keeps the input, and
    // --rm after -k in the next run removes it. That run needs -f because good.kovra exists by
    // then.
    ASSERT_EQ(run({"--rm", "-k", "good"}).exitCode, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"good", "good.kovra"})) << "the last of -k and --rm wins";
    ASSERT_EQ(run({"-f", "-k", "--rm", "good"}).exitCode, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"good.kovra"});

    // Two ways to fail follow: a stream that cannot be decoded, and an output name already in use.
    // In both the input must still be there afterwards, although --rm was given.
    put("broken.kovra", {0x78, 0xFF, 0x00, 0xFF, 0x6F});
    put("taken", bytesOf("x"));
    put("taken.kovra", bytesOf("already here"));
    RunResult failed = run({"--rm", "-d", "broken.kovra"});
    EXPECT_EQ(failed.exitCode, 1);
    RunResult exists = run({"--rm", "taken"});
    EXPECT_EQ(exists.exitCode, 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"broken.kovra", "good.kovra", "taken", "taken.kovra"}));

    // No -f is needed: "good" was removed by the earlier run, so its name is free.
    ASSERT_EQ(run({"--rm", "-d", "good.kovra"}).exitCode, 0);
    EXPECT_EQ(fileBytes(dir / "good"), data);
    EXPECT_FALSE(fs::exists(dir / "good.kovra"));
}

// Another program puts a new file under the input's name while the tool
// encodes the old one: the new file was never encoded and must survive.
TEST_F(KovraTool, RemoveKeepsAnInputReplacedWhileItWasCoded) {
    // Four MiB that hardly compress keep the encoder busy long enough for the rename below to land
    // while it works.
    const auto original = noise(4 << 20);
    const auto replacement = bytesOf("written while the old file was encoded");
    put("big", original);
    put("new", replacement);
    // Set up before the tool starts, or the read could be over before anyone watches.
    FolderEvents events(dir.path());
    // A bare stream: the input is read whole and closed, then encoded.
    const int pid = startTool({.args = {"--bare", "--rm", "big"}, .folder = dir.path()});
    EXPECT_TRUE(events.waitForRead("big"));
    // A rename swaps the name over in one step, so the tool sees either the old file or the new
    // one and no gap between them.
    fs::rename(dir / "new", dir / "big");  // while the old file is encoded
    RunResult result = waitTool(pid);

    // The output must hold the data that was read, not the replacement. The exit status is still
    // 1, because the removal that was asked for did not happen.
    EXPECT_EQ(decodedByTool("big.kovra"), original);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "kovra: big: the output is complete, but another file took the input's name while it was coded, so "
              "that file is kept\n");
    EXPECT_EQ(fileBytes(dir / "big"), replacement);
}

TEST_F(KovraTool, TestsStreamsWithoutWritingAnything) {
    put("good.kovra", encoded(sampleText(100)));
    put("cut.kovra", {0x78, 0xFF, 0x00, 0xFF, 0x6F});  // ends inside a 16-bit length item
    const auto before = dir.entries();

    RunResult good = run({"-t", "good.kovra"});
    EXPECT_EQ(good.exitCode, 0);
    // Its OK proves no content right: a bare stream has no checksum.
    EXPECT_EQ(good.outText(), "good.kovra: OK, decodes to " + std::to_string(sampleText(100).size()) +
                                  " bytes (a bare stream, which carries no checksum)\n");

    RunResult mixed = run({"--test", "cut.kovra", "good.kovra"});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.err,
              "kovra: cut.kovra: not a KOVRA frame, and not a valid bare stream: " +
                  std::string(KovraStatusText(StatusTruncatedLongLength)) + " (status 259)\n");
    EXPECT_THAT(mixed.outText(), StartsWith("good.kovra: OK"));

    RunResult quiet = run({"-tq", "good.kovra"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.outText(), "");
    EXPECT_EQ(dir.entries(), before);
}

TEST_F(KovraTool, ListsSizesAndRatios) {
    const auto text = sampleText(1000);
    const auto stream = encoded(text);
    put("text.kovra", stream);
    put("run.kovra", {0x78, 0xFF, 0x00, 0xFF, 0xEF, 0xFF, 0x0F});

    RunResult listed = run({"-l", "text.kovra", "run.kovra"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The header is taken as a line; the rows are then read as words, which works because the
    // names have no spaces.
    std::istringstream lines(listed.outText());
    std::string header, name, total;
    uint64_t encodedSize = 0, decodedSize = 0;
    double ratio = 0;
    std::getline(lines, header);
    EXPECT_THAT(header, testing::MatchesRegex(" *encoded +decoded +ratio +name"));
    lines >> encodedSize >> decodedSize >> ratio >> name;
    EXPECT_EQ(encodedSize, stream.size());
    EXPECT_EQ(decodedSize, text.size());
    // The ratio is decoded over encoded size. It is printed with limited digits, hence the
    // tolerance.
    EXPECT_NEAR(ratio, double(text.size()) / double(stream.size()), 0.001);
    EXPECT_EQ(name, "text.kovra");
    lines >> encodedSize >> decodedSize >> ratio >> name;
    EXPECT_EQ(encodedSize, 7u);
    EXPECT_EQ(decodedSize, 65808u);
    // The last row sums both files: 7 bytes more than the text's stream on one side and 65808 more
    // than the text on the other.
    lines >> encodedSize >> decodedSize >> ratio >> total;
    EXPECT_EQ(encodedSize, stream.size() + 7);
    EXPECT_EQ(decodedSize, text.size() + 65808);
    EXPECT_EQ(total, "(total)");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"run.kovra", "text.kovra"}));
}

// -b measures each form the tool writes: the bare stream, and frames on one
// thread and on the threads asked; --bare keeps to the bare stream.
TEST_F(KovraTool, BenchReportsSpeedAndRatioOfEachForm) {
    put("text", sampleText(500));
    put("empty", {});
    // Speeds differ from run to run, so only their form is checked. The pattern must match the
    // whole output, so an extra or missing line fails the test.
    const std::string figures = ": [0-9]+ -> [0-9]+ bytes, ratio [0-9.]+, encode [0-9.]+ MB/s, decode [0-9.]+ MB/s\n";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"-b", "-T", "2", "text", "empty"},
         "text: bare stream" + figures + "text: frame, 4 MiB blocks, 1 thread" + figures +
             "text: frame, 4 MiB blocks, 2 threads" + figures + "empty: empty, nothing to measure\n"},
        {{"-b", "-T", "1", "--block-size", "64K", "text"},
         "text: bare stream" + figures + "text: frame, 64 KiB blocks, 1 thread" + figures},
        {{"-b", "--bare", "text"}, "text: bare stream" + figures},
    };
    // The first case has three measured lines for "text" and one note for the empty file. With one
    // thread the second frame line goes away, and with --bare both frame lines do.
    for (const auto &c : cases) {
        RunResult bench = run(c.args);
        EXPECT_EQ(bench.exitCode, 0) << bench.err;
        EXPECT_THAT(bench.outText(), testing::MatchesRegex(c.expected)) << testing::PrintToString(c.args);
    }
}

// Results of files worked on at once still come out in the order given.
TEST_F(KovraTool, KeepsMessagesAndReportsInFileOrderWithThreads) {
    std::vector<std::string> args = {"-t", "-T", "4"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = numbered("f", i, ".kovra");
        // Files 0, 3, 6 and 9 have 20000 lines and the others at most 21, so with four threads the
        // small ones can finish before a large one given earlier.
        put(name, encoded(sampleText(static_cast<size_t>(i % 3 == 0 ? 20000 : 10 + i))));
        args.push_back(name);
        // Names that do not exist follow files 1, 5 and 9, which mixes failures in among the
        // successes.
        if (i % 4 == 1)
            args.push_back(numbered("missing", i));
    }
    RunResult result = run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "kovra: missing1: no such file or directory\n"
              "kovra: missing5: no such file or directory\n"
              "kovra: missing9: no such file or directory\n");
    std::istringstream lines(result.outText());
    std::string line;
    // Standard output must hold the twelve reports in the order of the names, whichever finished
    // first.
    for (int i = 0; i < 12; ++i) {
        std::getline(lines, line);
        EXPECT_THAT(line, StartsWith(numbered("f", i, ".kovra: OK")));
    }
}

TEST_F(KovraTool, VerboseTellsWhatWasWritten) {
    put("a", sampleText(100));
    RunResult verbose = run({"-v", "a"});
    EXPECT_EQ(verbose.exitCode, 0);
    // The report goes to standard error, which leaves standard output free for data.
    EXPECT_THAT(verbose.err, testing::MatchesRegex("kovra: a: [0-9]+ -> [0-9]+ bytes .*, a.kovra\n"));
}

// Every level, bare and framed, decodes with plain -d; the levels differ in
// size, and the last level given counts.
TEST_F(KovraTool, EncoderLevelsForStreamsAndFrames) {
    const fs::path source = fs::path(kCorpus) / "alice29.txt";
    if (!fs::exists(source))
        GTEST_SKIP() << "no corpus at " << kCorpus << " (set KOVRA_CORPUS_DIR)";
    const std::vector<uint8_t> data = fileBytes(source);
    const std::string text(data.begin(), data.end());
    put("a", data);
    std::map<std::string, uintmax_t> sizes;
    const std::vector<std::vector<std::string>> runs = {
        {"-1"}, {"--fast"}, {"-5"}, {"-9"}, {"--best"}, {"-9", "-1"}, {"-3", "--bare"}, {"--best", "--bare"},
        {},     {"-3"},     {"--exact"}, {"--exact", "-2"}, {"-2"}};
    for (const auto &levelArgs : runs) {
        const std::string name = testing::PrintToString(levelArgs);
        std::vector<std::string> args = levelArgs;
        args.insert(args.end(), {"-f", "-o", "a.kovra", "a"});
        RunResult encode = run(args);
        ASSERT_EQ(encode.exitCode, 0) << name << encode.err;
        sizes[name] = fs::file_size(dir / "a.kovra");
        RunResult decode = run({"-d", "-c", "a.kovra"});
        ASSERT_EQ(decode.exitCode, 0) << name << decode.err;
        EXPECT_EQ(decode.outText(), text) << name;
    }
    const auto size = [&](std::vector<std::string> args) { return sizes.at(testing::PrintToString(args)); };
    EXPECT_EQ(size({"-1"}), size({"--fast"}));
    EXPECT_EQ(size({"-9"}), size({"--best"}));
    EXPECT_EQ(size({"-9", "-1"}), size({"-1"}));
    EXPECT_LT(size({"-5"}), size({"-1"}));
    EXPECT_LT(size({"-9"}), size({"-5"}));
    EXPECT_EQ(size({}), size({"-3"})) << "the default level";
    EXPECT_EQ(size({"--exact", "-2"}), size({"-2"}));
    EXPECT_NE(size({"--exact"}), size({"-3"}));
}

// ---- usage -------------------------------------------------------------------

TEST_F(KovraTool, UsageErrorsExitWithTwoAndTouchNothing) {
    put("a", sampleText(10));
    put("b", sampleText(10));
    const std::vector<std::vector<std::string>> misuses = {
        {"--no-such-option", "a"},
        {"-o", "out", "a", "b"},
        {"--bare", "-c", "a", "b"},
        {"-z", "-t", "a"},
        {"-t", "-l", "a"},
        {"-t", "-o", "out", "a"},
        {"-b", "-d", "a"},
        {"-T", "-1", "a"},
        {"--max-size", "lots", "a"},
        {"--max-size", "-1", "a"},
        {"--max-size", "-5", "a"},
        {"--max-size", "18446744073709551616", "a"},
        {"--max-size", "17179869184T", "a"},
        {"--max-size", "1.5G", "a"},
        {"--memory", "-1", "a"},
        {"-", "-"},
        {"-c", "-o", "out", "a"},
        {"-dc", "--rm", "a.kovra"},
        {"--rm", "-o", "-", "a"},
        {"-t", "--rm", "a"},
        {"-d", "-9", "a"},
        {"-l", "--fast", "a"},
        {"-d", "--exact", "a"},
        {"-12", "a"},
        {"-10", "a"},
        {"-19", "a"},
        {"-00", "a"},
        {"-0", "a"},
        {"--fast=3", "a"},
        {"--best=9", "a"},
        {"--exact=1", "a"},
        {"--max-size=", "a"},
        {"--memory=", "1G", "a"},
        {"--max-size", "", "a"},
        {"-o", "", "a"},
    };
    for (const auto &args : misuses) {
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
        EXPECT_THAT(result.err, StartsWith("kovra: "));
        EXPECT_THAT(result.err, HasSubstr("kovra --help"));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b"}));
    EXPECT_THAT(run({"--max-size", "-1", "a"}).err, StartsWith("kovra: --max-size: '-1' is not a size"));
    for (const char *level : {"-12", "--fast=2"})
        EXPECT_THAT(run({level, "a"}).err, StartsWith(std::string("kovra: ") + level +
                                                      ": the encoder levels are -1 (the fastest) to -9 (the smallest "
                                                      "output)"));
    EXPECT_THAT(run({"--max-size=", "1G", "a"}).err,
                StartsWith("kovra: --max-size=: the value after the = is missing"));

    RunResult help = run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.outText(), HasSubstr("--max-size"));
    EXPECT_THAT(help.outText(), HasSubstr("Examples:"));
    EXPECT_THAT(help.outText(), HasSubstr("at most --memory bytes"));
    EXPECT_THAT(help.outText(), testing::Not(HasSubstr("Excludes")));
    RunResult version = run({"-V"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.outText(), "kovra " KOVRA32_VERSION_STRING "\nkovra32 library " KOVRA32_VERSION_STRING "\n");
}

TEST_F(KovraTool, RefusesToEncodeANameThatAlreadyEndsInTheSuffix) {
    const auto stream = encoded(sampleText(20));
    put("z.kovra", stream);
    RunResult refused = run({"z.kovra"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kovra: z.kovra: the name already ends in .kovra; use -f to encode it again\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"z.kovra"});

    // With -f the suffix is added a second time, and decoding the result takes off one layer and
    // gives back the first stream.
    RunResult forced = run({"-f", "z.kovra"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(decodedByTool("z.kovra.kovra"), stream);
    // A name the user chose is taken as meant.
    EXPECT_EQ(run({"-o", "twice", "z.kovra"}).exitCode, 0);
}

// Files that do not know their size ahead and character devices are read to
// their end, as other tools read them.
TEST_F(KovraTool, EncodesFilesOfUnknownSizeAndDevices) {
    RunResult cpus = run({"-o", "cpuinfo.kovra", "/proc/cpuinfo"});
    EXPECT_EQ(cpus.exitCode, 0) << cpus.err;
    const auto decoded = decodedByTool("cpuinfo.kovra");
    EXPECT_THAT(std::string(decoded.begin(), decoded.end()), HasSubstr("processor"));
    // /sys says 4096 bytes for files of a few.
    const fs::path online = "/sys/devices/system/cpu/online";
    if (fs::exists(online)) {
        ASSERT_EQ(fs::file_size(online), 4096u);
        for (const char *form : {"--frame", "--bare"}) {
            RunResult encoded = run({form, "-f", "-o", "online.kovra", online.string()});
            EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
            EXPECT_EQ(decodedByTool("online.kovra"), fileBytes(online)) << form;
        }
    }

    RunResult null = runWith({.args = {"-c", "/dev/null"}, .stdoutPath = "/dev/null"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
    EXPECT_EQ(null.err, "");
}

TEST_F(KovraTool, DecodingNeedsTheSuffixOrAnOutputName) {
    put("stream", encoded(bytesOf("abcabcabcabc")));
    // This name is nothing but the suffix; taking it off would leave no name for the output, so it
    // is refused like a name without the suffix.
    put(".kovra", encoded(bytesOf("abc")));
    for (const char *name : {"stream", ".kovra"}) {
        RunResult refused = run({"-d", name});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err,
                  "kovra: " + std::string(name) + ": the name does not end in .kovra; use -o to name the output\n");
    }
    // The same stream decodes once an output name is given, so it was the name that was refused
    // and not the content.
    ASSERT_EQ(run({"-d", "stream", "-o", "plain"}).exitCode, 0);
    EXPECT_EQ(fileBytes(dir / "plain"), bytesOf("abcabcabcabc"));
}

// A name with a newline would split its message in two: names with control
// characters or bytes that are no character are quoted as the GNU tools quote
// them in a UTF-8 locale, others shown as they are.
TEST_F(KovraTool, QuotesNamesWithControlCharactersInMessages) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"a\nb", "'a'$'\\n''b'"},
        {"it's\t", "'it'\\''s'$'\\t'"},
        {"\x01\x7f x", "$'\\001\\177'' x'"},
        {"plain name's", "plain name's"},
        // Bytes that are no UTF-8 character, and the C1 controls, are
        // escaped too; other characters are shown.
        {"bad\xff", "'bad'$'\\377'"},
        {"cut\xc3", "'cut'$'\\303'"},
        {"\xc2\x85x", "$'\\302\\205''x'"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        put(c.name, bytesOf("hello"));
        RunResult encoded = run({"-v", c.name});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
        EXPECT_THAT(encoded.err, StartsWith("kovra: " + c.shown + ": 5 -> ")) << c.shown;
        EXPECT_THAT(run({"-t", c.name + ".kovra"}).outText(), StartsWith(c.shown.substr(0, c.shown.size() - 1)))
            << c.shown;
        EXPECT_EQ(run({"-d", c.name}).err,
                  "kovra: " + c.shown + ": the name does not end in .kovra; use -o to name the output\n");
    }
}

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Data of another format reaches the bare decoder, which refuses it: the
// message says what the data is not, and names the common formats by their
// magic numbers. Nothing of it is decoded to standard output.
TEST_F(KovraTool, SaysWhatDataThatIsNotKovraIs) {
    const struct {
        const char *file, *head, *is;
    } cases[] = {
        {"x.gz", "1f8b08082404396b0003742e74787400cb48cdc9c95728cf", "this is a gzip file, "},
        {"x.xz", "fd377a585a000004e6d6b4460200210116000000742fe5a3", "this is an xz file, "},
        {"x.zst", "28b52ffd24189d00006868656c6c6f20776f726c64200a01", "this is a zstd file, "},
        {"x.bz2", "425a683931415926535902c384c8000004d1800010400006", "this is a bzip2 file, "},
        {"x.lz4", "04224d18644070b90c0000806865206c6c6f20776f726c64", "this is an lz4 file, "},
        {"x.zip", "504b0304140000000800ac70225e790d3683110000001800", "this is a zip file, "},
        {"x.txt", "68656c6c6f20776f726c642068656c6c6f20776f726c640a", "this looks like text, "},
    };
    for (const auto &c : cases) {
        put(c.file, fromHex(c.head));
        for (const char *mode : {"-dc", "-t", "-l"}) {
            RunResult result = run({mode, c.file});
            EXPECT_EQ(result.exitCode, 1) << c.file << " " << mode;
            EXPECT_THAT(result.err, StartsWith(std::string("kovra: ") + c.file + ": " + c.is +
                                               "not a KOVRA frame, and not a valid bare stream: "))
                << mode;
            EXPECT_THAT(result.err, testing::EndsWith(")\n")) << "the codec's status";
            if (std::string(mode) == "-dc")
                EXPECT_TRUE(result.out.empty()) << c.file;
        }
    }
    // Read as a bare stream on request, it is still no valid one.
    EXPECT_THAT(run({"-t", "--bare", "x.gz"}).err,
                StartsWith("kovra: x.gz: this is a gzip file, not a valid bare stream: "));
}

// ---- terminals -----------------------------------------------------------------

class Terminal {
public:
    Terminal() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            master_ = slave_ = -1;
    }
    ~Terminal() {
        if (master_ >= 0) {
            ::close(master_);
            ::close(slave_);
        }
    }
    bool ok() const { return master_ >= 0; }
    void setWidth(unsigned short columns) const {
        struct winsize size = {.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    int slave() const { return slave_; }
    std::string name() const { return ::ttyname(slave_); }
    // What the program wrote to the terminal so far.
    std::string drain() const {
        std::string text;
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(master_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        return text;
    }

private:
    int master_ = -1, slave_ = -1;
};

TEST_F(KovraTool, NeverWritesEncodedDataToATerminal) {
    Terminal terminal;
    if (!terminal.ok())
        GTEST_SKIP() << "no pseudo-terminal available";
    put("a", bytesOf("hello hello hello hello"));
    put("a.kovra", encoded(bytesOf("hello hello hello hello")));

    RunResult refused = runWith({.args = {"-c", "a"}, .stdoutFd = terminal.slave()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kovra: a: encoded data is not written to a terminal; use -o or redirect the output\n");
    RunResult piped = runWith({.stdinPath = dir / "a", .stdoutFd = terminal.slave()});
    EXPECT_EQ(piped.exitCode, 1);
    // Checked after both refused runs, with and without a file name: not one byte may have reached
    // the terminal.
    EXPECT_EQ(terminal.drain(), "");

    // Without the refusal the tool would sit waiting for someone to type a stream.
    RunResult typed = runWith({.args = {"-d"}, .stdinPath = terminal.name()});
    EXPECT_EQ(typed.exitCode, 1);
    EXPECT_EQ(typed.err, "kovra: stdin: encoded data is not read from a terminal\n");

    RunResult decoded = runWith({.args = {"-dc", "a.kovra"}, .stdoutFd = terminal.slave()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // Decoded data may go to a terminal. The sample has no newline, which the terminal would turn
    // into a carriage return and a newline and so spoil the comparison.
    EXPECT_EQ(terminal.drain(), "hello hello hello hello");
}

// Long work on a terminal shows its progress on standard error, and clears
// the line when done; -q shows none. The input comes from a pipe that stays
// open for a while, so the work lasts past the quiet first second.
// Shown on a terminal, within its width, unless -q or --no-progress; with
// --progress also where standard error is not a terminal.
TEST_F(KovraTool, ShowsProgressOnATerminalUnlessQuiet) {
    Terminal terminal;
    if (!terminal.ok())
        GTEST_SKIP() << "no pseudo-terminal available";
    terminal.setWidth(20);
    const auto data = sampleText(20000);
    const struct {
        std::vector<std::string> args;
        bool toTerminal, shown;
    } cases[] = {
        {{}, true, true},
        {{"-q"}, true, false},
        {{"--no-progress"}, true, false},
        {{"--progress", "--no-progress"}, true, false},
        {{"--progress"}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);
        std::vector<std::string> args = {"-f", "-o", "out.kovra"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int pid = startTool({.args = args,
                                   .folder = dir.path(),
                                   .stdinPath = "/dev/fd/" + std::to_string(fds[0]),
                                   .stderrFd = c.toTerminal ? terminal.slave() : -1});
        ::close(fds[0]);
        // A tool that ended early gives EPIPE here, not SIGPIPE.
        const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
        const auto feed = [&](size_t from, size_t to) {
            for (size_t at = from; at < to;) {
                const ssize_t put = ::write(fds[1], data.data() + at, to - at);
                ASSERT_GT(put, 0);
                at += size_t(put);
            }
        };
        feed(0, data.size() / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        feed(data.size() / 2, data.size());
        ::close(fds[1]);
        ::signal(SIGPIPE, previousPipe);
        RunResult result = waitTool(pid);
        EXPECT_EQ(result.exitCode, 0);
        const std::string shown = c.toTerminal ? terminal.drain() : result.err;
        if (!c.shown) {
            EXPECT_EQ(shown, "");
        } else if (c.toTerminal) {
            // 19 characters at most in 20 columns: the rate and ratio go.
            EXPECT_THAT(shown, testing::MatchesRegex("(\rkovra: [0-9.]+ [KMG]?B\033\\[K)+\r\033\\[K"));
        } else {
            EXPECT_THAT(shown, testing::MatchesRegex("(\rkovra: [0-9.]+ [KMG]?B, [0-9.]+ [KMG]?B/s(, ratio [0-9.]+)?"
                                                     "\033\\[K)+\r\033\\[K"));
        }
        EXPECT_EQ(decodedByTool("out.kovra"), data);
    }
}

// ---- faults --------------------------------------------------------------------

TEST_F(KovraTool, RefusesAnOutputThatIsTheInput) {
    const auto data = sampleText(30);
    put("in", data);
    fs::create_symlink("in", dir / "symlink");
    fs::create_hard_link(dir / "in", dir / "hardlink");
    put("in.kovra", encoded(data));
    const auto stream = fileBytes(dir / "in.kovra");

    // The same file under four spellings. Comparing names would catch the first at best; the two
    // links need a comparison of the files themselves. The -f must not override the refusal.
    for (const char *out : {"in", "./in", "symlink", "hardlink"}) {
        RunResult result = run({"-f", "-o", out, "in"});
        EXPECT_EQ(result.exitCode, 1) << out;
        EXPECT_EQ(result.err, "kovra: in: the output " + std::string(out) + " is the input file itself\n");
    }
    RunResult decode = run({"-df", "-o", "in.kovra", "in.kovra"});
    EXPECT_EQ(decode.exitCode, 1);
    // Here the output is not named on the command line: the input file is reached through standard
    // output.
    RunResult appended = runWith({.args = {"-dc", "in.kovra"}, .stdoutPath = dir / "in.kovra"});
    EXPECT_EQ(appended.exitCode, 1);
    EXPECT_EQ(appended.err, "kovra: in.kovra: standard output is the input file itself\n");

    // The refusals must come before anything is opened for emptying, so both files still have
    // their full content.
    EXPECT_EQ(fileBytes(dir / "in"), data);
    EXPECT_EQ(fileBytes(dir / "in.kovra"), stream);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hardlink", "in", "in.kovra", "symlink"}));
}

TEST_F(KovraTool, ReportsInputsThatCannotBeRead) {
    fs::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"missing"}, "kovra: missing: no such file or directory\n"},
        {{"folder"}, "kovra: folder: it is a folder, not a file\n"},
        {{"-d", "folder"}, "kovra: folder: it is a folder, not a file\n"},
        {{"-t", "folder"}, "kovra: folder: it is a folder, not a file\n"},
        {{"/dev/null"}, "kovra: /dev/null: it is not a regular file; use -c or -o to name the output\n"},
    };
    for (const auto &c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
}

TEST_F(KovraTool, ReportsAnUnreadableInputWhenNotRoot) {
    // Mode 0 does not stop root, so the run would succeed and the test would fail for no fault of
    // the tool.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads files whatever their mode; "
                        "the folder-as-input case covers an input that cannot be read";
    put("secret", sampleText(5));
    ::chmod((dir / "secret").c_str(), 0);
    RunResult result = run({"secret"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kovra: secret: permission denied\n");
    EXPECT_FALSE(fs::exists(dir / "secret.kovra"));
}

TEST_F(KovraTool, ReportsAnOutputFolderThatCannotBeWritten) {
    put("a", sampleText(5));
    // A plain file used as if it were a folder: "plain/out" cannot exist, whoever runs the test.
    put("plain", {1});
    fs::create_directory(dir / "sub");
    RunResult result = run({"-o", "plain/out", "a"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kovra: plain/out: not a directory\n");
    // The output name is itself a folder. The tool must not write into it under a name of its own
    // choice, which the check of "sub" below confirms.
    RunResult folder = run({"-o", "sub", "a"});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.err, "kovra: sub: it is a folder\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "plain", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));

    if (::geteuid() == 0) {
        std::cout << "[ NOTE     ] running as root: the read-only folder case is skipped\n";
        // Returns instead of skipping, since the checks above have already run and count.
        return;
    }
    // Mode 0555 allows entering and listing the folder but not creating files in it.
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    RunResult locked = run({"-o", "locked/out", "a"});
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_EQ(locked.err, "kovra: locked/out: permission denied\n");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST_F(KovraTool, FullDiskLeavesNoPartialFile) {
    // Noise hardly shrinks, so the output is far larger than the limit of 4096 bytes below and the
    // write is sure to fail part way.
    const auto data = noise(100000);
    put("a", data);
    // Stands for an earlier result, which must survive a failed overwrite even with -f.
    put("a.kovra", bytesOf("previous"));
    put("a.kovra.kovra", encoded(data));

    // A file size limit fails the write part way, as a full disk does.
    RunResult limited = runWith({.args = {"-f", "a"}, .fileSizeLimit = 4096});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.err, "kovra: a.kovra: file too large\n");
    // The old content is intact, so the partial output did not go into the file itself.
    EXPECT_EQ(fileBytes(dir / "a.kovra"), bytesOf("previous"));

    // Writes to /dev/full fail with "no space left on device". The expected message takes the file
    // name from args[1], so the name must stay second in each list.
    for (const auto &args : {std::vector<std::string>{"-c", "a"}, {"-dc", "a.kovra.kovra"}, {"-l", "a.kovra.kovra"}}) {
        RunResult full = runWith({.args = args, .stdoutPath = "/dev/full"});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.err, "kovra: " + args[1] + ": cannot write to standard output: no space left on device\n");
    }
    // A device is written in place, and a full one says so.
    RunResult device = run({"-f", "-o", "/dev/full", "a"});
    EXPECT_EQ(device.exitCode, 1);
    EXPECT_EQ(device.err, "kovra: /dev/full: no space left on device\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "a.kovra", "a.kovra.kovra"}));
}

TEST_F(KovraTool, RefusesInputsTooLargeForTheCodecBeforeReading) {
    // Sparse: takes no disk, and reading it would take seconds.
    std::ofstream(dir / "huge").close();
    // 2 << 30 is 2147483648, one byte more than the limit of 2147483647 that the message names.
    fs::resize_file(dir / "huge", uint64_t{2} << 30);
    // Time stands in for what the test cannot see directly: a refusal by size is immediate, while
    // reading 2 GiB is not.
    const auto start = std::chrono::steady_clock::now();
    RunResult result = run({"--bare", "huge"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the file was read before being refused";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "kovra: huge: the file is 2147483648 bytes, more than the limit of 2147483647 bytes; "
              "leave out --bare for inputs of 2 GiB or more\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"huge"});
}

TEST_F(KovraTool, RefusesADecodeBombBeforeAllocating) {
    put("bomb.kovra", decodeBomb(40000));  // 180 KB claiming 2.6 GB
    put("huge.kovra", decodeBomb(70000));  // past what a 32-bit capacity can hold
    put("run.kovra", {0x78, 0xFF, 0x00, 0xFF, 0xEF, 0xFF, 0x0F});
    const uint64_t bombSize = 1 + 40000 * kLongestMatch, hugeSize = 1 + 70000 * kLongestMatch;
    ASSERT_EQ(decodedSizeOf(fileBytes(dir / "bomb.kovra")), bombSize);
    ASSERT_EQ(decodedSizeOf(fileBytes(dir / "huge.kovra")), hugeSize);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-d", "bomb.kovra"},
         "kovra: bomb.kovra: it would decode to " + std::to_string(bombSize) +
             " bytes, more than the limit of 2147483647 bytes\n"},
        // A limit above what a bare stream can hold is no use to one.
        {{"-t", "--max-size", "8GiB", "huge.kovra"},
         "kovra: huge.kovra: it would decode to " + std::to_string(hugeSize) +
             " bytes, more than the 4294967295 bytes a bare stream can decode to\n"},
        {{"-t", "--max-size", "4G", "huge.kovra"},
         "kovra: huge.kovra: it would decode to " + std::to_string(hugeSize) +
             " bytes, more than the limit of 4294967296 bytes\n"},
        {{"-d", "--max-size", "65807", "run.kovra"},
         "kovra: run.kovra: it would decode to 65808 bytes, more than the limit of 65807 bytes\n"},
    };
    // With a cap on memory, a refusal after trying to allocate would read
    // "not enough memory" instead (the address sanitizer needs more room).
    const rlim_t memoryCap = kUnderAddressSanitizer ? RLIM_INFINITY : rlim_t{1} << 30;
    for (const auto &c : cases) {
        RunResult result = runWith({.args = c.args, .addressSpaceLimit = memoryCap});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bomb.kovra", "huge.kovra", "run.kovra"}));

    RunResult listed = runWith({.args = {"-l", "bomb.kovra"}, .addressSpaceLimit = memoryCap});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_THAT(listed.outText(), HasSubstr(" " + std::to_string(bombSize) + " "));
    RunResult allowed = run({"-d", "--max-size", "64KiB", "-o", "x", "run.kovra"});
    EXPECT_EQ(allowed.exitCode, 1) << "64 KiB is 65536 bytes";
    EXPECT_EQ(run({"-d", "--max-size", "65808", "run.kovra"}).exitCode, 0);
    EXPECT_EQ(fileBytes(dir / "run"), std::vector<uint8_t>(65808, 'x'));
}

// -t and -l need the decoded size only, which the walk of the stream finds:
// nothing of that size is allocated, and a named file is walked in place.
TEST_F(KovraTool, TestAndListAllocateNothingOfTheDecodedSize) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings do not fit under a memory cap";
    put("bomb.kovra", decodeBomb(40000));  // decodes to 2.6 GB
    const rlim_t cap = rlim_t{128} << 20;
    RunResult tested = runWith({.args = {"-t", "--max-size", "4GiB", "bomb.kovra"}, .dataLimit = cap});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_EQ(tested.outText(), "bomb.kovra: OK, decodes to " + std::to_string(1 + 40000 * kLongestMatch) +
                                    " bytes (a bare stream, which carries no checksum)\n");

    // A stream larger than the cap: zero bytes are literals, so 160 MiB of
    // them (sparse, taking no disk) are a valid stream.
    std::ofstream(dir / "zeros.kovra").close();
    fs::resize_file(dir / "zeros.kovra", 160u << 20);
    for (const auto &args : {std::vector<std::string>{"-l", "zeros.kovra"}, {"-t", "zeros.kovra"}}) {
        RunResult walked = runWith({.args = args, .dataLimit = cap});
        EXPECT_EQ(walked.exitCode, 0) << walked.err;
    }
    // Decoding refuses the stream by its decoded size before reading it.
    RunResult decoded = runWith({.args = {"-d", "--max-size", "1M", "zeros.kovra"}, .dataLimit = cap});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_THAT(decoded.err, HasSubstr("more than the limit of 1048576 bytes"));
}

// Standard input redirected from a file larger than the limit is refused at
// once, not after reading two gigabytes.
TEST_F(KovraTool, RefusesARedirectedInputPastTheLimitBeforeReading) {
    std::ofstream(dir / "huge").close();
    // 3 << 30 is the 3221225472 in the message. The size is known because standard input is a
    // regular file here and not a pipe.
    fs::resize_file(dir / "huge", uint64_t{3} << 30);
    const auto start = std::chrono::steady_clock::now();
    RunResult result = runWith({.args = {"--bare"}, .stdinPath = dir / "huge"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the input was read first";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "kovra: stdin: the input is 3221225472 bytes, more than the limit of 2147483647 bytes; "
              "leave out --bare for inputs of 2 GiB or more\n");
}

// Decoded results wait for standard output in order; what they hold together
// is bounded in bytes, not by their number.
TEST_F(KovraTool, DecodingToStandardOutputKeepsMemoryBounded) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings do not fit under a memory cap";
    // 1 + 640 x 65807 is 42116481 bytes, slightly more than the 41943040 of --memory 40MiB. A
    // single result is therefore over the budget, and the run must still finish instead of waiting
    // for room that cannot come.
    const uint32_t matches = 640;  // each stream decodes to 40 MiB
    const uint64_t each = 1 + uint64_t{matches} * kLongestMatch;
    std::vector<std::string> args = {"-dc", "-T", "6", "--memory", "40MiB"};
    for (int i = 0; i < 6; ++i) {
        put(numbered("bomb", i, ".kovra"), decodeBomb(matches));
        args.push_back(numbered("bomb", i, ".kovra"));
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    uint64_t received = 0;
    bool allX = true;
    // The pipe has to be emptied while the tool runs. Once it is full the tool blocks, and waiting
    // for the tool first would hang both.
    std::thread reader([&] {
        std::vector<char> buffer(1 << 20);
        for (ssize_t got; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;) {
            received += static_cast<uint64_t>(got);
            // The content is checked as it passes, so the test does not have to hold the whole 240
            // MiB itself.
            allX = allX && std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 'x'; });
        }
    });
    // Six results at once would need 240 MiB.
    const int pid = startTool({.args = args, .folder = dir.path(), .stdoutFd = fds[1], .dataLimit = rlim_t{200} << 20});
    ::close(fds[1]);
    // The test's own write end is closed by now; while it stayed open, the reader would not see
    // the end of the data and join() would hang.
    RunResult result = waitTool(pid);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // 6 x 42116481 = 252698886 bytes: nothing lost and nothing sent twice.
    EXPECT_EQ(received, 6 * each);
    EXPECT_TRUE(allX);
}

// A bare stream from a pipe is read whole, up to the longest stream that can
// decode within --max-size: the buffer grows up to that limit and no further
// (left to double, it would take nearly twice the limit before the refusal).
TEST_F(KovraTool, ABareStreamFromAPipeHoldsNoMoreThanItsLimit) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings do not fit under a memory cap";
    // 64 MiB decoded: streams up to 72 MiB are read, just past a power of two.
    const uint64_t limit = (uint64_t{64} << 20) + (uint64_t{8} << 20) + 34;
    for (const char *mode : {"-dc", "-t"}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int pid = startTool({.args = {mode, "--max-size", "64M"},
                                   .folder = dir.path(),
                                   .stdinFd = fds[0],
                                   .stdoutPath = "/dev/null",
                                   .dataLimit = rlim_t{100} << 20});
        ::close(fds[0]);
        std::thread writer([&] {
            // Blocked here: the tool's early end gives EPIPE, not SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const std::vector<uint8_t> zeros(1 << 20, 0);
            for (int i = 0; i < 100; ++i)
                if (::write(fds[1], zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size()))
                    break;
            ::close(fds[1]);
        });
        RunResult result = waitTool(pid);
        writer.join();
        EXPECT_EQ(result.exitCode, 1) << mode;
        EXPECT_EQ(result.err, "kovra: stdin: the input is longer, more than the limit of " + std::to_string(limit) +
                                  " bytes\n")
            << mode;
    }
}

// Two bare streams read from pipes at once: each asks the memory gate for
// room as its buffer grows, so that only the one next in line (which never
// waits) may pass --memory, and the other waits instead of reading all of
// itself beside it. At worst 20 MiB and one stream of 32 MiB, with the
// threads' stacks; both whole at once would need 64 MiB beside those.
TEST_F(KovraTool, BareStreamsFromPipesReserveMemoryAsTheyGrow) {
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings do not fit under a memory cap";
    const size_t each = size_t{30} << 20;  // zero bytes: a valid bare stream
    for (const char *name : {"one.kovra", "two.kovra"})
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    std::vector<std::thread> writers;
    for (const char *name : {"one.kovra", "two.kovra"})
        writers.emplace_back([&, name] {
            sigset_t pipeSignal;  // an early end of the tool gives EPIPE, not SIGPIPE
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // Waits at most ten seconds for the tool to open the pipe.
            int fd = -1;
            for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
                fd = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, 0);
            const std::vector<uint8_t> zeros(1 << 20, 0);
            for (size_t sent = 0; fd >= 0 && sent < each; sent += zeros.size())
                if (::write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size()))
                    break;
            ::close(fd);
        });
    RunResult result = runWith({.args = {"-t", "-T", "2", "--memory", "20M", "one.kovra", "two.kovra"},
                                .dataLimit = rlim_t{75} << 20});
    for (auto &writer : writers)
        writer.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.outText(), HasSubstr("two.kovra: OK"));
}

// Whether the tool holds a descriptor of a file in `folder` other than
// `except`: its temporary output, named or not; waits up to ten seconds.
bool waitForOutputIn(int pid, const fs::path &folder, const std::string &except) {
    const fs::path canonical = fs::canonical(folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const fs::path file = fs::read_symlink(entry.path(), error);
            if (!error && file.parent_path() == canonical && file.filename() != except)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A signal that ends the tool while it writes an output leaves no temporary
// and the old output unchanged: every signal whose default action ends a
// program, and SIGKILL too, which no handler sees (the temporary has no name
// until it is complete). SIGPIPE counts: it comes when a reader of standard
// output goes away while another file is written.
TEST_F(KovraTool, SignalsLeaveNoTemporary) {
    const auto data = noise(1 << 20);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU,
                      SIGRTMIN + 3, SIGKILL}) {
        put("big.kovra", bytesOf("previous"));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Half a block arrives, then the input waits: the output is open.
        const int pid = startTool({.args = {"-f", "-o", "big.kovra"}, .folder = dir.path(), .stdinFd = fds[0]});
        ::close(fds[0]);
        const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_TRUE(waitForOutputIn(pid, dir.path(), "big.kovra")) << strsignal(signo);
        ::kill(pid, signo);
        RunResult result = waitTool(pid);
        ::close(fds[1]);
        ::signal(SIGPIPE, previousPipe);
        EXPECT_EQ(result.signal, signo) << result.err;
        EXPECT_EQ(fileBytes(dir / "big.kovra"), bytesOf("previous")) << strsignal(signo);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.kovra"}) << strsignal(signo);
    }
}

// `nohup kovra big &`, then the terminal closes: the tool goes on.
TEST_F(KovraTool, SignalsIgnoredAtStartStayIgnored) {
    const auto data = noise(4 << 20);
    put("big", data);
    FolderEvents events(dir.path());
    // A bare stream: the input is read and closed before the long encoding.
    const int pid =
        startTool({.args = {"--bare", "big"}, .folder = dir.path(), .ignoredSignals = {SIGHUP, SIGINT}});
    // From this point the input is in memory and the long encoding is under way, so both signals
    // meet the tool at work. If it had put its own handlers in place of the ignored state, they
    // would end it.
    EXPECT_TRUE(events.waitForRead("big"));
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGINT);
    RunResult result = waitTool(pid);
    // Zero means that no signal ended the run; the decoded output then shows that the work was
    // finished.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(decodedByTool("big.kovra"), data);
}

// With standard error closed, descriptor 2 is taken by /dev/null first, so an
// output file opened later cannot get it and receive messages about another
// file.
TEST_F(KovraTool, ClosedStandardErrorNeverReceivesOutputData) {
    // Large enough that the tool is still encoding when its descriptors are looked at below.
    const auto data = noise(4 << 20);
    put("big", data);
    FolderEvents events(dir.path());
    // A bare stream: the input is read and closed before the long encoding.
    const int pid =
        startTool({.args = {"--bare", "-T", "2", "big", "missing"}, .folder = dir.path(), .closeStderr = true});
    EXPECT_TRUE(events.waitForRead("big"));
    std::error_code error;
    // Has to be read while the tool runs: the entry under /proc goes away once the process has
    // been waited for.
    const fs::path standardError = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error);
    RunResult result = waitTool(pid);
    EXPECT_EQ(standardError, "/dev/null") << error.message();
    // The status comes from the missing file, whose message had nowhere to go. The output of the
    // other file must decode to its data, with no message text mixed in.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(decodedByTool("big.kovra"), data);
}

}  // namespace
