// Every frame call against arguments its header does not allow: each bad
// argument gets the code the header names, and the call writes nothing, not
// even its length variable.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "frame_support.h"

// The older forms of the calls are tested as long as they are kept, though
// the header marks them deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kovra::frametest {
namespace {

// The near misses are built from this least size: kB + 1 serves as a block size that is no power
// of two and as an input longer than a block, and kB - 1 as one byte too little room for the full
// first block.
constexpr uint32_t kB = KovraFrameMinBlockSize;
constexpr uint32_t kAllFlags = KovraFrameContentSize | KovraFrameBlockChecksums;
// 4 MiB, shared out by offset: the frame from 0, the content from 1 MiB, the output from 2 MiB to
// the end.
constexpr size_t kArena = 4 << 20;

// One arena that every call of a case reads from and writes into, so that a
// write anywhere shows, with a valid frame of two blocks at its start.
struct Scratch {
    // new[] leaves the words unset; the constructor fills them. This member must stay above arena,
    // which is initialised from it, and it frees the memory when the Scratch goes.
    std::unique_ptr<uint64_t[]> words{new uint64_t[kArena / 8]};  // 8-aligned for workspaces
    uint8_t *arena = reinterpret_cast<uint8_t *>(words.get());
    Bytes content = Words(kB + 500, 3);
    // Members are initialised in the order they are declared, so content has to stand above this
    // line, which takes the stated content size, kB + 500, from it. A case that encodes fewer
    // bytes in one shot with these parameters contradicts that size.
    KovraFrameParams params = Params(kB, kAllFlags, content.size());
    size_t frameLen = 0;
    size_t headerLen = 0;
    size_t blockLen = 0;  // the first block's, which starts at headerLen
    size_t len = 0;       // the length variable a case passes

    uint8_t *frame() { return arena; }
    // Points at the first block only once the constructor has read the header; until then
    // headerLen is 0 and this is the frame's start.
    uint8_t *block() { return arena + headerLen; }
    uint8_t *data() { return arena + (1 << 20); }  // the content, for encoding
    uint8_t *out() { return arena + (2 << 20); }   // 2 MiB of room, apart from the rest

    // The order matters: the fill comes first, since it covers the whole arena, then the frame and
    // the content go over it, and last the frame is read back to learn headerLen and blockLen. The
    // checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    Scratch() {
        // 37 is odd, so the bytes run through all 256 values before they repeat (1, 38, 75, and at
        // i = 7 260 cut to 4). A stray run of equal bytes therefore can't match what was there.
        for (size_t i = 0; i < kArena; ++i) arena[i] = uint8_t(i * 37 + 1);
        // The room going in and the frame's length coming out. 1 MiB of room also keeps the frame
        // clear of the content, which starts right there.
        frameLen = 1 << 20;
        EXPECT_EQ(KovraFrameCompress(arena, &frameLen, content.data(), content.size(), &params), StatusOk);
        std::copy(content.begin(), content.end(), data());
        KovraFrameParams read;
        EXPECT_EQ(KovraFrameReadHeader(&read, &headerLen, arena, frameLen), StatusOk);
        uint32_t decoded = 0;
        // blockLen counts the block's header as well as its data, so block() + blockLen is where
        // the second block starts. The parameters just read from the header are needed to make
        // sense of the block.
        EXPECT_EQ(KovraFrameReadBlockHeader(&blockLen, &decoded, block(), frameLen - headerLen, &read), StatusOk);
    }
};

// One row of the table. The call takes the Scratch as an argument instead of capturing it, so the
// table can be built without one and each pointer is worked out when the case runs.
struct Case {
    const char *name;
    int32_t expected;
    size_t len;  // the length variable passed, which a refusal leaves
    std::function<int32_t(Scratch &)> call;
};

KovraFrameParams WithFlags(uint32_t flags) { return Params(kB, flags); }
KovraFrameParams WithBlockSize(uint32_t blockSize) { return Params(blockSize, KovraFrameBlockChecksums); }

// These three live at namespace scope so that the lambdas can take their addresses without
// capturing anything, and so that they outlast the table.
const KovraFrameParams kUnknownFlags = WithFlags(0xFF);
const KovraFrameParams kOddBlockSize = WithBlockSize(kB + 1);
// 1024 is a power of two, so only the lower bound can refuse it; kOddBlockSize is above that bound
// and fails only for its shape.
const KovraFrameParams kSmallBlockSize = WithBlockSize(1024);

// Each row spoils one thing in a call that is otherwise in order, so that the code returned can be
// put down to that one thing. Where the call writes bytes, len is the room offered; where it only
// reports a length, 12345 is a mark that would show if it were overwritten. When adding a row,
// keep its pointers inside the arena or null, or a write would go unseen.
std::vector<Case> BadArguments() {
    return {
        // One-shot calls.
        {"Compress: output is the input", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) { return KovraFrameCompress(s.data(), &s.len, s.data(), s.content.size(), nullptr); }},
        {"Compress: input ends where the output begins", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) {
             // The smallest overlap there is: the 101 input bytes are data() + 0 to data() + 100,
             // and the output starts at data() + 100, so they share one byte. With 100 input bytes
             // they would only touch.
             return KovraFrameCompress(s.data() + 100, &s.len, s.data(), 101, nullptr);
         }},
        {"Compress: flags 0xFF", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) { return KovraFrameCompress(s.out(), &s.len, s.data(), 10, &kUnknownFlags); }},
        {"Compress: block size not a power of two", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) { return KovraFrameCompress(s.out(), &s.len, s.data(), 10, &kOddBlockSize); }},
        {"Compress: null input with a length", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) { return KovraFrameCompress(s.out(), &s.len, nullptr, 10, nullptr); }},
        {"Compress: content size not the input's", StatusFrameContentSize, 1 << 20,
         [](Scratch &s) { return KovraFrameCompress(s.out(), &s.len, s.data(), 10, &s.params); }},
        {"Decompress: frame inside the output", StatusInvalidArgument, 1 << 20,
         [](Scratch &s) { return KovraFrameDecompress(s.frame(), &s.len, s.frame() + 64, s.frameLen - 64); }},
        {"Decompress: null output with room", StatusInvalidArgument, 10,
         [](Scratch &s) { return KovraFrameDecompress(nullptr, &s.len, s.frame(), s.frameLen); }},
        {"Decompress: null length variable", StatusInvalidArgument, 12345,
         [](Scratch &s) { return KovraFrameDecompress(s.out(), nullptr, s.frame(), s.frameLen); }},

        // Parts: header and end.
        {"WriteHeader: flags 0xFF", StatusInvalidArgument, 64,
         [](Scratch &s) { return KovraFrameWriteHeader(s.out(), &s.len, &kUnknownFlags); }},
        {"WriteHeader: block size below the least", StatusInvalidArgument, 64,
         [](Scratch &s) { return KovraFrameWriteHeader(s.out(), &s.len, &kSmallBlockSize); }},
        {"WriteHeader: null output", StatusInvalidArgument, 64,
         [](Scratch &s) { return KovraFrameWriteHeader(nullptr, &s.len, nullptr); }},
        {"ReadHeader: null parameters", StatusInvalidArgument, 12345,
         [](Scratch &s) { return KovraFrameReadHeader(nullptr, &s.len, s.frame(), s.frameLen); }},
        {"ReadHeader: null input with a length", StatusInvalidArgument, 12345,
         [](Scratch &s) {
             KovraFrameParams p;
             // A null input is at odds with a length of 20. The other two pointers are good, so
             // the input alone is to blame, and s.len must stay as it was.
             return KovraFrameReadHeader(&p, &s.len, nullptr, 20);
         }},
        {"WriteEnd: null output", StatusInvalidArgument, 64,
         [](Scratch &s) { return KovraFrameWriteEnd(nullptr, &s.len, 0); }},
        {"CheckEnd: null input with a length", StatusInvalidArgument, 12345,
         [](Scratch &) { return KovraFrameCheckEnd(nullptr, KovraFrameEndSize, 0); }},

        // Parts: blocks.
        {"EncodeBlock: output over the input", StatusInvalidArgument, kB + 64,
         [](Scratch &s) { return KovraFrameEncodeBlock(s.data() - 8, &s.len, s.data(), 1000, &s.params, nullptr); }},
        {"EncodeBlock: workspace over the input", StatusInvalidArgument, kB + 64,
         [](Scratch &s) { return KovraFrameEncodeBlock(s.out(), &s.len, s.data(), 1000, &s.params, s.data() - 8); }},
        {"EncodeBlock: workspace over the output", StatusInvalidArgument, kB + 64,
         [](Scratch &s) {
             // The output is offered kB + 64 bytes and the workspace begins kB into it, so they
             // share the last 64 bytes of that room. The 1000 input bytes lie well apart from
             // both.
             return KovraFrameEncodeBlock(s.out(), &s.len, s.data(), 1000, &s.params, s.out() + kB);
         }},
        {"EncodeBlock: flags 0xFF", StatusInvalidArgument, kB + 64,
         [](Scratch &s) { return KovraFrameEncodeBlock(s.out(), &s.len, s.data(), 1000, &kUnknownFlags, nullptr); }},
        {"EncodeBlock: more than a block", StatusInvalidArgument, 2 * kB,
         [](Scratch &s) { return KovraFrameEncodeBlock(s.out(), &s.len, s.data(), kB + 1, &s.params, nullptr); }},
        {"EncodeBlock: nothing", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameEncodeBlock(s.out(), &s.len, s.data(), 0, &s.params, nullptr); }},
        {"ReadBlockHeader: flags 0xFF", StatusInvalidArgument, 12345,
         [](Scratch &s) {
             // A proper place for the decoded size, so that the flags are the only thing wrong
             // with the call.
             uint32_t decoded = 0;
             return KovraFrameReadBlockHeader(&s.len, &decoded, s.block(), s.blockLen, &kUnknownFlags);
         }},
        {"ReadBlockHeader: block size not a power of two", StatusInvalidArgument, 12345,
         [](Scratch &s) {
             uint32_t decoded = 0;
             // The block is whole and valid, and it is the parameters that are refused: the call
             // has to check them even though they did not come from this frame's header.
             return KovraFrameReadBlockHeader(&s.len, &decoded, s.block(), s.blockLen, &kOddBlockSize);
         }},
        {"ReadBlockHeader: null parameters", StatusInvalidArgument, 12345,
         [](Scratch &s) {
             uint32_t decoded = 0;
             return KovraFrameReadBlockHeader(&s.len, &decoded, s.block(), s.blockLen, nullptr);
         }},
        {"DecodeBlock: 5 bytes after the block", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen + 5, &s.params); }},
        {"DecodeBlock: one byte short", StatusFrameTruncated, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen - 1, &s.params); }},
        {"DecodeBlock: flags 0xFF", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen, &kUnknownFlags); }},
        {"DecodeBlock: block size not a power of two", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen, &kOddBlockSize); }},
        {"DecodeBlock: block size below the least", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen, &kSmallBlockSize); }},
        {"DecodeBlock: the end mark", StatusInvalidArgument, kB,
         [](Scratch &s) {
             // The end is the last KovraFrameEndSize bytes of the frame. ReadBlockHeader takes it
             // and reports a decoded size of 0, but DecodeBlock has no block to decode there and
             // refuses it.
             return KovraFrameDecodeBlock(s.out(), &s.len, s.frame() + s.frameLen - KovraFrameEndSize,
                                          KovraFrameEndSize, &s.params);
         }},
        {"DecodeBlock: output over the block", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.block() - 4, &s.len, s.block(), s.blockLen, &s.params); }},
        {"DecodeBlock: null output with room", StatusInvalidArgument, kB,
         [](Scratch &s) { return KovraFrameDecodeBlock(nullptr, &s.len, s.block(), s.blockLen, &s.params); }},
        {"DecodeBlock: too little room", StatusFrameOutputTooSmall, kB - 1,
         [](Scratch &s) { return KovraFrameDecodeBlock(s.out(), &s.len, s.block(), s.blockLen, &s.params); }},
    };
}

// One Scratch serves the whole table, so each case has to start from the same bytes: the length
// variable is set before the call and the arena is put back after it.
TEST(FrameArguments, EveryCallRefusesWhatItsHeaderDoesNotAllowAndWritesNothing) {
    Scratch s;
    // Taken after the constructor is done, so it holds the frame and the content as well as the
    // fill pattern.
    const Bytes before(s.arena, s.arena + kArena);
    for (const Case &c : BadArguments()) {
        SCOPED_TRACE(c.name);
        s.len = c.len;
        const int32_t status = c.call(s);
        EXPECT_EQ(status, c.expected) << KovraFrameStatusText(status);
        EXPECT_EQ(s.len, c.len);
        // Compares all 4 MiB and not just the buffers passed, so a write before or behind them is
        // found too.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), s.arena)) << "the call wrote into its buffers";
        std::copy(before.begin(), before.end(), s.arena);  // so that one fault shows once
    }
}

// The incremental calls refuse the same way, and a refused call does not
// break the writer or reader it was given.
TEST(FrameArguments, IncrementalCallsRefuseSharedBuffersAndCarryOn) {
    Scratch s;
    const Bytes before(s.arena, s.arena + kArena);
    int32_t status = StatusOk;
    // Made with the parameters Scratch compressed with, which is what lets the writer's frame be
    // compared with the one-shot frame byte for byte below.
    KovraFrameWriter *w = KovraFrameWriterCreate(&s.params, &status);
    ASSERT_NE(w, nullptr);
    size_t room = 1 << 20, in = s.content.size();
    // The output starts 10 bytes into the input of kB + 500 bytes.
    EXPECT_EQ(KovraFrameWrite(w, s.data() + 10, &room, s.data(), &in), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameWrite(nullptr, s.out(), &room, s.data(), &in), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameWriterEnd(nullptr, s.out(), &room), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameWriterEnd(w, nullptr, &room), StatusInvalidArgument);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.arena));

    KovraFrameReader *r = KovraFrameReaderCreate(&status);
    ASSERT_NE(r, nullptr);
    in = s.frameLen;
    room = 1 << 20;
    // The output starts 8 bytes into the frame being read, so decoding would overwrite input not
    // yet read.
    EXPECT_EQ(KovraFrameRead(r, s.frame() + 8, &room, s.frame(), &in), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameRead(nullptr, s.out(), &room, s.frame(), &in), StatusInvalidArgument);
    EXPECT_EQ(KovraFrameReaderFinish(nullptr), StatusInvalidArgument);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.arena));

    // Both still work on proper buffers.
    Bytes frame(1 << 20);
    size_t frameLen = 0;
    in = s.content.size();
    room = frame.size();
    ASSERT_EQ(KovraFrameWrite(w, frame.data(), &room, s.content.data(), &in), StatusOk);
    frameLen = room;
    // The end may not fit in one go, so End is called until nothing is pending, and at least once
    // since that call is what ends the frame. room is the space left going in and the bytes
    // written coming out, so it is set anew each time.
    do {
        room = frame.size() - frameLen;
        ASSERT_EQ(KovraFrameWriterEnd(w, frame.data() + frameLen, &room), StatusOk);
        frameLen += room;
    } while (KovraFrameWriterPending(w));
    // Equal bytes show that the refused calls left nothing behind in the writer: none of the input
    // they were offered was taken in.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + frameLen), Bytes(s.frame(), s.frame() + s.frameLen));
    // One byte more than the content, so that a reader that hands out too much shows as a longer
    // result instead of being stopped by the room.
    Bytes out(s.content.size() + 1);
    room = out.size();
    in = s.frameLen;
    // The frame is offered from its first byte again. Had the refused read taken any of it, the
    // reader would now be out of step and fail.
    ASSERT_EQ(KovraFrameRead(r, out.data(), &room, s.frame(), &in), StatusOk);
    EXPECT_EQ(KovraFrameReaderFinish(r), StatusOk);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + room), s.content);
    KovraFrameWriterFree(w);
    KovraFrameReaderFree(r);
}

}  // namespace
}  // namespace kovra::frametest
