// Frames read from the caller's input, their blocks decoded on the
// pipeline's threads and written in order once their checks pass.
#include <algorithm>
#include <cstring>

#include "block_pipeline.h"
#include "frame/frame_block.h"
#include "frame/frame_content.h"
#include "frame/frame_index.h"
#include "run_failure.h"
#include "stream_input.h"
#include "threads_params.h"

namespace kovra::threads {
namespace {

// Buffers for a block being decoded start this small and double as its bytes
// arrive, so a header that claims a large block costs no more memory than the
// bytes that follow it.
constexpr size_t kFirstGrowth = 64 * 1024;

// A slot takes further blocks while it holds less input than this (and the
// blocks fit in one block's room): a slot per block of a few bytes would
// cost a hand-over between threads for each, far more than decoding it.
constexpr size_t kBatchBytes = 64 * 1024;

// A slot whose blocks decode to less than this on average is decoded by the
// calling thread as it is handed over: such a block costs no more to decode
// than to read and write, so another thread would only add the cost of
// passing its bytes between caches, and a frame of tiny blocks then runs as
// it does on one thread.
constexpr size_t kInlineAverage = 1024;

class FrameDecoder {
public:
    FrameDecoder(const DecodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                 KovraFrameLocation &where)
        : setup_(setup), io_(io), where_(where), totals_(totals), input_(io, where),
          verifiesAsRead_(setup.overlapIo && setup.threads == 1) {}

    void run() {
        BlockPipeline pipeline(
            setup_.threads, [](BlockSlot &slot, unsigned) { decode(slot); },
            [this](BlockSlot &slot) { write(slot); }, setup_.overlapIo);
        try {
            readFrame(pipeline, false);
            while (!input_.atEnd())
                readFrame(pipeline, true);
        } catch (...) {
            // The blocks before the failure are still written, and a failure
            // among them is the first one in the data.
            totals_.inputBytes = input_.offset();
            submitBatch(pipeline);
            pipeline.drain();
            throw;
        }
        totals_.inputBytes = input_.offset();
    }

private:
    void readFrame(BlockPipeline &pipeline, bool following) {
        readHeader(following);
        content_.start(params_);
        index_.start();
        for (uint64_t number = 1;; ++number) {
            locate(KovraFramePartBlock, number, input_.offset());
            uint8_t prefix[kBlockPrefixRoom];
            const BlockHeader block = readBlockHeaderOrFail(input_, params_, prefix, where_);
            if (block.end) {
                submitBatch(pipeline);
                pipeline.drain();
                readEnd(prefix);
                if (frame::HasIndex(params_)) {
                    locate(KovraFramePartIndex, number, input_.offset());
                    readIndex(input_, index_, where_);
                }
                return;
            }
            index_.add(prefix);
            announce(block.decodedLen);
            readBlock(slotFor(pipeline, block), prefix, block);
        }
    }

    void locate(uint32_t part, uint64_t block, uint64_t offset) {
        where_.part = part;
        where_.block = block;
        where_.inputOffset = offset;
        // What the blocks announced so far decode to, written or not.
        where_.contentOffset = totals_.outputBytes + pending_;
    }

    void readHeader(bool following) {
        ++where_.frame;
        where_.params = {};
        locate(KovraFramePartHeader, 0, input_.offset());
        if (const int32_t status = readFrameHeader(input_, params_, following); status != StatusOk)
            throwFailure(status, KovraFramePartHeader, where_);
        where_.params = params_;
        const uint64_t room = setup_.maxContent - totals_.outputBytes;
        if (limited() && (params_.flags & KovraFrameContentSize) && params_.contentSize > room)
            throwFailure(StatusFrameContentLimit, KovraFramePartHeader, where_);
        if (io_.frame)
            if (const int32_t status = io_.frame(io_.context, &params_); status != 0)
                throwStopped(status, where_);
    }

    // UINT64_MAX is no limit at all, not one that frames claiming sizes near
    // it would pass.
    bool limited() const { return setup_.maxContent != UINT64_MAX; }

    void announce(uint32_t decodedLen) {
        if (const int32_t status = content_.announce(decodedLen); status != StatusOk)
            throwFailure(status, KovraFramePartBlock, where_);
        if (limited() && decodedLen > setup_.maxContent - totals_.outputBytes - pending_)
            throwFailure(StatusFrameContentLimit, KovraFramePartBlock, where_);
        pending_ += decodedLen;
    }

    // The slot gathering blocks, or a fresh one when the block does not fit
    // beside those it holds.
    BlockSlot &slotFor(BlockPipeline &pipeline, const BlockHeader &block) {
        if (batch_ && !fits(*batch_, block))
            submitBatch(pipeline);
        if (!batch_) {
            BlockSlot &slot = pipeline.freeSlot();
            slot.inputLen = slot.outputLen = 0;
            slot.pieces.clear();
            slot.params = params_;
            batch_ = &slot;
        }
        return *batch_;
    }

    bool fits(const BlockSlot &slot, const BlockHeader &block) const {
        return slot.inputLen < kBatchBytes &&
               slot.inputLen + block.blockLen <= params_.blockSize + KovraFrameBlockOverhead &&
               slot.outputLen + block.decodedLen <= params_.blockSize;
    }

    void submitBatch(BlockPipeline &pipeline) {
        if (!batch_)
            return;
        BlockSlot &slot = *batch_;
        batch_ = nullptr;
        if (slot.pieces.empty())
            return;
        slot.output.reserve(slot.outputLen);
        if (slot.outputLen < kInlineAverage * slot.pieces.size()) {
            decode(slot);
            pipeline.submitWorked(slot);
        } else {
            pipeline.submit(slot);
        }
    }

    // Makes room for n bytes of the slot's input, keeping the `filled`
    // first, growing only as bytes arrive up to `limit`.
    static void grow(BlockSlot &slot, size_t n, size_t filled, size_t limit) {
        if (n <= slot.input.capacity())
            return;
        slot.input.reserve(std::min(limit, std::max({kFirstGrowth, slot.input.capacity(), filled * 2, n})), filled);
    }

    // Gathers the block's bytes after those the slot holds.
    void readBlock(BlockSlot &slot, const uint8_t *prefix, const BlockHeader &block) {
        const size_t base = slot.inputLen, end = base + block.blockLen;
        grow(slot, base + block.prefixLen, base, end);
        std::memcpy(slot.input.data() + base, prefix, block.prefixLen);
        size_t filled = base + block.prefixLen;
        while (filled < end) {
            grow(slot, filled + 1, filled, end);
            const size_t want = std::min(end, slot.input.capacity()) - filled;
            const size_t got = input_.read(slot.input.data() + filled, want);
            filled += got;
            if (got < want)
                throwFailure(StatusFrameTruncated, KovraFramePartBlock, where_);
        }
        BlockPiece piece;
        piece.inputAt = base;
        piece.inputLen = block.blockLen;
        piece.outputAt = slot.outputLen;
        piece.decodedLen = block.decodedLen;
        piece.number = where_.block;
        piece.offset = where_.inputOffset;
        piece.contentOffset = where_.contentOffset;
        if (verifiesAsRead_) {
            piece.status = frame::VerifyBlock(slot.input.data() + base, block.blockLen, params_);
            piece.verified = true;
        }
        slot.pieces.push_back(piece);
        slot.inputLen = end;
        slot.outputLen += block.decodedLen;
    }

    // Stops at the first block that fails: nothing after it is written.
    static void decode(BlockSlot &slot) {
        for (BlockPiece &piece : slot.pieces) {
            uint8_t *dst = slot.output.data() + piece.outputAt;
            const uint8_t *src = slot.input.data() + piece.inputAt;
            if (piece.verified && piece.status == StatusOk) {
                piece.status = frame::DecodeVerifiedBlock(dst, piece.decodedLen, src, piece.inputLen, slot.params);
            } else if (!piece.verified) {
                size_t len = piece.decodedLen;
                piece.status = KovraFrameDecodeBlock(dst, &len, src, piece.inputLen, &slot.params);
            }
            if (piece.status != StatusOk)
                return;
        }
    }

    void write(BlockSlot &slot) {
        for (const BlockPiece &piece : slot.pieces)
            writePiece(slot, piece);
    }

    void writePiece(BlockSlot &slot, const BlockPiece &piece) {
        // Once a block has failed, or the output has, the blocks after it
        // are dropped unwritten.
        if (failed_)
            return;
        failed_ = true;
        KovraFrameLocation at = where_;
        at.block = piece.number;
        at.inputOffset = piece.offset;
        at.contentOffset = piece.contentOffset;
        at.params = slot.params;
        if (piece.status != StatusOk)
            throwFailure(piece.status, KovraFramePartBlock, at);
        const uint8_t *data = slot.output.data() + piece.outputAt;
        content_.take(data, piece.decodedLen);
        if (const int32_t status = io_.write(io_.context, data, piece.decodedLen); status != 0) {
            at.part = KovraFramePartBlock;
            throwStopped(status, at);
        }
        totals_.outputBytes += piece.decodedLen;
        pending_ -= piece.decodedLen;
        failed_ = false;
        if (io_.block)
            io_.block(io_.context, piece.inputLen, piece.decodedLen);
    }

    void readEnd(const uint8_t *end) {
        if (const int32_t status = content_.finish(end, KovraFrameEndSize); status != StatusOk)
            throwFailure(status, KovraFramePartEnd, where_);
    }

    const DecodeSetup &setup_;
    const KovraThreadsIo &io_;
    KovraFrameLocation &where_;
    KovraThreadsTotals &totals_;
    StreamInput input_;
    // One worker decodes while this thread only reads and writes: this
    // thread then verifies each block's checksum as it reads it in, so the
    // decoding thread does nothing but decode (the content checksum is taken
    // here too, as blocks are written in order).
    const bool verifiesAsRead_;
    KovraFrameParams params_{};
    frame::ContentCheck content_;
    frame::IndexExpect index_;
    BlockSlot *batch_ = nullptr;  // gathering blocks, not yet submitted
    uint64_t pending_ = 0;        // announced by blocks not yet written
    bool failed_ = false;
};

}  // namespace

void decodeFrames(const DecodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                  KovraFrameLocation &where) {
    FrameDecoder(setup, io, totals, where).run();
}

}  // namespace kovra::threads
