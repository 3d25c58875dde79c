/*
 * Turns a buffer into one checksummed frame, and reads one or more frames back. Reading has two
 * stages: planFrames walks the headers into a list of parts that point into the source, so the
 * source must outlive the plan, and decodeFrames then goes through that list in order, checking
 * and writing. Layout faults are stored in the plan rather than thrown, so the blocks ahead of
 * them are still decoded. Writing puts down a header, then blocks encoded on several threads, then
 * an end part carrying the hash of the whole content.
 */
#include "frames.h"

#include "bare.h"
#include "oneshot.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kovra::python {
namespace {

Failure faultAt(int32_t status, const std::string &what, uint64_t offset) {
    return Failure{status, what + " at offset " + std::to_string(offset), {}, std::nullopt, offset};
}

Failure faultAtBlock(int32_t status, uint64_t block, uint64_t offset) {
    return Failure{status, "block " + std::to_string(block) + " at offset " + std::to_string(offset), {}, block,
                   offset};
}

bool isEndMark(const uint8_t *src, size_t n) {
    return n >= 4 && src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 0;
}

// One frame's blocks and end; false when the walk cannot go on.
bool planFrame(FramePlan &plan, const uint8_t *src, size_t n, size_t &pos, const KovraFrameParams &params) {
    for (uint64_t number = 1;; ++number) {
        size_t length = 0;
        uint32_t decoded = 0;
        const int32_t status = KovraFrameReadBlockHeader(&length, &decoded, src + pos, n - pos, &params);
        // A good header marks the end by a decoded size of 0. When the header could not be read,
        // the four zero bytes still tell whether the fault belongs to the end of the frame or to a
        // numbered block.
        const bool end = status == StatusOk ? decoded == 0 : isEndMark(src + pos, n - pos);
        // A header can be sound while its part runs past the data: at pos 100 of 150 bytes, a
        // length of 80 exceeds the 50 left. Stopping here keeps pos at or below n, so n - pos
        // cannot wrap, and each recorded part lies wholly inside src.
        if (status == StatusOk && length > n - pos) {
            plan.fault = end ? faultAt(StatusFrameTruncated, "the end of the frame", pos)
                             : faultAtBlock(StatusFrameTruncated, number, pos);
            return false;
        }
        if (status != StatusOk) {
            plan.fault = end ? faultAt(status, "the end of the frame", pos) : faultAtBlock(status, number, pos);
            return false;
        }
        plan.parts.push_back({end, number, pos, src + pos, length, decoded, params});
        plan.decodedSize += decoded;
        pos += length;
        if (end)
            return true;
    }
}

}  // namespace

FramePlan planFrames(const uint8_t *src, size_t n) {
    FramePlan plan;
    size_t pos = 0;
    // The first flag forces one pass even when n is 0, so empty input still goes to the header
    // reader instead of giving an empty plan with no fault.
    for (bool first = true; first || pos < n; first = false) {
        KovraFrameParams params{};
        size_t headerLength = 0;
        int32_t status = KovraFrameReadHeader(&params, &headerLength, src + pos, n - pos);
        if (status != StatusOk) {
            // Once a whole frame has been read, bytes without the magic number are leftovers after
            // it; at the very start the same status keeps its own meaning.
            if (status == StatusFrameNoMagic && !first)
                status = StatusFrameTrailingData;
            plan.fault = faultAt(status, first ? "the frame header" : "the data", pos);
            break;
        }
        pos += headerLength;
        if (!planFrame(plan, src, n, pos, params))
            break;
    }
    return plan;
}

void decodeFrames(const FramePlan &plan, uint8_t *dst) {
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    uint64_t frameContent = 0;
    for (const FramePart &part : plan.parts) {
        const bool sized = part.params.flags & KovraFrameContentSize;
        if (part.end) {
            // Blocks that add up to less than the declared size show only here; the test at each
            // block below catches the sum going over.
            if (sized && frameContent != part.params.contentSize)
                failAt(StatusFrameContentSize, "the end of the frame", part.offset);
            if (const int32_t status = KovraFrameCheckEnd(part.data, part.length, KovraFrameHashDigest(&hash));
                status != StatusOk)
                failAt(status, "the end of the frame", part.offset);
            // Hash and byte count belong to one frame, so both start again for the next one, while
            // dst runs on and joins the frames' contents.
            KovraFrameHashReset(&hash);
            frameContent = 0;
            continue;
        }
        frameContent += part.decodedLength;
        // Testing before the decode refuses the block that crosses the declared size: with a
        // content size of 100 and two blocks of 60, the second brings the sum to 120 and is not
        // decoded.
        if (sized && frameContent > part.params.contentSize)
            failAtBlock(StatusFrameContentSize, part.number, part.offset);
        size_t length = part.decodedLength;
        if (const int32_t status = KovraFrameDecodeBlock(dst, &length, part.data, part.length, &part.params);
            status != StatusOk)
            failAtBlock(status, part.number, part.offset);
        KovraFrameHashUpdate(&hash, dst, length);
        dst += length;
    }
    // Thrown last, so damage in an earlier block is reported ahead of a fault further on in the
    // layout.
    if (plan.fault)
        throw *plan.fault;
}

namespace {

// Encodes block `index` of the input into dst; the bytes written.
size_t encodeBlock(uint8_t *dst, size_t capacity, const uint8_t *src, size_t n, size_t index,
                   const KovraFrameParams &params, Level level, void *workspace) {
    // With 65536-byte blocks and 150000 bytes, index 2 starts at 131072 and takes the remaining
    // 18928.
    const size_t start = index * params.blockSize;
    const size_t length = std::min<size_t>(params.blockSize, n - start);
    size_t written = capacity;
    if (const int32_t status = encodeFrameBlock(level, dst, &written, src + start, length, params, workspace);
        status != StatusOk)
        fail(status, "block " + std::to_string(index + 1));
    return written;
}

// Blocks go out in rounds of one per thread: the calling thread writes the
// first of each round in place, the others write theirs aside and are copied
// after it. Equal blocks take about equal time, so little waiting is lost,
// and memory stays at one block per extra thread.
size_t encodeBlocks(uint8_t *dst, size_t capacity, const uint8_t *src, size_t n, const KovraFrameParams &params,
                    Level level, unsigned threads) {
    // Rounds up, so a short last block counts: (150000 + 65535) / 65536 = 3.
    const size_t blocks = (n + params.blockSize - 1) / params.blockSize;
    if (blocks == 0)
        return 0;
    // Neither operand is 0, since compressFrame raises threads to at least 1 and no blocks has
    // returned above, so the subtraction cannot wrap. Eight threads on three blocks give two
    // helpers.
    const size_t helpers = std::min<size_t>(threads, blocks) - 1;
    const size_t room = KovraFrameBlockOverhead + params.blockSize;
    std::vector<std::unique_ptr<uint8_t[]>> aside(helpers);
    std::vector<std::unique_ptr<uint64_t[]>> workspaces(helpers);
    for (size_t i = 0; i < helpers; ++i) {
        aside[i] = std::make_unique_for_overwrite<uint8_t[]>(room);
        workspaces[i] = std::make_unique_for_overwrite<uint64_t[]>(encodeWorkspaceSize(level) / 8 + 1);
    }
    size_t pos = 0;
    // Ten blocks on four threads start rounds at 0, 4 and 8; the last has min(3, 10 - 8 - 1) = 1
    // helper block.
    for (size_t first = 0; first < blocks; first += helpers + 1) {
        const size_t round = std::min(helpers, blocks - first - 1);
        std::vector<size_t> lengths(round);
        std::vector<Failure> failures(round);
        std::vector<bool> failed(round, false);
        std::vector<std::thread> running;
        for (size_t i = 0; i < round; ++i)
            running.emplace_back([&, i] {
                try {
                    // Helper i takes the block i + 1 places after the calling thread's, and has a
                    // buffer and workspace of its own that are reused in the next round.
                    lengths[i] = encodeBlock(aside[i].get(), room, src, n, first + 1 + i, params, level, workspaces[i].get());
                } catch (const Failure &failure) {
                    failures[i] = failure;
                    failed[i] = true;
                }
            });
        size_t mine = 0;
        // Held until the helpers are joined: leaving this scope with a thread still joinable would
        // end the process, and the helpers use buffers owned by this call.
        std::optional<Failure> myFailure;
        try {
            mine = encodeBlock(dst + pos, capacity - pos, src, n, first, params, level, threadWorkspace(level));
        } catch (const Failure &failure) {
            myFailure = failure;
        }
        for (std::thread &thread : running)
            thread.join();
        if (myFailure)
            throw *myFailure;
        pos += mine;
        for (size_t i = 0; i < round; ++i) {
            if (failed[i])
                throw failures[i];
            // Encoded lengths vary, so a block's place is known only once those before it are laid
            // down; copying in index order keeps the frame in input order.
            std::memcpy(dst + pos, aside[i].get(), lengths[i]);
            pos += lengths[i];
        }
    }
    return pos;
}

}  // namespace

pyb::bytes compressFrame(const ByteView &input, Level level, std::optional<uint64_t> blockSize, unsigned threads) {
    const size_t n = input.size();
    const KovraFrameParams params = frameParams(level, blockSize, n);
    const uint64_t bound = KovraFrameCompressBound(n, &params);
    // A bound of 0 is treated as refused parameters. The other test matters where size_t is
    // narrower than 64 bits.
    if (bound == 0 || bound > SIZE_MAX)
        fail(StatusInvalidArgument);
    BytesOut out(bound);
    size_t pos = 0;
    {
        pyb::gil_scoped_release unlocked;
        size_t length = bound;
        if (const int32_t status = KovraFrameWriteHeader(out.data(), &length, &params); status != StatusOk)
            fail(status);
        pos = length;
        pos += encodeBlocks(out.data() + pos, bound - pos, input.data(), n, params, level, std::max(threads, 1u));
        KovraFrameHash hash;
        KovraFrameHashReset(&hash);
        // Hashes the uncompressed input, because decodeFrames hashes the bytes it has decoded.
        // Empty input adds no blocks, leaving a header and an end part.
        KovraFrameHashUpdate(&hash, input.data(), n);
        length = bound - pos;
        if (const int32_t status = KovraFrameWriteEnd(out.data() + pos, &length, KovraFrameHashDigest(&hash));
            status != StatusOk)
            fail(status);
        pos += length;
    }
    return out.finish(pos);
}

}  // namespace kovra::python
