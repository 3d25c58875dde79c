// One frame written from the caller's input, its blocks encoded on the
// pipeline's threads and written in order.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "block_pipeline.h"
#include "frame/frame_index.h"
#include "run_failure.h"
#include "threads_params.h"

namespace kovra::threads {
namespace {

// Turns the caller's input into a single frame: a header, the encoded blocks, an end carrying the
// content hash and, when the parameters ask for it, an index. run reads blocks into pipeline slots
// and submits them, encode works on each with its worker's workspace, and write puts the results
// out in block order. Reading runs ahead of writing, so the two keep separate byte counts, and
// fill borrows where_ and gives it back. The pipeline must be drained before the end is written,
// because the end and the index follow from the last block written.
class FrameEncoder {
public:
    FrameEncoder(const EncodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                 KovraFrameLocation &where)
        : setup_(setup), io_(io), where_(where), totals_(totals) {
        where_.frame = 1;
        where_.params = setup.encode.frame;
    }

    void run() {
        writeHeader();
        KovraFrameHashReset(&hash_);
        // One for each worker and one for the calling thread.
        for (unsigned i = 0; i <= setup_.threads; ++i)
            workspaces_.push_back(
                std::make_unique_for_overwrite<uint64_t[]>(setup_.workspaceSize / sizeof(uint64_t) + 1));
        BlockPipeline pipeline(
            setup_.threads, [this](BlockSlot &slot, unsigned worker) { encode(slot, worker); },
            [this](BlockSlot &slot) { write(slot); }, setup_.overlapIo);
        for (uint64_t number = 1;; ++number) {
            BlockSlot &slot = pipeline.freeSlot();
            if (!fill(slot, number))
                break;
            slot.number = number;
            slot.output.reserve(KovraFrameBlockOverhead + slot.inputLen);
            pipeline.submit(slot);
        }
        pipeline.drain();
        writeEnd();
    }

private:
    const KovraFrameParams &params() const { return setup_.encode.frame; }

    void put(const uint8_t *data, size_t len) {
        if (const int32_t status = io_.write(io_.context, data, len); status != 0)
            throwStopped(status, where_);
        totals_.outputBytes += len;
    }

    void writeHeader() {
        where_.part = KovraFramePartHeader;
        uint8_t header[KovraFrameMaxHeaderSize];
        size_t len = sizeof header;
        if (const int32_t status = KovraFrameWriteHeader(header, &len, &params()); status != StatusOk)
            throwFailure(status, KovraFramePartHeader, where_);
        put(header, len);
    }

    void writeEnd() {
        // A frame of three blocks leaves where_.block at 3 once drained, so its end is located as
        // number 4.
        locate(KovraFramePartEnd, where_.block + 1, totals_.inputBytes);
        // fill refuses input beyond the declared size; input that stops short, say 90 bytes of a
        // declared 100, shows only here.
        if ((params().flags & KovraFrameContentSize) && totals_.inputBytes != params().contentSize)
            throwFailure(StatusFrameContentSize, KovraFramePartEnd, where_);
        uint8_t end[KovraFrameEndSize];
        size_t len = sizeof end;
        KovraFrameWriteEnd(end, &len, KovraFrameHashDigest(&hash_));
        put(end, len);
        if (frame::HasIndex(params()))
            writeIndex();
    }

    void writeIndex() {
        locate(KovraFramePartIndex, where_.block, totals_.inputBytes);
        size_t len = 0;
        const uint8_t *index = index_.finish(len);
        if (!index)
            throw std::bad_alloc();
        put(index, len);
    }

    void locate(uint32_t part, uint64_t block, uint64_t offset) {
        where_.part = part;
        where_.block = block;
        where_.inputOffset = where_.contentOffset = offset;
    }

    // Reads the next block of input into the slot; false at the end. The
    // block size is the caller's own choice here, so the buffer is taken
    // whole at once: memory not yet read into is never touched.
    bool fill(BlockSlot &slot, uint64_t number) {
        const size_t limit = params().blockSize;
        // where_ describes the last block written, so it is put back on return; a throw leaves it
        // naming the block being read.
        const KovraFrameLocation before = where_;
        locate(KovraFramePartBlock, number, totals_.inputBytes);
        slot.input.reserve(limit);
        size_t filled = 0;
        // A read may give less than asked, so reads repeat until the block is full; only the last
        // block can be short. ended_ outlives the call, so after a short last block the next call
        // returns false without reading again.
        while (filled < limit && !ended_) {
            size_t got = 0;
            if (const int32_t status = io_.read(io_.context, slot.input.data() + filled, limit - filled, &got))
                throwStopped(status, where_);
            got = std::min(got, limit - filled);
            ended_ = got == 0;
            filled += got;
        }
        slot.inputLen = filled;
        if (filled == 0) {
            where_ = before;
            return false;
        }
        totals_.inputBytes += filled;
        if ((params().flags & KovraFrameContentSize) && totals_.inputBytes > params().contentSize)
            throwFailure(StatusFrameContentSize, KovraFramePartBlock, where_);
        // Hashed here because blocks are read in order, while workers may finish them in any
        // order.
        KovraFrameHashUpdate(&hash_, slot.input.data(), filled);
        where_ = before;
        return true;
    }

    void encode(BlockSlot &slot, unsigned worker) {
        // Goes in as the room available and comes back as the encoded length. A failure waits in
        // the slot's status until write reaches the block, so the blocks before it are written
        // first.
        slot.outputLen = slot.output.capacity();
        slot.status = KovraFrameEncodeBlockLevel(slot.output.data(), &slot.outputLen, slot.input.data(), slot.inputLen,
                                                 &setup_.encode, workspaces_[worker].get(), setup_.workspaceSize);
    }

    // Blocks are written in order, so where_ follows the block written.
    void write(BlockSlot &slot) {
        locate(KovraFramePartBlock, slot.number, written_);
        if (slot.status != StatusOk)
            throwFailure(slot.status, KovraFramePartBlock, where_);
        if (frame::HasIndex(params()) && !index_.add(slot.output.data()))
            throw std::bad_alloc();
        put(slot.output.data(), slot.outputLen);
        // Advanced only after put, so a failed write is located at the block's start.
        // totals_.inputBytes would not do: with 100-byte blocks, three read and one written, it
        // stands at 300 and written_ at 100.
        written_ += slot.inputLen;
        if (io_.block)
            io_.block(io_.context, slot.inputLen, slot.outputLen);
    }

    const EncodeSetup &setup_;
    const KovraThreadsIo &io_;
    KovraFrameLocation &where_;
    KovraFrameHash hash_{};
    frame::IndexBuilder index_;
    // Indexed by worker number, so concurrent encodes share no workspace. Sizes round up to whole
    // words: 20 bytes would take 20 / 8 + 1 = 3 words.
    std::vector<std::unique_ptr<uint64_t[]>> workspaces_;
    KovraThreadsTotals &totals_;
    uint64_t written_ = 0;  // input bytes of the blocks written
    bool ended_ = false;
};

}  // namespace

void encodeFrame(const EncodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                 KovraFrameLocation &where) {
    FrameEncoder(setup, io, totals, where).run();
}

}  // namespace kovra::threads
