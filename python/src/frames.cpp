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
        const bool end = status == StatusOk ? decoded == 0 : isEndMark(src + pos, n - pos);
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
    for (bool first = true; first || pos < n; first = false) {
        KovraFrameParams params{};
        size_t headerLength = 0;
        int32_t status = KovraFrameReadHeader(&params, &headerLength, src + pos, n - pos);
        if (status != StatusOk) {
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

void decodeFrames(const FramePlan &plan, const OutputRoom &room) {
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    uint64_t frameContent = 0;
    size_t written = 0;
    for (const FramePart &part : plan.parts) {
        const bool sized = part.params.flags & KovraFrameContentSize;
        if (part.end) {
            if (sized && frameContent != part.params.contentSize)
                failAt(StatusFrameContentSize, "the end of the frame", part.offset);
            if (const int32_t status = KovraFrameCheckEnd(part.data, part.length, KovraFrameHashDigest(&hash));
                status != StatusOk)
                failAt(status, "the end of the frame", part.offset);
            KovraFrameHashReset(&hash);
            frameContent = 0;
            continue;
        }
        frameContent += part.decodedLength;
        if (sized && frameContent > part.params.contentSize)
            failAtBlock(StatusFrameContentSize, part.number, part.offset);
        size_t length = part.decodedLength;
        uint8_t *dst = room(written + length) + written;
        if (const int32_t status = KovraFrameDecodeBlock(dst, &length, part.data, part.length, &part.params);
            status != StatusOk)
            failAtBlock(status, part.number, part.offset);
        KovraFrameHashUpdate(&hash, dst, length);
        written += length;
    }
    if (plan.fault)
        throw *plan.fault;
}

namespace {

// Blocks go out in rounds of one per thread. Each thread first copies its
// block and encodes the copy, and the content checksum is taken over the
// copies: the caller's buffer is read once, so a buffer another thread
// changes meanwhile still gives a frame that matches its own checksums.
class BlockEncoder {
public:
    // blockBytes: the largest block, the block size or less.
    BlockEncoder(const KovraFrameParams &params, Level level, size_t threads, size_t blockBytes)
        : params_(params), level_(level), blockBytes_(blockBytes), slots_(threads) {
        for (size_t i = 0; i < threads; ++i) {
            slots_[i].copy = std::make_unique_for_overwrite<uint8_t[]>(blockBytes);
            // The calling thread's block is written in place; the others'
            // aside, and copied after it.
            if (i > 0) {
                slots_[i].out = std::make_unique_for_overwrite<uint8_t[]>(room());
                slots_[i].workspace = std::make_unique_for_overwrite<uint64_t[]>(encodeWorkspaceSize(level) / 8 + 1);
            }
        }
    }

    // Writes the blocks of src into dst; the bytes written. The input's
    // checksum goes into hash.
    size_t encode(uint8_t *dst, size_t capacity, const uint8_t *src, size_t n, KovraFrameHash &hash) {
        const size_t blocks = (n + params_.blockSize - 1) / params_.blockSize;
        size_t pos = 0;
        for (size_t first = 0; first < blocks; first += slots_.size()) {
            const size_t round = std::min(slots_.size(), blocks - first);
            std::vector<std::thread> running;
            for (size_t i = 1; i < round; ++i)
                running.emplace_back([&, i] { work(slots_[i], src, n, first + i, slots_[i].out.get(), room()); });
            work(slots_[0], src, n, first, dst + pos, capacity - pos);
            for (std::thread &thread : running)
                thread.join();
            for (size_t i = 0; i < round; ++i) {
                Slot &slot = slots_[i];
                if (slot.failure)
                    throw *slot.failure;
                KovraFrameHashUpdate(&hash, slot.copy.get(), slot.length);
                if (i > 0)
                    std::memcpy(dst + pos, slot.out.get(), slot.written);
                pos += slot.written;
            }
        }
        return pos;
    }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> copy, out;
        std::unique_ptr<uint64_t[]> workspace;  // null: this thread's own
        size_t length = 0, written = 0;
        std::optional<Failure> failure;
    };

    size_t room() const { return KovraFrameBlockOverhead + blockBytes_; }

    void work(Slot &slot, const uint8_t *src, size_t n, size_t index, uint8_t *dst, size_t capacity) const {
        const size_t start = index * params_.blockSize;
        slot.length = std::min<size_t>(params_.blockSize, n - start);
        std::memcpy(slot.copy.get(), src + start, slot.length);
        slot.written = capacity;
        slot.failure.reset();
        void *workspace = slot.workspace ? slot.workspace.get() : threadWorkspace(level_);
        if (const int32_t status =
                encodeFrameBlock(level_, dst, &slot.written, slot.copy.get(), slot.length, params_, workspace);
            status != StatusOk)
            slot.failure = Failure{status, "block " + std::to_string(index + 1), {}, std::nullopt, std::nullopt};
    }

    KovraFrameParams params_;
    Level level_;
    size_t blockBytes_;
    std::vector<Slot> slots_;
};

}  // namespace

pyb::bytes compressFrame(const ByteView &input, Level level, std::optional<uint64_t> blockSize, unsigned threads) {
    const size_t n = input.size();
    const KovraFrameParams params = frameParams(level, blockSize, n);
    const uint64_t bound = KovraFrameCompressBound(n, &params);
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
        const size_t blocks = (n + params.blockSize - 1) / params.blockSize;
        KovraFrameHash hash;
        KovraFrameHashReset(&hash);
        BlockEncoder encoder(params, level, std::clamp<size_t>(threads, 1, std::max<size_t>(blocks, 1)),
                             std::min<size_t>(params.blockSize, n));
        pos += encoder.encode(out.data() + pos, bound - pos, input.data(), n, hash);
        length = bound - pos;
        if (const int32_t status = KovraFrameWriteEnd(out.data() + pos, &length, KovraFrameHashDigest(&hash));
            status != StatusOk)
            fail(status);
        pos += length;
    }
    return out.finish(pos);
}

}  // namespace kovra::python
