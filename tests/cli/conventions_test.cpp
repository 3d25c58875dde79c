// What users of gzip and zstd reach for: their long options, the names zcat
// and gunzip have (kovracat, unkovra), -r, -c with several files, and a
// default thread count that follows the processors the tool may run on.
#include <sched.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_tool.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class Conventions : public testing::Test {
protected:
    RunResult run(std::vector<std::string> args) { return runTool(dir.path(), std::move(args)); }
    RunResult runWith(ToolRun run) {
        run.folder = dir.path();
        return runTool(run);
    }
    void put(const std::string &name, const std::string &text) {
        fs::create_directories((dir / name).parent_path());
        putFile(dir / name, bytesOf(text));
    }
    std::string text(const std::string &name) {
        const auto bytes = fileBytes(dir / name);
        return {bytes.begin(), bytes.end()};
    }

    ScratchFolder dir;
};

// Each spelling chooses the mode it names; of -z and -d the last counts.
TEST_F(Conventions, LongOptionsOfGzipAndZstd) {
    put("a", "some text, some text, some text\n");
    ASSERT_EQ(run({"a"}).exitCode, 0);
    fs::rename(dir / "a", dir / "original");
    const struct {
        std::vector<std::string> args;
        bool decodes;
    } cases[] = {
        {{"--decompress"}, true}, {{"--uncompress"}, true}, {{"-d"}, true},  {{"-z", "-d"}, true},
        {{"--compress"}, false},  {{"-z"}, false},          {{"-d", "-z"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-c", "a.kovra"});
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(c.args) << result.err;
        EXPECT_EQ(result.outText() == text("original"), c.decodes) << testing::PrintToString(c.args);
    }
}

// kovracat is kovra -dc and unkovra kovra -d, as zcat and gunzip are gzip's.
TEST_F(Conventions, KovracatAndUnkovraDecode) {
    put("a", "hello, hello, hello\n");
    ASSERT_EQ(run({"--rm", "a"}).exitCode, 0);
    RunResult cat = runWith({.args = {"a.kovra"}, .programName = "kovracat"});
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.outText(), "hello, hello, hello\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.kovra"}) << "kovracat writes no file";
    RunResult decoded = runWith({.args = {"a.kovra"}, .programName = "unkovra"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(text("a"), "hello, hello, hello\n");
}

// Frames joined are one valid file: -c with several files writes them in
// the order given, as gzip -c a b does.
TEST_F(Conventions, SeveralFilesToStandardOutputJoinTheirFrames) {
    put("a", "first file\n");
    put("b", "second file\n");
    put("c", "");
    ToolRun joined{.args = {"-c", "-T", "3", "a", "b", "c", "a"}, .stdoutPath = dir / "all.kovra"};
    RunResult result = runWith(joined);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(run({"-dc", "all.kovra"}).outText(), "first file\nsecond file\nfirst file\n");
}

// -r takes the files in the folders given and below them: encoding leaves
// .kovra files alone, the other modes take only those.
TEST_F(Conventions, RecursiveTakesTheFilesBelowEachFolder) {
    put("top/a", "aaaa aaaa aaaa\n");
    put("top/sub/b", "bbbb bbbb bbbb\n");
    put("top/sub/old.kovra", "");
    fs::create_directory(dir / "top/empty");
    put("c", "cccc cccc\n");
    RunResult encoded = run({"-r", "--rm", "top", "c"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
    EXPECT_TRUE(fs::exists(dir / "top/a.kovra") && fs::exists(dir / "top/sub/b.kovra") && fs::exists(dir / "c.kovra"));
    EXPECT_FALSE(fs::exists(dir / "top/sub/old.kovra.kovra"));
    EXPECT_FALSE(fs::exists(dir / "top/a"));

    RunResult tested = run({"-t", "-r", "top"});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_THAT(tested.outText(), HasSubstr("top/a.kovra: OK"));
    EXPECT_THAT(tested.outText(), HasSubstr("top/sub/b.kovra: OK"));
    EXPECT_THAT(tested.outText(), HasSubstr("top/sub/old.kovra: OK, decodes to 0 bytes"));

    fs::remove(dir / "top/sub/old.kovra");
    RunResult decoded = run({"-dr", "--rm", "top"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(text("top/a"), "aaaa aaaa aaaa\n");
    EXPECT_EQ(text("top/sub/b"), "bbbb bbbb bbbb\n");
    EXPECT_FALSE(fs::exists(dir / "top/a.kovra"));

    // A folder with nothing to take is no error; without -r a folder is refused.
    EXPECT_EQ(run({"-dr", "top/empty"}).exitCode, 0);
    EXPECT_EQ(run({"top"}).err, "kovra: top: it is a folder, not a file\n");
}

// The default thread count is that of the processors the tool may run on,
// as taskset and a container's limit set them, not the machine's.
TEST_F(Conventions, DefaultThreadsFollowTheAllowedProcessors) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> two;
    for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            two.push_back(cpu);
    if (two.size() < 2)
        GTEST_SKIP() << "fewer than two processors to choose from";
    put("data", std::string(300000, 'd'));
    // -b measures frames on one thread and on the default count.
    RunResult bench = runWith({.args = {"-b", "--block-size", "64K", "data"}, .cpus = two});
    EXPECT_EQ(bench.exitCode, 0) << bench.err;
    EXPECT_THAT(bench.outText(), HasSubstr(" 2 threads:"));
    EXPECT_THAT(bench.outText(), testing::Not(testing::ContainsRegex(" ([3-9]|[0-9][0-9]+) threads:")));
}

}  // namespace
