// The file layer: whole-file reads that notice a changing file, atomic writes
// that leave nothing behind on failure, and codec calls with exact buffers.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "kovra/files.h"
#include "kovra/grown_buffer.h"
#include "kovra/mapped_file.h"
#include "kovra/opened_input.h"
#include "kovra/temporary_file.h"
#include "kovra32.h"
#include "scratch_folder.h"

namespace {

using kovra::FileError;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Runs `body` and returns the FileError it throws; fails the test if none.
template <typename Body>
FileError errorFrom(Body body) {
    // Other exception types pass through to the test framework, which reports them as a failure of
    // the test.
    try {
        body();
    } catch (const FileError &error) {
        return error;
    }
    // A function that returns a value cannot use a fatal check, so this records the failure and
    // hands back a placeholder, whose cause then also fails the caller's comparison.
    ADD_FAILURE() << "no FileError was thrown";
    return FileError("nothing was thrown");
}

// Closes the descriptor when the test ends.
class OpenFile {
public:
    // A failed open leaves -1, which the destructor skips; calls on it then fail in the test that
    // uses it. The close-on-exec flag keeps the descriptor out of programs started by exec.
    explicit OpenFile(const fs::path &path, int flags = O_RDONLY) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// ---- reading ---------------------------------------------------------------

TEST(ReadWholeFile, ReadsAReadOnlyFileWhole) {
    ScratchFolder folder;
    // The zero byte, 0xFF and line feed would show a read that stops at a string's end or treats
    // the data as text.
    const std::vector<uint8_t> data = {'a', 0, 'b', 0xFF, '\n'};
    putFile(folder / "in", data);
    ::chmod((folder / "in").c_str(), 0444);
    EXPECT_EQ(kovra::readWholeFile(folder / "in"), data);
}

// Runs each refusal through the same two checks: the bare cause, and the full message that wraps
// it with the path. The path "missing" is deliberately not created.
TEST(ReadWholeFile, RefusesAFolderOrTooLarge) {
    ScratchFolder folder;
    fs::create_directory(folder / "sub");
    putFile(folder / "big", std::vector<uint8_t>(1001, 'x'));

    struct Case {
        fs::path path;
        uint64_t limit;
        const char *cause;
    } cases[] = {
        {folder / "missing", kovra::kMaxCodecInput, "no such file or directory"},
        {folder / "sub", kovra::kMaxCodecInput, "it is a folder, not a file"},
        {folder / "big", 1000, "the file is 1001 bytes, more than the limit of 1000 bytes"},
    };
    for (const auto &c : cases) {
        const FileError error = errorFrom([&] { kovra::readWholeFile(c.path, c.limit); });
        EXPECT_EQ(error.cause(), c.cause) << c.path;
        EXPECT_EQ(std::string(error.what()), "Cannot read " + c.path.string() + ": " + c.cause + ".");
    }
    // The limit is inclusive: 1001 bytes pass at a limit of 1001 and were refused at 1000.
    EXPECT_EQ(kovra::readWholeFile(folder / "big", 1001).size(), 1001u);
}

// Files of /proc report a size of 0 and still have contents; devices have no
// size at all. Both are read to their end, within the limit.
TEST(ReadWholeFile, ReadsFilesOfUnknownSizeToTheirEnd) {
    struct stat st {};
    // A size of 0 is what makes this file interesting: a reader that trusted it would return
    // nothing, so the test insists on it before reading.
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0) << "this test needs a file that reports a size of 0";
    const std::vector<uint8_t> status = kovra::readWholeFile("/proc/self/status");
    EXPECT_THAT(std::string(status.begin(), status.end()), HasSubstr("Name:"));

    EXPECT_TRUE(kovra::readWholeFile("/dev/null").empty());
    // This device has no end, so the limit alone stops the read. The message can give no size,
    // unlike the one for a regular file.
    EXPECT_EQ(errorFrom([] { kovra::readWholeFile("/dev/zero", 100000); }).cause(),
              "the input is longer, more than the limit of 100000 bytes");
}

// A named pipe is read as a stream: the open does not wait for a writer, the
// first read does, and the limit holds as for any input of unknown length.
TEST(ReadWholeFile, ReadsANamedPipeToItsEnd) {
    ScratchFolder folder;
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // More than the 64 KiB a Linux pipe holds by default, so the writer has to wait for the reader
    // and the data arrives in several reads.
    const std::vector<uint8_t> data(300000, 'p');
    // The two rounds sit on either side of the limit: exactly as long as the data, then one byte
    // short of it.
    for (const uint64_t limit : {uint64_t{300000}, uint64_t{299999}}) {
        // The writer thread starts further down, so an open that waited for a writer would hang
        // here.
        kovra::OpenedInput input(fifo);  // no writer yet
        EXPECT_EQ(input.kind(), kovra::InputKind::Pipe);
        EXPECT_FALSE(input.mappable());
        std::thread writer([&] {
            // Blocked here: a reader that stops early gives EPIPE, not SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // Leaves the reader without a writer for a while. A non-blocking read of a pipe with
            // no writer returns 0, which must not be taken for the end of the input.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            OpenFile fd(fifo, O_WRONLY);
            (void)kovra::writeFully(fd.get(), data);
        });
        if (limit == data.size())
            EXPECT_EQ(input.readAll(limit), data);
        else
            EXPECT_EQ(errorFrom([&] { input.readAll(limit); }).cause(),
                      "the input is longer, more than the limit of 299999 bytes");
        // Closing comes before the join: a writer still blocked on a full pipe gets EPIPE once the
        // last reader is gone, while a join first could wait for it without end.
        input.close();
        writer.join();
    }
}

// Grown in place: what it holds survives each growth, and every byte added
// is announced first, so a budget can refuse it before it is taken.
TEST(GrownBuffer, KeepsItsBytesAndAnnouncesEachGrowth) {
    // The callback plays a budget of 64 MiB. It throws before it adds, so a refused growth is not
    // counted and the total stays equal to what the buffer holds.
    uint64_t announced = 0;
    kovra::GrownBuffer buffer([&](uint64_t bytes) {
        if (announced + bytes > (uint64_t{64} << 20))
            throw std::bad_alloc();
        announced += bytes;
    });
    size_t filled = 0;
    // Tripling from 1000 gives ten sizes, the last 19,683,000 bytes, all within the budget. The
    // growth to 100 MiB after the loop must exceed it.
    for (size_t capacity = 1000; capacity <= (size_t{32} << 20); capacity *= 3) {
        uint8_t *base = buffer.grow(capacity);
        // Compared with the buffer's own capacity, not with the size asked for, so any rounding up
        // has to be announced as well.
        EXPECT_EQ(announced, buffer.capacity());
        for (size_t i = 0; i < filled; ++i)
            ASSERT_EQ(base[i], static_cast<uint8_t>(i * 13)) << "at " << i << " after growing to " << capacity;
        for (; filled < capacity; ++filled)
            base[filled] = static_cast<uint8_t>(filled * 13);
    }
    EXPECT_THROW(buffer.grow(size_t{100} << 20), std::bad_alloc) << "the budget refused it";
    // A refused growth must leave the old block in place and readable; the last byte written
    // stands for it.
    EXPECT_EQ(buffer.data()[filled - 1], static_cast<uint8_t>((filled - 1) * 13));
}

// The probe's bytes come first in every later read, whatever the reader.
TEST(OpenedInput, ProbedBytesAreReadAgainByEveryReader) {
    // Opens the same file afresh for three readers, since each one consumes its input: reading it
    // whole, reading in pieces, and mapping. A reader that forgot the 32 probed bytes would return
    // 99,968 instead of 100,000, and one that repeated them would return too many.
    ScratchFolder folder;
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    putFile(folder / "f", data);
    {
        kovra::OpenedInput input(folder / "f");
        EXPECT_EQ(input.kind(), kovra::InputKind::Regular);
        EXPECT_EQ(input.sizeLeft(), data.size());
        ASSERT_EQ(input.probe(32).size(), 32u);
        EXPECT_EQ(input.readAll(data.size()), data);
    }
    {
        kovra::OpenedInput input(folder / "f");
        input.probe(32);
        std::vector<uint8_t> streamed;
        uint8_t buffer[1000];
        // A read may return fewer bytes than the buffer holds, for instance just the probed ones;
        // 0 alone means the end.
        for (size_t got; (got = input.read(buffer)) > 0;)
            streamed.insert(streamed.end(), buffer, buffer + got);
        EXPECT_EQ(streamed, data);
    }
    {
        kovra::OpenedInput input(folder / "f");
        input.probe(32);
        const kovra::MappedFile mapped(input, data.size());
        mapped.read([&](std::span<const uint8_t> bytes) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin(), data.end()));
        });
    }
    // Standard input redirected from a file partly read already: every
    // reader starts where its descriptor stands, the mapping included.
    OpenFile fd(folder / "f");
    // 5000 is not a multiple of a 4096-byte page, and a mapping has to begin on a page boundary,
    // so the view must still skip the bytes before the starting position.
    ASSERT_EQ(::lseek(fd.get(), 5000, SEEK_SET), 5000);
    kovra::OpenedInput rest = kovra::OpenedInput::borrowed(fd.get(), "stdin");
    // Counted from the descriptor's position: 100,000 - 5000 = 95,000 bytes. The probe that
    // follows must not shift where the mapping begins.
    EXPECT_EQ(rest.sizeLeft(), data.size() - 5000);
    rest.probe(32);
    const kovra::MappedFile mapped(rest, data.size());
    mapped.read([&](std::span<const uint8_t> bytes) {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + 5000, data.end()));
    });
}

// Another process appends to the file for as long as it is read.
TEST(ReadWholeFile, RefusesAFileThatGrowsWhileRead) {
    ScratchFolder folder;
    const fs::path path = folder / "growing";
    // Large enough that a read takes a while, which gives the other process time to append in the
    // middle of it.
    putFile(path, std::vector<uint8_t>(8 << 20, 'g'));
    // The child makes plain system calls and leaves through _exit, so it neither runs the
    // remaining tests nor removes the scratch folder through a destructor.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        const char chunk[512] = {};
        // Bounded at 131,072 chunks of 512 bytes, 64 MiB in all, so the file stops growing even if
        // the parent does not end the child.
        for (int i = 0; fd >= 0 && i < (1 << 17) && ::write(fd, chunk, sizeof chunk) > 0; ++i) {
        }
        ::_exit(0);
    }
    std::string cause;
    // Whether an append falls within a read is a race, so an attempt that sees no growth is
    // repeated. The first error ends the loop, and the check at the end tells whether it was the
    // expected one.
    for (int attempt = 0; attempt < 50 && cause.empty(); ++attempt) {
        try {
            kovra::readWholeFile(path);
        } catch (const FileError &error) {
            cause = error.cause();
        }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(cause, "the file grew while it was read");
}

TEST(ReadWholeFile, RefusesAFileThatShrinksWhileRead) {
    ScratchFolder folder;
    putFile(folder / "f", std::vector<uint8_t>(10000, 'f'));
    // The size is taken at the open, so cutting the file between open and read gives the same
    // result each time, with no second process. The limit lies above both sizes and cannot be the
    // cause of the error.
    kovra::OpenedInput input(folder / "f");
    fs::resize_file(folder / "f", 5000);
    EXPECT_EQ(errorFrom([&] { input.readAll(100000); }).cause(), "the file shrank while it was read");
}

// A file of /sys says 4096 bytes and holds a few: it is read to its real end.
TEST(ReadWholeFile, ReadsAFileOfSysToItsRealEnd) {
    const char *path = "/sys/devices/system/cpu/online";
    struct stat st {};
    // Some systems lack this file or give its true size; the case under test is then absent, and
    // skipping is more honest than passing.
    if (::stat(path, &st) != 0 || st.st_size <= 64)
        GTEST_SKIP() << path << " is missing or does not report a page as its size";
    const std::vector<uint8_t> read = kovra::readWholeFile(path);
    // Ending before the reported size is normal here, whereas the same thing in the regular file
    // cut short above is an error.
    EXPECT_LT(read.size(), static_cast<size_t>(st.st_size));
    EXPECT_EQ(read, fileBytes(path));
    // The reported size does not tell where the contents end, so a mapping based on it could not
    // be relied on.
    EXPECT_FALSE(kovra::OpenedInput(path).mappable());
}

// The refusal comes at the first byte past the limit: what follows is left
// unread in the pipe.
TEST(ReadToEnd, ReadsAPipeAndStopsAtTheFirstByteOverTheLimit) {
    for (const auto &[size, limit] : {std::pair<size_t, uint64_t>{200000, 200000}, {300000, 200000}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Filled before the fork, so the child has nothing to allocate and goes straight to its
        // write.
        std::vector<uint8_t> data(size, 'q');
        pid_t writer = ::fork();
        // Each process closes the end it does not use. Were the parent to keep its copy of the
        // write end open, its read would never see the end of the input.
        if (writer == 0) {
            ::close(fds[0]);
            ssize_t ignored = ::write(fds[1], data.data(), data.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(fds[1]);
        if (size <= limit) {
            EXPECT_EQ(kovra::readToEnd(fds[0], "stdin", limit), data);
        } else {
            EXPECT_EQ(errorFrom([&] { kovra::readToEnd(fds[0], "stdin", limit); }).cause(),
                      "the input is longer, more than the limit of 200000 bytes");
            std::vector<uint8_t> rest(size);
            size_t left = 0;
            // Drains the pipe until the child has written everything and exited, counting what the
            // refused read left behind.
            for (ssize_t got; (got = ::read(fds[0], rest.data(), rest.size())) > 0;)
                left += static_cast<size_t>(got);
            // One byte past the limit was taken to prove the excess: 300,000 - 200,000 - 1 =
            // 99,999 bytes remain.
            EXPECT_EQ(left, size - limit - 1);
        }
        ::close(fds[0]);
        ::waitpid(writer, nullptr, 0);
    }
}

// Standard input redirected from a file tells its length: a file past the
// limit is refused before a byte is read, counting from where it stands.
TEST(ReadToEnd, RefusesARegularFilePastTheLimitWithoutReading) {
    ScratchFolder folder;
    putFile(folder / "in", std::vector<uint8_t>(1500, 'r'));
    OpenFile fd(folder / "in");
    EXPECT_EQ(errorFrom([&] { kovra::readToEnd(fd.get(), "stdin", 1000); }).cause(),
              "the input is 1500 bytes, more than the limit of 1000 bytes");
    // Seeking by 0 reports the position without moving it; still at 0, the refusal has consumed
    // nothing.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    ASSERT_EQ(::lseek(fd.get(), 600, SEEK_SET), 600);
    // From position 600 there are 1500 - 600 = 900 bytes left, which fit under the same limit.
    EXPECT_EQ(kovra::readToEnd(fd.get(), "stdin", 1000).size(), 900u);
}

// ---- writing ---------------------------------------------------------------

TEST(WriteFileAtomically, WritesANewFileWithTheUsualMode) {
    ScratchFolder folder;
    const std::vector<uint8_t> data(5000, 7);
    kovra::writeFileAtomically(folder / "out", data);
    EXPECT_EQ(fileBytes(folder / "out"), data);
    // The mask can be read through this call only by setting it, so it is set to 0 and put back at
    // once. With a mask of 022 the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // The temporary file must be gone too: the folder holds the result and nothing else.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});
}

TEST(WriteFileAtomically, CarriesModeAndModificationTime) {
    ScratchFolder folder;
    putFile(folder / "source", {1});
    ::chmod((folder / "source").c_str(), 0640);
    // The first entry is the access time, left alone; the second is the modification time. Its odd
    // nanoseconds would reveal a copy that keeps whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "source").c_str(), times, 0), 0);

    // The option takes a pointer to a path, so the path needs a variable that outlives the call.
    const fs::path source = folder / "source";
    kovra::writeFileAtomically(folder / "out", std::vector<uint8_t>{1, 2}, {.copyMetaFrom = &source});
    struct stat st {};
    ASSERT_EQ(::stat((folder / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST(WriteFileAtomically, ReplacesOnlyWhenAskedAndOnlyRegularFiles) {
    ScratchFolder folder;
    const std::vector<uint8_t> old = bytesOf("old contents");
    putFile(folder / "existing", old);
    fs::create_directory(folder / "sub");
    // Nobody reads this pipe, so code that opened it for writing in the ordinary way would hang
    // here; the target's type has to be found out without that.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::vector<uint8_t> fresh = bytesOf("new");

    EXPECT_EQ(errorFrom([&] { kovra::writeFileAtomically(folder / "existing", fresh, {.overwrite = false}); }).cause(),
              "the file already exists");
    EXPECT_EQ(fileBytes(folder / "existing"), old);

    for (const char *name : {"sub", "pipe"}) {
        // Even with overwrite: a rename would put a file in place of these.
        const FileError error = errorFrom([&] { kovra::writeFileAtomically(folder / name, fresh); });
        EXPECT_THAT(error.cause(), HasSubstr(name == std::string("sub") ? "folder" : "not a regular file"));
    }
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));

    // With no options given an existing regular file is replaced, so overwriting is the default
    // and keeping the file has to be asked for.
    kovra::writeFileAtomically(folder / "existing", fresh);
    EXPECT_EQ(fileBytes(folder / "existing"), fresh);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"existing", "pipe", "sub"}));
}

TEST(WriteFileAtomically, LeavesNothingWhenTheFolderCannotHoldTheFile) {
    ScratchFolder folder;
    putFile(folder / "plain", {1});
    // A regular file stands where the path needs a folder, so no temporary can be made next to the
    // target either.
    const FileError error =
        errorFrom([&] { kovra::writeFileAtomically(folder / "plain" / "out", std::vector<uint8_t>{1}); });
    EXPECT_EQ(error.cause(), "not a directory");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"plain"});
}

// A file size limit fails the write part way, as a full disk does.
TEST(WriteFileAtomically, LeavesTheOldFileAndNoTemporaryWhenAWriteFails) {
    ScratchFolder folder;
    const std::vector<uint8_t> old = bytesOf("previous");
    putFile(folder / "out", old);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal would end the process at the limit. Ignored, it lets the write fail
    // with an error code, which is the path under test.
    auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit alone; the hard one stays, so the old value can be restored without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The checks wait until the limit and the signal are restored, because both apply to the whole
    // process, including whatever the test framework writes.
    const FileError error =
        errorFrom([&] { kovra::writeFileAtomically(folder / "out", std::vector<uint8_t>(100000, 1)); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedSignal);

    EXPECT_EQ(error.cause(), "file too large");
    EXPECT_EQ(fileBytes(folder / "out"), old);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});
}

// Every named temporary open at once is removed, however many there are,
// whichever of the signals that end the program by default ends it.
TEST(TemporaryFile, AllAreRemovedWhenASignalEndsTheProgram) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                      SIGRTMIN + 2}) {
        ScratchFolder folder;
        fs::create_directory(folder / "work");
        // Kept outside the work folder, so it neither adds to the count nor spoils the check that
        // the folder is empty.
        const fs::path record = folder / "temporary-count";
        // The body runs in a child process. It asks for named temporaries, as unnamed ones would
        // leave no entries to count, and must die of the signal itself: a handler that cleaned up
        // and then called exit would not satisfy the check.
        EXPECT_EXIT(
            {
                kovra::removeTemporariesOnSignals();
                std::vector<std::unique_ptr<kovra::TemporaryFile>> temporaries;
                for (int i = 0; i < 300; ++i)
                    temporaries.push_back(std::make_unique<kovra::TemporaryFile>(
                        folder / "work" / "out", 0666, kovra::TemporaryNaming::Named));
                std::ofstream(record) << std::distance(fs::directory_iterator(folder / "work"), {});
                ::raise(signo);
                ::sleep(5);
            },
            testing::KilledBySignal(signo), "")
            << strsignal(signo);

        // Without this count an empty folder would prove nothing, since a child that failed to
        // make its files would leave one as well.
        int count = 0;
        std::ifstream(record) >> count;
        EXPECT_EQ(count, 300) << "the child made its temporaries";
        EXPECT_TRUE(fs::is_empty(folder / "work")) << strsignal(signo);
    }
}

// An unnamed temporary leaves nothing even when the program is killed, and
// gets its name only once closed, for the rename.
TEST(TemporaryFile, AnUnnamedOneLeavesNothingEvenAfterSigkill) {
    ScratchFolder folder;
    {
        kovra::TemporaryFile probe(folder / "probe");
        // An empty path means that the file has no name yet. Where the file system cannot provide
        // that, the rest of the test has no subject.
        if (!probe.path().empty())
            GTEST_SKIP() << "this file system gives no unnamed files";
        ASSERT_EQ(kovra::writeFully(probe.fd(), std::string_view("data")), 0);
        probe.close();
        // After the close there is exactly one entry, a hidden temporary name; the target name
        // appears with the publish below.
        EXPECT_THAT(folder.entries(), testing::ElementsAre(testing::StartsWith(".probe.")));
        probe.publish(false, false);
        EXPECT_EQ(fileBytes(folder / "probe"), bytesOf("data"));
    }
    // SIGKILL cannot be caught, so no handler has a chance to clean up, and the partial file has
    // to vanish by itself when its descriptor is closed.
    EXPECT_EXIT(
        {
            kovra::TemporaryFile temporary(folder / "out");
            (void)kovra::writeFully(temporary.fd(), std::string_view("partial"));
            ::raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"probe"});
}

// Under nohup, or from a shell that starts background jobs with SIGINT
// ignored, the signal must go on being ignored.
// A handler that another part of the program installed first (a profiler's
// SIGPROF) stays in place too.
void exitWithEight(int) { ::_exit(8); }

// Exit code 7 is reached only if raise returns, which shows that the signal was still ignored. Had
// a handler replaced that setting, the child would have ended before it.
TEST(TemporaryFile, SignalsIgnoredAtStartStayIgnored) {
    for (int signo : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGUSR1}) {
        EXPECT_EXIT(
            {
                ::signal(signo, SIG_IGN);
                kovra::removeTemporariesOnSignals();
                ::raise(signo);
                ::_exit(7);
            },
            testing::ExitedWithCode(7), "")
            << strsignal(signo);
    }
    // The earlier handler exits with 8, so the code tells which one ran: a replaced handler could
    // not produce it, and an ignored signal would give 7.
    EXPECT_EXIT(
        {
            ::signal(SIGPROF, exitWithEight);
            kovra::removeTemporariesOnSignals();
            ::raise(SIGPROF);
            ::_exit(7);
        },
        testing::ExitedWithCode(8), "");
}

// New files start from 0666 and lose the mask's bits: 0666 with 027 removed is 0640. A mode passed
// explicitly, here 0600, must not be widened.
TEST(TemporaryFile, NewFilesGetTheUmaskAndPrivateCopiesStayPrivate) {
    ScratchFolder folder;
    const mode_t saved = ::umask(027);
    kovra::writeFileAtomically(folder / "new", std::vector<uint8_t>{1});
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    kovra::TemporaryFile copy(folder / "copy", 0600);
    // Asked through the descriptor, since the temporary may have no name to look up.
    ASSERT_EQ(::fstat(copy.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Compares the device number behind the descriptor with that of /dev/null, so it does not matter
// how the descriptor was opened. A closed one fails fstat and gives false.
bool isDevNull(int fd) {
    struct stat null {};
    struct stat st {};
    return ::stat("/dev/null", &null) == 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    ScratchFolder folder;
    // Runs in a child, so the test program keeps its own descriptors. Standard error is closed
    // there, and the verdict travels in the exit code instead of a message. Descriptor 1 was open
    // on a file and must be left as it was.
    EXPECT_EXIT(
        {
            const int out = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT, 0600);
            ::dup2(out, 1);
            ::close(out);
            ::close(0);
            ::close(2);
            const bool opened = kovra::openMissingStandardDescriptors();
            ::_exit(opened && isDevNull(0) && isDevNull(2) && !isDevNull(1) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SameFile, FollowsLinksAndComparesIdentity) {
    ScratchFolder folder;
    putFile(folder / "a", {1});
    // The same contents as the first file, so a comparison by bytes would wrongly call the two the
    // same.
    putFile(folder / "b", {1});
    fs::create_symlink(folder / "a", folder / "symlink");
    fs::create_hard_link(folder / "a", folder / "hardlink");
    EXPECT_TRUE(kovra::sameFile(folder / "a", folder / "symlink"));
    EXPECT_TRUE(kovra::sameFile(folder / "a", folder / "hardlink"));
    EXPECT_TRUE(kovra::sameFile(folder / "a", folder.path() / "." / "a"));
    EXPECT_FALSE(kovra::sameFile(folder / "a", folder / "b"));
    // A path that does not exist gives false rather than an error.
    EXPECT_FALSE(kovra::sameFile(folder / "a", folder / "missing"));

    OpenFile a(folder / "a");
    EXPECT_TRUE(kovra::sameFile(a.get(), folder / "hardlink"));
    EXPECT_FALSE(kovra::sameFile(a.get(), folder / "b"));
    // Writing to one device name does not destroy what another name reads.
    OpenFile null("/dev/null");
    EXPECT_FALSE(kovra::sameFile("/dev/null", "/dev/null"));
    EXPECT_FALSE(kovra::sameFile(null.get(), "/dev/null"));
}

// The read records the file's identity, the change is made, and the removal then compares the two.
// Each round writes the file anew, because the one before may have removed or altered it.
TEST(RemoveIfUnchanged, RemovesOnlyTheFileThatWasRead) {
    ScratchFolder folder;
    const fs::path path = folder / "in";
    using kovra::Removal;
    struct Case {
        const char *change;
        Removal outcome;
    } cases[] = {{"none", Removal::Removed},
                 {"replaced", Removal::Replaced},
                 {"appended", Removal::Changed},
                 {"removed", Removal::Gone}};
    for (const auto &c : cases) {
        putFile(path, bytesOf("what was read"));
        kovra::FileIdentity read;
        kovra::readWholeFile(path, kovra::kMaxCodecInput, &read);
        const std::string change = c.change;
        if (change == "replaced") {
            putFile(folder / "other", bytesOf("what was read"));  // same size, other file
            // The name now leads to another file with equal size and bytes, so neither of those is
            // enough to recognise it.
            fs::rename(folder / "other", path);
        } else if (change == "appended") {
            // The same file grows from 13 to 14 bytes, which counts as changed and not as
            // replaced.
            std::ofstream(path, std::ios::app) << "!";
        } else if (change == "removed") {
            fs::remove(path);
        }
        EXPECT_EQ(kovra::removeIfUnchanged(path, read), c.outcome) << change;
        // A file that was replaced or changed has to survive the refused removal; it is absent
        // only after a successful one or when it was gone beforehand.
        EXPECT_EQ(fs::exists(path), change != "removed" && c.outcome != Removal::Removed) << change;
    }
}

// ---- files seen in place ---------------------------------------------------

TEST(MappedFile, WalksAStreamInPlace) {
    ScratchFolder folder;
    const auto data = bytesOf("a stream read in place, in place, in place");
    putFile(folder / "s.kovra", kovra::encodeBuffer(data));
    const kovra::MappedFile file(folder / "s.kovra", kovra::kMaxStreamSize);
    uint64_t size = 0;
    // The bytes are lent to the callback for the length of the call, so the result is carried out
    // in a variable instead of a view.
    file.read([&](std::span<const uint8_t> bytes) { size = kovra::decodedSizeOf(bytes, "s.kovra"); });
    EXPECT_EQ(size, data.size());

    EXPECT_EQ(
        errorFrom([&] { kovra::MappedFile(folder / "s.kovra", 3); }).cause(),
        "the file is " + std::to_string(fs::file_size(folder / "s.kovra")) + " bytes, more than the limit of 3 bytes");
    // Errors of the work itself come through unchanged.
    EXPECT_EQ(errorFrom([&] { file.read([](std::span<const uint8_t>) { throw FileError("inner"); }); }).cause(),
              "inner");
}

// Another program cuts the file short while it is walked: an error, not SIGBUS.
TEST(MappedFile, AFileCutShortWhileReadIsAnError) {
    ScratchFolder folder;
    putFile(folder / "cut", std::vector<uint8_t>(1 << 20, 'c'));
    const kovra::MappedFile file(folder / "cut", kovra::kMaxStreamSize);
    // The mapping still spans 1 MiB. The page with the first 100 bytes stays readable, but
    // touching a page wholly past the new end raises SIGBUS, and the walk below gets there.
    fs::resize_file(folder / "cut", 100);
    uint64_t sum = 0;
    const FileError error = errorFrom([&] {
        file.read([&](std::span<const uint8_t> bytes) {
            for (uint8_t byte : bytes)
                sum += byte;
        });
    });
    EXPECT_EQ(error.cause(), "the file shrank while it was read");
    // The same thread reads mappings again afterwards.
    putFile(folder / "whole", {1, 2, 3});
    const kovra::MappedFile whole(folder / "whole", 10);
    // The sum is overwritten with the size, so the 3 checked next shows that this callback really
    // ran after the earlier fault.
    whole.read([&](std::span<const uint8_t> bytes) { sum = bytes.size(); });
    EXPECT_EQ(sum, 3u);
}

// ---- codec calls -----------------------------------------------------------

TEST(EncodeBuffer, RoundTripsAcrossSizesAndKinds) {
    std::vector<uint8_t> noise(100000);
    uint32_t state = 12345;
    for (auto &byte : noise)
        byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
    // The 65,808 equal bytes are one literal and a match of 65,807, the longest length a match can
    // carry; the noise tests data with little to match.
    const std::vector<std::vector<uint8_t>> inputs = {
        {42},
        bytesOf("abcdefghi"),  // literals only: needs the byte past the size bound
        std::vector<uint8_t>(65808, 'x'),
        noise,
        bytesOf("hello hello hello hello"),
    };
    for (const auto &input : inputs) {
        const auto stream = kovra::encodeBuffer(input, "data");
        EXPECT_EQ(kovra::decodedSizeOf(stream, "data"), input.size());
        EXPECT_EQ(kovra::decodeBuffer(stream, "data"), input) << input.size() << " bytes";
    }
}

TEST(EncodeBuffer, LiteralOnlyInputFailsAtTheBareSizeBound) {
    // Why encodeBuffer allocates one byte more than KovraMaxEncodedSize.
    const auto input = bytesOf("abcdefghi");
    // Allocated at exactly the bound, so the length passed in is the true size of the buffer.
    std::vector<uint8_t> out(KovraMaxEncodedSize(9));
    uint32_t capacity = static_cast<uint32_t>(out.size());
    EXPECT_EQ(KovraEncode(out.data(), &capacity, input.data(), 9), StatusOutputFull);
    EXPECT_FALSE(kovra::encodeBuffer(input).empty());
}

// Empty data has an empty stream, not a stream that says "nothing", and the size query agrees with
// 0.
TEST(EncodeBuffer, EmptyDataStaysEmptyBothWays) {
    EXPECT_TRUE(kovra::encodeBuffer({}).empty());
    EXPECT_TRUE(kovra::decodeBuffer({}, "empty").empty());
    EXPECT_EQ(kovra::decodedSizeOf({}, "empty"), 0u);
}

// The first stream ends one nibble into a four-nibble length. The second has code 0x04, offset 2 +
// 1 = 3, with one byte of output so far. The third announces a stored run of 4 units, 32 bytes,
// and holds 3.
TEST(DecodeBuffer, RefusesBrokenStreamsNamingFileAndCause) {
    struct Case {
        std::vector<uint8_t> stream;
        int32_t status;
    } cases[] = {
        {{0x78, 0xFF, 0x00, 0xFF, 0x6F}, StatusTruncatedLongLength},
        {{0x41, 0x80, 0x04, 0x00}, StatusOffsetBeforeStart},
        {{0x41, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, StatusTruncatedLongLength},
    };
    for (const auto &c : cases) {
        // Decoding and the size query must report the same error. The plus signs turn both lambdas
        // into plain function pointers of one type, which the list needs.
        for (auto call : {+[](std::span<const uint8_t> s) { kovra::decodeBuffer(s, "photo.kovra"); },
                          +[](std::span<const uint8_t> s) { kovra::decodedSizeOf(s, "photo.kovra"); }}) {
            const FileError error = errorFrom([&] { call(c.stream); });
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.name(), "photo.kovra");
            EXPECT_EQ(std::string(error.what()),
                      std::string("Cannot decode photo.kovra: ") + KovraStatusText(c.status) + ".");
        }
    }
}

TEST(DecodeBuffer, RefusesAStreamLargerThanTheLimit) {
    // 65808 bytes 'x' in 7 bytes.
    const std::vector<uint8_t> run = {0x78, 0xFF, 0x00, 0xFF, 0xEF, 0xFF, 0x0F};
    EXPECT_EQ(kovra::decodeBuffer(run, "run", 65808).size(), 65808u);
    const FileError error = errorFrom([&] { kovra::decodeBuffer(run, "run", 65807); });
    EXPECT_EQ(error.cause(), "it would decode to 65808 bytes, more than the limit of 65807 bytes");
    // The stream itself is sound and the caller's limit refuses it, so no codec status is
    // attached.
    EXPECT_EQ(error.status(), 0);
    // The size check on its own gives the same cause, and the limit is inclusive here too: 65,808
    // passes at 65,808.
    EXPECT_EQ(errorFrom([&] { kovra::checkedDecodedSize(run, "run", 65807); }).cause(), error.cause());
    EXPECT_EQ(kovra::checkedDecodedSize(run, "run", 65808), 65808u);
}

}  // namespace

