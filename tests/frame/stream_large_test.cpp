// More than 4 GiB through the incremental writer and reader, chained piece by
// piece, so no more than a few blocks are ever held: the content size, the
// counters and the checksums all pass 32 bits. The data is a short pattern
// repeated, with a counter stamped in every MiB, so blocks differ and
// misplaced or repeated blocks would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kovra32_frame.h"
#include "stamped_content.h"

namespace {

constexpr uint64_t kTotal = (uint64_t(9) << 29) + 12345;  // 4.5 GiB and a bit
constexpr size_t kPiece = size_t(1) << 20;


// Peak resident memory of this process, in KiB, or 0 if unknown.
uint64_t PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

TEST(FrameStreaming, MoreThanFourGiBInBoundedMemory) {
    KovraFrameParams params = KovraFrameDefaultParams();
    params.flags |= KovraFrameContentSize;
    params.contentSize = kTotal;
    int32_t status = StatusOk;
    std::unique_ptr<KovraFrameWriter, decltype(&KovraFrameWriterFree)> writer(KovraFrameWriterCreate(&params, &status),
                                                                              KovraFrameWriterFree);
    std::unique_ptr<KovraFrameReader, decltype(&KovraFrameReaderFree)> reader(KovraFrameReaderCreate(&status),
                                                                              KovraFrameReaderFree);
    ASSERT_TRUE(writer && reader);

    std::vector<uint8_t> input(kPiece), expected(kPiece), frame(kPiece), output(kPiece);
    uint64_t written = 0, framed = 0, checked = 0;
    bool ended = false;
    const kovra::test::StampedContent content(kPiece);
    // Feeds the reader everything in frame[0 .. len) and checks what comes out.
    auto readAll = [&](size_t len) {
        for (size_t at = 0;;) {
            size_t in = len - at, out = output.size();
            ASSERT_EQ(KovraFrameRead(reader.get(), output.data(), &out, frame.data() + at, &in), StatusOk);
            at += in;
            content.fill(expected.data(), checked, out);
            ASSERT_EQ(std::memcmp(output.data(), expected.data(), out), 0) << "at " << checked;
            checked += out;
            if (at == len && out < output.size()) break;
        }
    };

    while (!ended) {
        size_t out = frame.size();
        if (written < kTotal) {
            const size_t n = size_t(std::min<uint64_t>(kPiece, kTotal - written));
            content.fill(input.data(), written, n);
            size_t taken = 0;
            while (taken < n) {
                size_t in = n - taken;
                out = frame.size();
                ASSERT_EQ(KovraFrameWrite(writer.get(), frame.data(), &out, input.data() + taken, &in), StatusOk);
                taken += in;
                framed += out;
                readAll(out);
            }
            written += n;
        } else {
            ASSERT_EQ(KovraFrameWriterEnd(writer.get(), frame.data(), &out), StatusOk);
            framed += out;
            readAll(out);
            ended = KovraFrameWriterPending(writer.get()) == 0;
        }
    }
    EXPECT_EQ(checked, kTotal);
    EXPECT_EQ(KovraFrameReaderFinish(reader.get()), StatusOk);
    const uint64_t peak = PeakRssKiB();
    std::printf("content %llu bytes, frame %llu bytes, peak resident memory %llu KiB\n", (unsigned long long)kTotal,
                (unsigned long long)framed, (unsigned long long)peak);
    // Two blocks in the writer, two in the reader, the pieces and the tables.
    EXPECT_LT(peak, uint64_t(64) << 10);
}

}  // namespace
