// The incremental frame reader: takes the frame's items (header, blocks, end)
// from the caller's input when they lie there whole, gathers them otherwise,
// and hands over each block's content once its checks pass.
#include <cstdlib>
#include <new>

#include "frame_buffer.h"
#include "frame_content.h"
#include "frame_format.h"
#include "frame_index.h"
#include "overlap.h"

using namespace kovra::frame;

namespace {

enum class Expect { Header, Block, End, Index, NextFrame };

}  // namespace

struct KovraFrameReader {
    Expect expect = Expect::Header;
    KovraFrameParams params{};
    Buffer item;  // an item gathered across calls
    size_t itemLen = 0;
    Buffer output;  // a decoded block the caller had no room for
    size_t outputPos = 0, outputLen = 0;
    ContentCheck content;
    IndexExpect index;
    uint64_t frames = 0;
    // Where the item being read lies: its first byte in the input, the
    // blocks of this frame before it, the content before it.
    uint64_t itemOffset = 0;
    uint64_t blocks = 0;
    uint64_t contentOffset = 0;
    int32_t error = StatusOk;
    KovraFrameLocation failure{};
};

namespace {

// What one step over the next item did: used `used` bytes of it, or needs
// `want` bytes in all to go on, or failed.
struct Step {
    int32_t status;
    size_t used;
    size_t want;
};

Step Used(size_t n) { return {StatusOk, n, 0}; }
Step Want(size_t n) { return {StatusFrameTruncated, 0, n}; }
Step Failed(int32_t status) { return {status, 0, 0}; }

void StartFrame(KovraFrameReader *r, const KovraFrameParams &params) {
    r->params = params;
    r->content.start(params);
    r->index.start();
    r->blocks = 0;
    r->expect = Expect::Block;
}

Step ReadHeader(KovraFrameReader *r, const uint8_t *src, size_t n, bool following) {
    KovraFrameParams params;
    size_t headerLen = 0;
    const int32_t status = KovraFrameReadHeader(&params, &headerLen, src, n);
    if (status == StatusFrameTruncated) return Want(headerLen);
    if (status == StatusFrameNoMagic && following) return Failed(StatusFrameTrailingData);
    if (status != StatusOk) return Failed(status);
    StartFrame(r, params);
    return Used(headerLen);
}

Step ReadEnd(KovraFrameReader *r, const uint8_t *src, size_t n) {
    // The item begins with the end mark, so a short one is only cut short.
    const int32_t status = r->content.finish(src, n);
    if (status == StatusFrameTruncated) return Want(KovraFrameEndSize);
    if (status != StatusOk) return Failed(status);
    if (HasIndex(r->params)) {
        r->expect = Expect::Index;
    } else {
        ++r->frames;
        r->expect = Expect::NextFrame;
    }
    return Used(KovraFrameEndSize);
}

// The index is gathered whole: its length follows from the blocks read.
Step ReadIndex(KovraFrameReader *r, const uint8_t *src, size_t n) {
    const int32_t status = r->index.verify(src, n);
    if (status == StatusFrameTruncated) return Want(r->index.size());
    if (status != StatusOk) return Failed(status);
    ++r->frames;
    r->expect = Expect::NextFrame;
    return Used(r->index.size());
}

// Decodes straight into the caller's output when it has room, else into the
// reader's own buffer, which the next calls drain.
Step ReadBlock(KovraFrameReader *r, const uint8_t *src, size_t n, uint8_t *dst, size_t room,
               size_t &produced) {
    size_t blockLen = 0;
    uint32_t decoded = 0;
    const int32_t header = KovraFrameReadBlockHeader(&blockLen, &decoded, src, n, &r->params);
    if (header == StatusFrameTruncated)
        return Want(n < kEndMarkSize ? kEndMarkSize : kBlockHeaderSize);
    if (header != StatusOk) return Failed(header);
    if (decoded == 0) {
        r->expect = Expect::End;
        return ReadEnd(r, src, n);
    }
    if (n < blockLen) return Want(blockLen);
    if (const int32_t status = r->content.announce(decoded)) return Failed(status);

    const bool direct = room >= decoded;
    if (!direct && !r->output.reserve(decoded)) return Failed(StatusFrameOutOfMemory);
    uint8_t *out = direct ? dst + produced : r->output.data;
    size_t outLen = decoded;
    const int32_t status = KovraFrameDecodeBlock(out, &outLen, src, blockLen, &r->params);
    if (status != StatusOk) return Failed(status);
    r->content.take(out, decoded);
    r->index.add(src);
    if (direct) {
        produced += decoded;
    } else {
        r->outputPos = 0;
        r->outputLen = decoded;
    }
    ++r->blocks;
    r->contentOffset += decoded;
    return Used(blockLen);
}

Step ReadItem(KovraFrameReader *r, const uint8_t *src, size_t n, uint8_t *dst, size_t room,
              size_t &produced) {
    switch (r->expect) {
    case Expect::Header: return ReadHeader(r, src, n, false);
    case Expect::NextFrame: return ReadHeader(r, src, n, true);
    case Expect::Block: return ReadBlock(r, src, n, dst, room, produced);
    case Expect::End: return ReadEnd(r, src, n);
    case Expect::Index: return ReadIndex(r, src, n);
    }
    return Failed(StatusInvalidArgument);
}

// The part the reader is in, as the tools name it: the header of the next
// frame once one has ended.
KovraFrameLocation Locate(const KovraFrameReader *r) {
    KovraFrameLocation where{};
    where.status = r->error;
    const bool inFrame =
        r->expect == Expect::Block || r->expect == Expect::End || r->expect == Expect::Index;
    where.part = r->expect == Expect::Block   ? KovraFramePartBlock
                 : r->expect == Expect::End   ? KovraFramePartEnd
                 : r->expect == Expect::Index ? KovraFramePartIndex
                                              : KovraFramePartHeader;
    where.frame = r->frames + 1;
    where.block = inFrame ? r->blocks + 1 : 0;
    where.inputOffset = r->itemOffset;
    where.contentOffset = r->contentOffset;
    if (inFrame) where.params = r->params;
    return where;
}

int32_t Fail(KovraFrameReader *r, int32_t status) {
    r->error = status;
    r->failure = Locate(r);
    return status;
}

}  // namespace

// Allocated with malloc rather than new, so that a C program needs no C++
// run-time to link the library.
extern "C" KovraFrameReader *KovraFrameReaderCreate(int32_t *status) {
    void *memory = std::malloc(sizeof(KovraFrameReader));
    auto *r = memory ? new (memory) KovraFrameReader : nullptr;
    if (status) *status = r ? int32_t(StatusOk) : int32_t(StatusFrameOutOfMemory);
    return r;
}

extern "C" void KovraFrameReaderFree(KovraFrameReader *reader) {
    if (!reader) return;
    reader->~KovraFrameReader();
    std::free(reader);
}

extern "C" int32_t KovraFrameRead(KovraFrameReader *r, uint8_t *dst, size_t *dstLen,
                                  const uint8_t *src, size_t *srcLen) {
    if (!r || !dstLen || !srcLen || (!dst && *dstLen) || (!src && *srcLen) ||
        kovra::buffersOverlap(dst, *dstLen, src, *srcLen))
        return StatusInvalidArgument;
    if (r->error != StatusOk) {
        *dstLen = *srcLen = 0;
        return r->error;
    }
    const size_t capacity = *dstLen, available = *srcLen;
    const uint64_t start = r->itemOffset + r->itemLen;  // bytes taken before this call
    size_t produced = 0, taken = 0;
    int32_t status = StatusOk;
    for (;;) {
        Drain(r->output, r->outputPos, r->outputLen, dst, capacity, produced);
        // A gathered item is read even when the input is used up: its last
        // bytes may have come in this call.
        if (r->outputPos != r->outputLen || (taken == available && r->itemLen == 0)) break;

        // The item is read where it lies whole in the input; once part of it
        // has been gathered, the rest is gathered too.
        const bool gathering = r->itemLen != 0;
        const uint8_t *item = gathering ? r->item.data : src + taken;
        const size_t itemLen = gathering ? r->itemLen : available - taken;
        const Step step = ReadItem(r, item, itemLen, dst, capacity - produced, produced);
        if (step.status == StatusOk) {
            if (gathering)
                r->itemLen = 0;  // it held exactly this item
            else
                taken += step.used;
            r->itemOffset = start + taken;
            continue;
        }
        if (step.status != StatusFrameTruncated) {
            status = Fail(r, step.status);
            break;
        }
        // Gather up to the bytes known to be needed, never past the item. The
        // buffer grows with the bytes that arrive, not with what a block
        // header claims, so a short hostile input cannot make it allocate a
        // whole block.
        const size_t n =
            step.want - r->itemLen < available - taken ? step.want - r->itemLen : available - taken;
        const size_t doubled = r->item.capacity * 2;
        const size_t grown = doubled < step.want ? doubled : step.want;
        if (!r->item.reserve(r->itemLen + n > grown ? r->itemLen + n : grown)) {
            status = Fail(r, StatusFrameOutOfMemory);
            break;
        }
        std::memcpy(r->item.data + r->itemLen, src + taken, n);
        r->itemLen += n;
        taken += n;
        // Read the item again with its new bytes: a header whose first bytes
        // already differ from the magic number is refused at once.
        if (n == 0) break;
    }
    *dstLen = produced;
    *srcLen = taken;
    return status;
}

extern "C" int32_t KovraFrameReaderFinish(const KovraFrameReader *r) {
    if (!r) return StatusInvalidArgument;
    if (r->error != StatusOk) return r->error;
    if (r->expect != Expect::NextFrame || r->frames == 0 || r->itemLen != 0)
        return StatusFrameTruncated;
    return r->outputPos == r->outputLen ? int32_t(StatusOk) : int32_t(StatusFrameOutputTooSmall);
}

extern "C" KovraFrameParams KovraFrameReaderParams(const KovraFrameReader *r) {
    return r ? r->params : KovraFrameParams{};
}

extern "C" int32_t KovraFrameReaderFailure(const KovraFrameReader *r, KovraFrameLocation *location) {
    if (!r || !location) return StatusInvalidArgument;
    *location = r->error != StatusOk ? r->failure : Locate(r);
    return location->status;
}
