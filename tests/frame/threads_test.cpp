// The library on many threads at once, as its header allows: every call on
// buffers of its own, all of them reading one shared input, must give the
// bytes it gives alone. Run under ThreadSanitizer by the tsan stage, which
// would report any state the calls share.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "frame_support.h"
#include "kovra32.h"

namespace kovra::frametest {
namespace {

constexpr int kThreads = 16;
constexpr uint32_t kB = KovraFrameMinBlockSize;

struct Expected {
    Bytes input;
    Bytes stream;  // KovraEncode's
    Bytes frame;   // KovraFrameCompress's, 64 KiB blocks with every check
    KovraFrameParams params;
};

Bytes EncodeOnce(const Bytes &input) {
    Bytes out(KovraMaxEncodedSize(uint32_t(input.size())) + 1);
    uint32_t len = uint32_t(out.size());
    EXPECT_EQ(KovraEncode(out.data(), &len, input.data(), uint32_t(input.size())), StatusOk);
    out.resize(len);
    return out;
}

// Each thread runs every kind of call in turn, starting at a different one,
// so that different calls overlap in time.
void RunEveryCall(const Expected &e, int thread, std::atomic<int> &mismatches) {
    const auto check = [&](bool same) { mismatches += same ? 0 : 1; };
    const uint32_t n = uint32_t(e.input.size());
    std::unique_ptr<uint64_t[]> workspace(new uint64_t[KovraEncodeFastWorkspaceSize() / 8 + 1]);
    for (int round = 0; round < 6; ++round) {
        switch ((thread + round) % 6) {
        case 0: {
            check(EncodeOnce(e.input) == e.stream);
            break;
        }
        case 1: {
            Bytes out(KovraMaxEncodedSize(n) + 1);
            uint32_t len = uint32_t(out.size());
            check(KovraEncodeFastSized(out.data(), &len, e.input.data(), n, workspace.get(),
                                       KovraEncodeFastWorkspaceSize()) == StatusOk);
            out.resize(len);
            check(out == e.stream);
            break;
        }
        case 2: {
            uint64_t size = 0;
            check(KovraDecodedSize(e.stream.data(), uint32_t(e.stream.size()), &size) == StatusOk && size == n);
            Bytes out(n);
            uint32_t len = n;
            check(KovraDecode(out.data(), &len, e.stream.data(), uint32_t(e.stream.size())) == StatusOk);
            check(out == e.input);
            break;
        }
        case 3: {
            Result framed = Compress(e.input, &e.params);
            check(framed.status == StatusOk && framed.bytes == e.frame);
            Result plain = Decompress(e.frame);
            check(plain.status == StatusOk && plain.bytes == e.input);
            break;
        }
        case 4: {
            Result written = WriteStreaming(e.input, &e.params, 5000 + size_t(thread), 3000);
            check(written.status == StatusOk && written.bytes == e.frame);
            Result read = ReadStreaming(e.frame, 7000, 4000 + size_t(thread));
            check(read.status == StatusOk && read.bytes == e.input);
            break;
        }
        case 5: {
            // One block of the shared input, with the workspace of this thread.
            const size_t at = size_t(thread % 3) * kB;
            Bytes block(KovraFrameBlockOverhead + kB);
            size_t blockLen = block.size();
            check(KovraFrameEncodeBlockSized(block.data(), &blockLen, e.input.data() + at, kB, &e.params,
                                             workspace.get(), KovraFrameEncodeWorkspaceSize()) == StatusOk);
            Bytes out(kB);
            size_t outLen = out.size();
            check(KovraFrameDecodeBlock(out.data(), &outLen, block.data(), blockLen, &e.params) == StatusOk);
            check(std::equal(out.begin(), out.end(), e.input.begin() + std::ptrdiff_t(at)));
            break;
        }
        }
    }
}

TEST(LibraryThreads, EveryCallOnManyThreadsGivesWhatItGivesAlone) {
    Expected e;
    e.input = Words(3 * kB + 1234, 8);
    const Bytes noise = RandomBytes(kB / 2, 9);  // a block stored raw too
    std::copy(noise.begin(), noise.end(), e.input.begin() + kB);
    e.params = Params(kB, KovraFrameContentSize | KovraFrameBlockChecksums, e.input.size());
    e.stream = EncodeOnce(e.input);
    e.frame = Compress(e.input, &e.params).bytes;
    ASSERT_FALSE(e.frame.empty());

    std::atomic<int> mismatches{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so that the calls overlap.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            RunEveryCall(e, t, mismatches);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kovra::frametest
