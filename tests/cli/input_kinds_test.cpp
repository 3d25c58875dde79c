// What the tool reads from and writes to besides regular files: named pipes,
// pipes, terminals, devices, standard streams that are closed or left
// non-blocking. One rule holds for every mode, so the cases run as a table
// over the modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "kovra32.h"
#include "run_tool.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

Bytes textOf(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "entry " + std::to_string(i % 97) + " of the inventory, counted twice\n";
    text.resize(size);
    return bytesOf(text);
}

Bytes fileBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putFile(const fs::path &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes decodeBare(const Bytes &stream) {
    uint64_t size = 0;
    if (KovraDecodedSize(stream.data(), static_cast<uint32_t>(stream.size()), &size) != StatusOk)
        return {};
    Bytes out(size);
    uint32_t produced = static_cast<uint32_t>(size);
    if (KovraDecode(out.data(), &produced, stream.data(), static_cast<uint32_t>(stream.size())) != StatusOk)
        return {};
    return out;
}

// Writes `bytes` into a named pipe from another thread once a reader opens
// it, as `cat x > FIFO &` or a shell's process substitution would.
class PipeWriter {
public:
    PipeWriter(const fs::path &fifo, Bytes bytes)
        : thread_([fifo, bytes = std::move(bytes)] {
              // A reader that leaves early gives this thread EPIPE, not the
              // whole test program a SIGPIPE.
              sigset_t pipeSignal;
              sigemptyset(&pipeSignal);
              sigaddset(&pipeSignal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
              const int fd = ::open(fifo.c_str(), O_WRONLY);
              if (fd < 0)
                  return;
              for (size_t done = 0; done < bytes.size();) {
                  const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
                  if (put <= 0)
                      break;
                  done += static_cast<size_t>(put);
              }
              ::close(fd);
          }) {}
    ~PipeWriter() { thread_.join(); }

private:
    std::thread thread_;
};

// A pseudo-terminal on which a line was typed and then the end-of-file key.
class TypedTerminal {
public:
    explicit TypedTerminal(const std::string &line) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            master_ = slave_ = -1;
            return;
        }
        const std::string typed = line + "\n\x04";
        if (::write(master_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "could not type on the terminal";
    }
    ~TypedTerminal() {
        if (master_ >= 0) {
            ::close(master_);
            ::close(slave_);
        }
    }
    bool ok() const { return master_ >= 0; }
    std::string name() const { return ::ttyname(slave_); }

private:
    int master_ = -1, slave_ = -1;
};

class InputKinds : public testing::Test {
protected:
    ScratchFolder dir;
    RunResult run(ToolRun how) {
        how.folder = dir.path();
        return runTool(how);
    }
    RunResult run(std::vector<std::string> args) { return run(ToolRun{.args = std::move(args)}); }
    // What the tool decodes `encoded` to, whatever its kind.
    Bytes decodedByTool(const Bytes &encoded) {
        putFile(dir / "check", encoded);
        const RunResult result = run({"-dc", "check"});
        fs::remove(dir / "check");
        return result.exitCode == 0 ? result.out : Bytes{};
    }
};

// Every mode, reading its input from a named pipe (as FIFO or as the shell's
// <(...)) and from a pipe on standard input: read as a stream, with the same
// result as from the file.
TEST_F(InputKinds, PipesAreReadAsStreamsByEveryMode) {
    const Bytes data = textOf(300000);
    putFile(dir / "data", data);
    const Bytes frame = run({"--frame", "-c", "data"}).out;
    const Bytes bare = run({"--bare", "-c", "data"}).out;
    ASSERT_FALSE(bare.empty());
    ASSERT_EQ(decodeBare(bare), data);

    struct Case {
        std::vector<std::string> args;  // the input's name is appended
        Bytes fed;
        std::function<void(const RunResult &)> check;
    } cases[] = {
        {{"--bare", "-c"}, data, [&](const RunResult &r) { EXPECT_EQ(r.out, bare); }},
        {{"--frame", "-c"}, data, [&](const RunResult &r) { EXPECT_EQ(decodedByTool(r.out), data); }},
        {{"-dc"}, bare, [&](const RunResult &r) { EXPECT_EQ(r.out, data); }},
        {{"-dc"}, frame, [&](const RunResult &r) { EXPECT_EQ(r.out, data); }},
        {{"-t"}, bare, [&](const RunResult &r) { EXPECT_THAT(r.outText(), testing::HasSubstr("OK, decodes to 300000")); }},
        {{"-t"}, frame, [&](const RunResult &r) { EXPECT_THAT(r.outText(), testing::HasSubstr("OK, decodes to 300000")); }},
        {{"-l"}, bare,
         [&](const RunResult &r) { EXPECT_THAT(r.outText(), testing::HasSubstr(std::to_string(bare.size()))); }},
        {{"-l"}, frame,
         [&](const RunResult &r) { EXPECT_THAT(r.outText(), testing::HasSubstr(std::to_string(frame.size()))); }},
    };
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto &c : cases) {
        const std::string what = testing::PrintToString(c.args) + (c.fed == bare ? " bare" : "");
        for (const bool named : {true, false}) {
            RunResult result;
            {
                PipeWriter writer(dir / "fifo", c.fed);
                ToolRun how{.args = c.args};
                if (named)
                    how.args.push_back("fifo");
                else
                    how.stdinPath = dir / "fifo";
                result = run(how);
            }
            EXPECT_EQ(result.exitCode, 0) << what << (named ? " named" : " on stdin") << ": " << result.err;
            c.check(result);
        }
    }
    // A named pipe gives no name to derive an output's from.
    {
        PipeWriter writer(dir / "fifo", data);
        RunResult named = run({"fifo"});
        EXPECT_EQ(named.exitCode, 1);
        EXPECT_EQ(named.err, "kovra: fifo: it is not a regular file; use -c or -o to name the output\n");
        // Unblocks the writer if it still waits for a reader.
        ::close(::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    }
}

// A terminal, named or on standard input, gives typed data to encode and
// never encoded data: the same rule for every mode.
TEST_F(InputKinds, TerminalsAreReadOnlyForEncoding) {
    struct Case {
        std::vector<std::string> args;
        bool reads;
    } cases[] = {{{"--bare", "-c"}, true},  {{"--frame", "-c"}, true}, {{"-dc"}, false},
                 {{"-t"}, false}, {{"-l"}, false}};
    for (const auto &c : cases) {
        for (const bool named : {true, false}) {
            TypedTerminal terminal("typed at the keyboard");
            if (!terminal.ok())
                GTEST_SKIP() << "no pseudo-terminal available";
            ToolRun how{.args = c.args, .stdoutPath = dir / "out"};
            if (named)
                how.args.push_back(terminal.name());
            else
                how.stdinPath = terminal.name();
            fs::remove(dir / "out");
            const RunResult result = run(how);
            const std::string what = testing::PrintToString(c.args) + (named ? " named" : " on stdin");
            if (c.reads) {
                EXPECT_EQ(result.exitCode, 0) << what << ": " << result.err;
                EXPECT_EQ(decodedByTool(fileBytes(dir / "out")), bytesOf("typed at the keyboard\n")) << what;
            } else {
                EXPECT_EQ(result.exitCode, 1) << what;
                const std::string name = named ? terminal.name() : "stdin";
                EXPECT_EQ(result.err, "kovra: " + name + ": encoded data is not read from a terminal\n") << what;
            }
        }
    }
}

// A descriptor that another program left non-blocking is waited on, as
// gzip and xz wait, instead of failing with "resource temporarily
// unavailable" part way through.
TEST_F(InputKinds, WaitsForANonBlockingStandardInput) {
    const Bytes data = textOf(200000);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--bare", "-c"}, {"--frame", "-c"}}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        const int pid = startTool({.args = args, .folder = dir.path(), .stdinFd = fds[0]});
        ::close(fds[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the tool finds nothing to read yet
        for (size_t done = 0; done < data.size();) {
            const ssize_t put = ::write(fds[1], data.data() + done, std::min<size_t>(data.size() - done, 4096));
            ASSERT_GT(put, 0);
            done += static_cast<size_t>(put);
        }
        ::close(fds[1]);
        const RunResult result = waitTool(pid);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(decodedByTool(result.out), data) << testing::PrintToString(args);
    }
}

// Standard output or input closed by the caller (>&-, <&-): the tool puts
// /dev/null there so that no file it opens takes their place, but it never
// takes that /dev/null for the user's output or input.
TEST_F(InputKinds, ClosedStandardStreamsAreRefusedWhereUsed) {
    putFile(dir / "a", textOf(1000));
    ASSERT_EQ(run({"-k", "a"}).exitCode, 0);
    struct Case {
        ToolRun how;
        std::string err;
    } cases[] = {
        {{.args = {"--bare", "-c", "a"}, .closeStdout = true}, "kovra: a: standard output is closed\n"},
        {{.args = {"-dc", "a.kovra"}, .closeStdout = true}, "kovra: a.kovra: standard output is closed\n"},
        {{.args = {"--frame", "-c", "a"}, .closeStdout = true}, "kovra: a: standard output is closed\n"},
        {{.args = {"-l", "a.kovra"}, .closeStdout = true}, "kovra: a.kovra: standard output is closed\n"},
        {{.args = {"-c"}, .closeStdin = true}, "kovra: stdin: standard input is closed\n"},
        {{.args = {"-t"}, .closeStdin = true}, "kovra: stdin: standard input is closed\n"},
    };
    for (auto &c : cases) {
        const RunResult result = run(c.how);
        EXPECT_EQ(result.exitCode, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
    }
    // Descriptors the tool does not use may be closed: an output file is
    // written and nothing else happens.
    const RunResult quiet = run({.args = {"-f", "-k", "a"}, .closeStdin = true, .closeStdout = true});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
}

// Writing to /dev/null or another character device needs no temporary file
// and no -f; encoded data still never goes to a terminal.
TEST_F(InputKinds, DevicesAreWrittenInPlace) {
    const Bytes data = textOf(100000);
    putFile(dir / "a", data);
    ASSERT_EQ(run({"-k", "a"}).exitCode, 0);
    ASSERT_EQ(run({"-k", "--frame", "-o", "a.frame", "a"}).exitCode, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", "a.kovra", "-o", "/dev/null"},
          {"-d", "-f", "a.frame", "-o", "/dev/null"},
          {"-k", "a", "-o", "/dev/null"},
          {"--frame", "-k", "a", "-o", "/dev/null"}}) {
        const RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(args) << ": " << result.err;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "a.frame", "a.kovra"}));

    // A full device reports its failure by name.
    const RunResult full = run({"-d", "a.kovra", "-o", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "kovra: /dev/full: no space left on device\n");

    // --rm keeps an input whose output went to a device.
    const RunResult kept = run({"--rm", "-d", "a.kovra", "-o", "/dev/null"});
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_EQ(kept.err, "kovra: a.kovra: the output is a device, so the input is kept\n");
    EXPECT_TRUE(fs::exists(dir / "a.kovra"));

    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal available";
    const std::string terminal = ::ttyname(slave);
    const RunResult encoded = run({"-k", "a", "-o", terminal});
    EXPECT_EQ(encoded.exitCode, 1);
    EXPECT_EQ(encoded.err, "kovra: " + terminal + ": encoded data is not written to a terminal\n");
    putFile(dir / "short", bytesOf("hello"));
    ASSERT_EQ(run({"short"}).exitCode, 0);
    const RunResult decoded = run({"-d", "short.kovra", "-o", terminal});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(shown, "hello");
    ::close(master);
    ::close(slave);
}

// An input named twice with --rm: the first task removes it. The second
// either could not open it any more or had read it already, and then says
// so: never that the file changed or was kept.
TEST_F(InputKinds, RemovingAnInputNamedTwiceSaysWhatHappened) {
    const Bytes data = textOf(4 << 20);
    putFile(dir / "t", data);
    const RunResult result = run({"-f", "--rm", "-T", "2", "t", "t"});
    EXPECT_FALSE(fs::exists(dir / "t"));
    EXPECT_EQ(decodedByTool(fileBytes(dir / "t.kovra")), data);
    const std::string already =
        "kovra: t: the output is complete; the input was already removed by its earlier task (it was named more "
        "than once)\n";
    if (result.exitCode == 0)
        EXPECT_EQ(result.err, already);
    else
        EXPECT_EQ(result.err, "kovra: t: no such file or directory\n");
}

}  // namespace
