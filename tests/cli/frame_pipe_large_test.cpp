// More than 4 GiB through `kovra --frame -c | kovra -dc`, two processes
// joined by pipes as a shell would join them: the data is generated here and
// checked byte for byte as it comes out, and each process's peak resident
// memory must stay within what its blocks in flight need.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stamped_content.h"

extern char **environ;

namespace {

constexpr uint64_t kTotal = (uint64_t(9) << 29) + 4321;  // 4.5 GiB and a bit
constexpr size_t kPiece = size_t(1) << 20;

constexpr unsigned kThreads = 2;
constexpr uint64_t kBlockSize = uint64_t(4) << 20;  // the default
// Blocks in flight, as the tool states, and room for the program itself.
constexpr uint64_t kMemoryCap = (2 * kThreads + 2) * kBlockSize + (uint64_t(8) << 20);

// Starts the tool with the given descriptors as its standard input and output.
pid_t spawnTool(std::vector<std::string> args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    args.insert(args.begin(), KOVRA_EXE);
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KOVRA_EXE, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Finished {
    int status = -1;
    uint64_t peakBytes = 0;
};

Finished waitFor(pid_t pid) {
    Finished finished;
    struct rusage usage {};
    if (::wait4(pid, &finished.status, 0, &usage) == pid)
        finished.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return finished;
}

TEST(FramePipe, MoreThanFourGiBThroughTwoProcessesInBoundedMemory) {
    int toEncoder[2], between[2], fromDecoder[2];
    ASSERT_EQ(::pipe2(toEncoder, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(between, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromDecoder, O_CLOEXEC), 0);
    const std::string threads = std::to_string(kThreads);
    const pid_t encoder = spawnTool({"--frame", "-c", "-T", threads}, toEncoder[0], between[1]);
    const pid_t decoder = spawnTool({"-dc", "-T", threads}, between[0], fromDecoder[1]);
    ::close(toEncoder[0]);
    ::close(between[0]);
    ::close(between[1]);
    ::close(fromDecoder[1]);
    ASSERT_GT(encoder, 0);
    ASSERT_GT(decoder, 0);

    const kovra::test::StampedContent content(kPiece);
    std::thread generator([&] {
        std::vector<uint8_t> piece(kPiece);
        for (uint64_t at = 0; at < kTotal;) {
            const size_t n = size_t(std::min<uint64_t>(kPiece, kTotal - at));
            content.fill(piece.data(), at, n);
            size_t done = 0;
            while (done < n) {
                const ssize_t put = ::write(toEncoder[1], piece.data() + done, n - done);
                if (put <= 0)
                    break;
                done += size_t(put);
            }
            if (done < n)
                break;
            at += n;
        }
        ::close(toEncoder[1]);
    });

    uint64_t received = 0, firstDifference = UINT64_MAX;
    std::vector<uint8_t> piece(kPiece), expected(kPiece);
    for (ssize_t got; (got = ::read(fromDecoder[0], piece.data(), piece.size())) > 0;) {
        const size_t n = size_t(std::min<uint64_t>(uint64_t(got), kTotal - std::min(received, kTotal)));
        content.fill(expected.data(), received, n);
        if (firstDifference == UINT64_MAX && (n < size_t(got) || std::memcmp(piece.data(), expected.data(), n) != 0))
            firstDifference = received;
        received += uint64_t(got);
    }
    ::close(fromDecoder[0]);
    generator.join();
    const Finished encoded = waitFor(encoder), decoded = waitFor(decoder);

    EXPECT_EQ(encoded.status, 0);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(firstDifference, UINT64_MAX) << "the output differs from byte " << firstDifference;
    std::printf("%llu bytes; peak resident memory: encoder %llu KiB, decoder %llu KiB (cap %llu KiB)\n",
                (unsigned long long)kTotal, (unsigned long long)(encoded.peakBytes >> 10),
                (unsigned long long)(decoded.peakBytes >> 10), (unsigned long long)(kMemoryCap >> 10));
    EXPECT_GT(encoded.peakBytes, 0u);
    EXPECT_LE(encoded.peakBytes, kMemoryCap);
    EXPECT_LE(decoded.peakBytes, kMemoryCap);
}

}  // namespace
