// Frames written and read in pieces, with the blocks of one frame encoded or
// decoded on several threads (see block_pipeline.h for the memory bound).
#include <algorithm>
#include <cstring>
#include <new>

#include "block_pipeline.h"
#include "errors.h"
#include "frame/frame_content.h"
#include "kovra/frame_stream.h"
#include "stream_input.h"

namespace kovra {
namespace {

using detail::BlockPipeline;
using detail::BlockSlot;
using detail::BlockHeader;
using detail::blockPrefixSize;
using detail::ByteBuffer;
using detail::kBlockPrefixRoom;
using detail::readBlockHeader;
using detail::readFrameHeader;
using detail::byteCount;
using detail::StreamInput;

// Buffers for a block being decoded start this small and double as its bytes
// arrive, so a header that claims a large block costs no more memory than the
// bytes that follow it.
constexpr size_t kFirstGrowth = 64 * 1024;

// Doubles what has arrived, but gives at least 64 KiB and at most the limit. With a limit of
// 200000, a full buffer of 65536 grows to 131072, and that one to 200000 rather than 262144.
size_t nextCapacity(size_t capacity, size_t filled, size_t limit) {
    return std::min(limit, std::max({kFirstGrowth, capacity, filled * 2}));
}

std::string at(const std::string &what, uint64_t offset) { return what + " at offset " + std::to_string(offset); }

std::string blockAt(uint64_t number, uint64_t offset) { return at("block " + std::to_string(number), offset); }

[[noreturn]] void throwFrameError(const std::string &action, const std::string &name, const std::string &where,
                                  int32_t status) {
    throw FileError(action, name, where + ": " + KovraFrameStatusText(status), status);
}

// ---- encoding ----------------------------------------------------------------

class FrameEncoder {
public:
    // Keeps references to its arguments, so they must outlive the encoder. The settings are
    // checked here, before a byte is written: both size functions return 0 for what they cannot
    // accept.
    FrameEncoder(ByteSource &source, ByteSink &sink, const FrameEncodeSettings &settings, const std::string &name)
        : source_(source),
          sink_(sink),
          settings_(settings),
          name_(name) {
        params_.blockSize = settings.blockSize ? settings.blockSize : kDefaultFrameBlockSize;
        // The flag depends on whether a size was given, not on its value, so an announced size of
        // 0 is still checked.
        params_.flags = (settings.blockChecksums ? KovraFrameBlockChecksums : 0) |
                        (settings.contentSize ? KovraFrameContentSize : 0);
        params_.contentSize = settings.contentSize.value_or(0);
        encodeParams_ = KovraFrameDefaultEncodeParams();
        encodeParams_.level = settings.level;
        encodeParams_.frame = params_;
        workspaceSize_ = KovraFrameEncodeLevelWorkspaceSize(settings.level);
        if (workspaceSize_ == 0)
            throw FileError("encode", name, "the level " + std::to_string(settings.level) + " is not one of 0 to 9");
        if (KovraFrameHeaderSize(&params_) == 0)
            throw FileError(
                "encode", name,
                "the block size " + byteCount(settings.blockSize) + " is not a power of two from 64 KiB to 64 MiB");
    }

    // Writes the header, the blocks and the end. Reading, hashing and writing stay on the calling
    // thread, in block order; only encode may run on a worker, so the hash, the totals and the
    // sink need no lock.
    StreamTotals run() {
        writeHeader();
        KovraFrameHashReset(&hash_);
        const unsigned threads = std::max(settings_.threads, 1u);
        // One for each worker and one for the calling thread.
        for (unsigned i = 0; i <= threads; ++i)
            workspaces_.push_back(
                std::make_unique_for_overwrite<uint64_t[]>(workspaceSize_ / sizeof(uint64_t) + 1));
        // Workers index workspaces_ without a lock, so it is complete before they start and does
        // not change afterwards. Worker 0 is the calling thread, so 4 threads need 5 workspaces.
        BlockPipeline pipeline(
            threads, [this](BlockSlot &slot, unsigned worker) { encode(slot, worker); },
            [this](BlockSlot &slot) { write(slot); }, settings_.overlapIo);
        // 150000 bytes in blocks of 65536 give blocks of 65536, 65536 and 18928 bytes; an empty
        // input gives no block, just the header and the end.
        for (uint64_t number = 1;; ++number) {
            BlockSlot &slot = pipeline.freeSlot();
            if (!fill(slot))
                break;
            slot.number = number;
            // Reserved before submit, since a worker may take the slot at once and encode uses
            // this capacity as its output limit.
            slot.output.reserve(KovraFrameBlockOverhead + slot.inputLen);
            pipeline.submit(slot);
        }
        // The end must follow the last block in the sink, so the blocks in flight are written
        // first.
        pipeline.drain();
        writeEnd();
        return totals_;
    }

private:
    void writeHeader() {
        uint8_t header[KovraFrameMaxHeaderSize];
        size_t len = sizeof header;
        const int32_t status = KovraFrameWriteHeader(header, &len, &params_);
        if (status != StatusOk)
            throwFrameError("encode", name_, "the frame header", status);
        put(std::span(header, len));
    }

    void writeEnd() {
        // An input that is too short shows only here, after its blocks were written, so the sink
        // already holds part of a frame when this throws. One that is too long is caught in fill.
        if (settings_.contentSize && totals_.inputBytes != *settings_.contentSize)
            throw FileError("encode", name_,
                            "the input was " + byteCount(totals_.inputBytes) + " where " +
                                byteCount(*settings_.contentSize) + " were announced",
                            StatusFrameContentSize);
        uint8_t end[KovraFrameEndSize];
        size_t len = sizeof end;
        KovraFrameWriteEnd(end, &len, KovraFrameHashDigest(&hash_));
        put(std::span(end, len));
    }

    // Reads the next block of input into the slot; false at the end. The
    // block size is the caller's own choice here, so the buffer is taken
    // whole at once: memory not yet read into is never touched.
    bool fill(BlockSlot &slot) {
        const size_t limit = params_.blockSize;
        slot.input.reserve(limit);
        size_t filled = 0;
        // A source may return less than asked, so reads go on until the block is full, and only
        // the last block can be short. ended_ keeps a source that reported its end from being read
        // again.
        while (filled < limit && !ended_) {
            const size_t got = source_.read(std::span(slot.input.data() + filled, limit - filled));
            ended_ = got == 0;
            filled += got;
        }
        slot.inputLen = filled;
        if (filled == 0)
            return false;
        totals_.inputBytes += filled;
        if (settings_.contentSize && totals_.inputBytes > *settings_.contentSize)
            throw FileError("encode", name_,
                            "the input is longer than the " + byteCount(*settings_.contentSize) + " announced",
                            StatusFrameContentSize);
        // Hashed here rather than in encode, because the hash depends on the order of the bytes
        // and workers may finish in any order.
        KovraFrameHashUpdate(&hash_, slot.input.data(), filled);
        return true;
    }

    // May run on several threads at once: it changes only its slot and its worker's workspace, and
    // the members it reads are fixed before the workers start. A failure stays in the slot's
    // status for write to throw, as work must not throw.
    void encode(BlockSlot &slot, unsigned worker) {
        slot.outputLen = slot.output.capacity();
        slot.status = KovraFrameEncodeBlockLevel(slot.output.data(), &slot.outputLen, slot.input.data(),
                                                 slot.inputLen, &encodeParams_, workspaces_[worker].get(),
                                                 workspaceSize_);
    }

    void write(BlockSlot &slot) {
        if (slot.status != StatusOk)
            throwFrameError("encode", name_, "block " + std::to_string(slot.number), slot.status);
        put(std::span(slot.output.data(), slot.outputLen));
        if (settings_.onBlock)
            settings_.onBlock(slot.inputLen, slot.outputLen);
    }

    // Counts bytes once the sink has taken them. The header and the end pass through here too, so
    // outputBytes covers the whole frame.
    void put(std::span<const uint8_t> bytes) {
        sink_.write(bytes);
        totals_.outputBytes += bytes.size();
    }

    ByteSource &source_;
    ByteSink &sink_;
    const FrameEncodeSettings &settings_;
    const std::string &name_;
    KovraFrameParams params_{};
    KovraFrameHash hash_{};
    std::vector<std::unique_ptr<uint64_t[]>> workspaces_;
    KovraFrameEncodeParams encodeParams_{};
    size_t workspaceSize_ = 0;
    StreamTotals totals_;
    bool ended_ = false;
};

// ---- decoding ----------------------------------------------------------------

class FrameDecoder {
public:
    FrameDecoder(ByteSource &source, ByteSink &sink, const FrameDecodeSettings &settings, const std::string &name,
                 const FrameStarts &frameStarts)
        : input_(source),
          sink_(sink),
          settings_(settings),
          name_(name),
          frameStarts_(frameStarts) {}

    StreamTotals run() {
        BlockPipeline pipeline(
            settings_.threads, [](BlockSlot &slot, unsigned) { decode(slot); },
            [this](BlockSlot &slot) { write(slot); }, settings_.overlapIo);
        try {
            readFrame(pipeline, false);
            while (!input_.atEnd())
                readFrame(pipeline, true);
        } catch (...) {
            // The blocks before the failure are still written, and a failure
            // among them is the first one in the data.
            pipeline.drain();
            // Reached when the drain threw nothing: either the earlier blocks were good, or the
            // failure came from write, which left failed_ set so that the drain dropped the rest.
            throw;
        }
        totals_.inputBytes = input_.offset();
        return totals_;
    }

private:
    void readFrame(BlockPipeline &pipeline, bool following) {
        readHeader(following);
        content_.start(params_);
        for (uint64_t number = 1;; ++number) {
            const uint64_t offset = input_.offset();
            uint8_t prefix[kBlockPrefixRoom];
            const BlockHeader block = readBlockHeader(input_, params_, prefix);
            if (block.status != StatusOk)
                throwFrameError("decode", name_,
                                block.end ? at("the end of the frame", offset) : blockAt(number, offset), block.status);
            if (block.end) {
                // write feeds content_ as blocks are retired, so finish can judge the content only
                // after the last one. This also leaves no block in flight when the next frame's
                // header replaces params_.
                pipeline.drain();
                readEnd(prefix, offset);
                return;
            }
            // Comes before the slot is taken and its buffers grow, so a block over the limit costs
            // no memory.
            checkBlockSize(block.decodedLen, blockAt(number, offset));
            BlockSlot &slot = pipeline.freeSlot();
            slot.number = number;
            slot.offset = offset;
            // The slot carries its own copy, so that decode, which is static, touches no member of
            // the decoder from a worker thread.
            slot.params = params_;
            readBlock(slot, prefix, block.blockLen);
            slot.output.reserve(block.decodedLen);
            pipeline.submit(slot);
        }
    }

    void readHeader(bool following) {
        const uint64_t offset = input_.offset();
        if (const int32_t status = readFrameHeader(input_, params_, following); status != StatusOk)
            throwFrameError("decode", name_, at(following ? "the data" : "the frame header", offset), status);
        // The limit covers the whole stream, so the output of earlier frames counts. pending_ can
        // be left out, as no block is in flight between frames.
        const uint64_t room = settings_.maxSize - totals_.outputBytes;
        if ((params_.flags & KovraFrameContentSize) && params_.contentSize > room)
            throw FileError("decode", name_,
                            at("the frame header", offset) + ": the frame holds " + byteCount(params_.contentSize) +
                                ", more than the limit of " + byteCount(settings_.maxSize));
        if (frameStarts_)
            frameStarts_(params_.blockSize);
    }

    void checkBlockSize(uint32_t decodedLen, const std::string &where) {
        if (const int32_t status = content_.announce(decodedLen); status != StatusOk)
            throwFrameError("decode", name_, where, status);
        // Blocks in flight count as well as those written: with a limit of 100, 60 written and 30
        // pending, a block of 10 passes and one of 11 is refused. write later moves the same bytes
        // from pending_ to outputBytes, so their sum stays within the limit and the subtraction
        // does not wrap.
        if (decodedLen > settings_.maxSize - totals_.outputBytes - pending_)
            throw FileError("decode", name_,
                            where + ": the content passes the limit of " + byteCount(settings_.maxSize));
        pending_ += decodedLen;
    }

    // Gathers the block's bytes into the slot, growing its buffer only as
    // they arrive.
    void readBlock(BlockSlot &slot, const uint8_t *prefix, size_t blockLen) {
        // blockLen includes the prefix, which readBlockHeader has already taken from the input. It
        // is copied to the front because the block decoder is given the block whole.
        const size_t prefixLen = blockPrefixSize(slot.params);
        slot.input.reserve(std::min(blockLen, kFirstGrowth));
        std::memcpy(slot.input.data(), prefix, prefixLen);
        size_t filled = prefixLen;
        while (filled < blockLen) {
            if (filled == slot.input.capacity())
                slot.input.reserve(nextCapacity(slot.input.capacity(), filled, blockLen), filled);
            // A reused buffer may be larger than this block, and reading past blockLen would
            // swallow the start of the next one.
            const size_t want = std::min(blockLen, slot.input.capacity()) - filled;
            const size_t got = input_.read(slot.input.data() + filled, want);
            filled += got;
            if (got < want)
                throwFrameError("decode", name_, blockAt(slot.number, slot.offset), StatusFrameTruncated);
        }
        slot.inputLen = blockLen;
    }

    static void decode(BlockSlot &slot) {
        slot.outputLen = slot.output.capacity();
        slot.status =
            KovraFrameDecodeBlock(slot.output.data(), &slot.outputLen, slot.input.data(), slot.inputLen, &slot.params);
    }

    void write(BlockSlot &slot) {
        // Once a block has failed, or the sink has, the blocks after it are
        // dropped unwritten.
        if (failed_)
            return;
        // Set before anything here can throw and cleared only once the sink has taken the block,
        // so a throw in between leaves it set.
        failed_ = true;
        if (slot.status != StatusOk)
            throwFrameError("decode", name_, blockAt(slot.number, slot.offset), slot.status);
        content_.take(slot.output.data(), slot.outputLen);
        sink_.write(std::span(slot.output.data(), slot.outputLen));
        totals_.outputBytes += slot.outputLen;
        pending_ -= slot.outputLen;
        failed_ = false;
        if (settings_.onBlock)
            settings_.onBlock(slot.inputLen, slot.outputLen);
    }

    // The end's bytes are already in the prefix buffer, so nothing more is read from the input.
    void readEnd(const uint8_t *end, uint64_t offset) {
        if (const int32_t status = content_.finish(end, KovraFrameEndSize); status != StatusOk)
            throwFrameError("decode", name_, at("the end of the frame", offset), status);
    }

    StreamInput input_;
    ByteSink &sink_;
    const FrameDecodeSettings &settings_;
    const std::string &name_;
    const FrameStarts &frameStarts_;
    KovraFrameParams params_{};
    frame::ContentCheck content_;
    uint64_t pending_ = 0;       // announced by blocks not yet written
    bool failed_ = false;
    StreamTotals totals_;
};

// The layer reports every failure as a FileError, running out of memory too.
template <class Run>
StreamTotals reportingMemory(const char *action, const std::string &name, Run run) {
    try {
        return run();
    } catch (const std::bad_alloc &) {
        throw FileError(action, name, "out of memory");
    }
}

}  // namespace

StreamTotals encodeFrameStream(ByteSource &source, ByteSink &sink, const FrameEncodeSettings &settings,
                               const std::string &name) {
    // The encoder is built inside the lambda, so running out of memory during its construction is
    // reported too.
    return reportingMemory("encode", name, [&] { return FrameEncoder(source, sink, settings, name).run(); });
}

StreamTotals decodeFrameStream(ByteSource &source, ByteSink &sink, const FrameDecodeSettings &settings,
                               const std::string &name, const FrameStarts &frameStarts) {
    return reportingMemory("decode", name,
                           [&] { return FrameDecoder(source, sink, settings, name, frameStarts).run(); });
}

}  // namespace kovra
