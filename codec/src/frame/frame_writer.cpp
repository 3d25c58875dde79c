// The incremental frame writer: gathers input into blocks, encodes each one
// as it fills, and hands the frame over in pieces of the caller's size.
#include <cstdlib>
#include <new>

#include "frame_buffer.h"
#include "frame_format.h"
#include "frame_index.h"
#include "frame_level.h"
#include "overlap.h"

using namespace kovra::frame;

struct KovraFrameWriter {
    KovraFrameParams params{};
    int32_t level = KovraLevelExact;
    size_t prefix = 0;  // block header and checksum
    Buffer input;       // one block of input being gathered
    size_t inputLen = 0;
    Buffer output;  // the header, one encoded block or the end: held output
    size_t outputPos = 0, outputLen = 0;
    Buffer workspace;  // the codec's tables
    KovraFrameHash hash{};
    IndexBuilder index;  // with KovraFrameIndex: the blocks written so far
    uint64_t contentLen = 0;
    bool headerQueued = false, ended = false, endQueued = false, indexQueued = false;
    int32_t error = StatusOk;
};

namespace {

// Makes the failure permanent: later write and end calls with valid arguments return it again.
// Argument errors are returned without coming here, so the writer stays usable after them.
int32_t Fail(KovraFrameWriter *w, int32_t status) {
    w->error = status;
    return status;
}

void QueueHeader(KovraFrameWriter *w) {
    size_t n = w->output.capacity;
    KovraFrameWriteHeader(w->output.data, &n, &w->params);
    w->outputPos = 0;
    w->outputLen = n;
    w->headerQueued = true;
}

// Encodes a whole block of data into dst (room for prefix + n) and counts it.
size_t EncodeInto(KovraFrameWriter *w, uint8_t *dst, const uint8_t *data, size_t n) {
    size_t len = w->prefix + n;
    EncodeBlockAt(dst, &len, data, n, w->params, w->level, w->workspace.data, w->workspace.capacity);
    if (HasIndex(w->params) && !w->index.add(dst)) w->error = StatusFrameOutOfMemory;
    return len;
}

// The index goes out through the output buffer, grown to hold it.
bool QueueIndex(KovraFrameWriter *w) {
    size_t len = 0;
    const uint8_t *index = w->index.finish(len);
    if (!index || !w->output.reserve(len)) return false;
    std::memcpy(w->output.data, index, len);
    w->outputPos = 0;
    w->outputLen = len;
    w->indexQueued = true;
    return true;
}

void QueueInputBlock(KovraFrameWriter *w) {
    w->outputPos = 0;
    w->outputLen = EncodeInto(w, w->output.data, w->input.data, w->inputLen);
    w->inputLen = 0;
}

// True when nothing is held any more, which is also so when nothing was queued, even with no room
// in dst.
bool Flush(KovraFrameWriter *w, uint8_t *dst, size_t capacity, size_t &produced) {
    Drain(w->output, w->outputPos, w->outputLen, dst, capacity, produced);
    return w->outputPos == w->outputLen;
}

// Input goes into the hash as it is taken, so the blocks' order is the
// content's order.
void Take(KovraFrameWriter *w, const uint8_t *src, size_t n) {
    KovraFrameHashUpdate(&w->hash, src, n);
    w->contentLen += n;
}

}  // namespace

extern "C" KovraFrameWriter *KovraFrameWriterCreate(const KovraFrameParams *params,
                                                    int32_t *status) {
    KovraFrameEncodeParams e = KovraFrameDefaultEncodeParams();
    if (params) e.frame = *params;
    return KovraFrameWriterCreateLevel(&e, status);
}

extern "C" KovraFrameWriter *KovraFrameWriterCreateLevel(const KovraFrameEncodeParams *params,
                                                         int32_t *status) {
    int32_t ignored;
    if (!status) status = &ignored;
    KovraFrameParams p;
    int32_t level = KovraLevelExact;
    if (!ReadEncodeParams(params, p, level)) {
        *status = StatusInvalidArgument;
        return nullptr;
    }
    // Allocated with malloc rather than new, so that a C program needs no
    // C++ run-time to link the library.
    void *memory = std::malloc(sizeof(KovraFrameWriter));
    auto *w = memory ? new (memory) KovraFrameWriter : nullptr;
    if (!w) {
        *status = StatusFrameOutOfMemory;
        return nullptr;
    }
    w->params = p;
    w->level = level;
    w->prefix = BlockPrefixSize(p.flags);
    const size_t outputSize = w->prefix + p.blockSize;  // also holds a header or an end
    if (!w->input.reserve(p.blockSize) || !w->output.reserve(outputSize) ||
        !w->workspace.reserve(KovraFrameEncodeLevelWorkspaceSize(level))) {
        KovraFrameWriterFree(w);
        *status = StatusFrameOutOfMemory;
        return nullptr;
    }
    KovraFrameHashReset(&w->hash);
    *status = StatusOk;
    return w;
}

extern "C" void KovraFrameWriterFree(KovraFrameWriter *writer) {
    if (!writer) return;
    writer->~KovraFrameWriter();
    std::free(writer);
}

namespace {

// A refusal hands over nothing and takes nothing, and says so.
int32_t Refuse(int32_t status, size_t *dstLen, size_t *srcLen) {
    *dstLen = 0;
    if (srcLen) *srcLen = 0;
    return status;
}

}  // namespace

extern "C" int32_t KovraFrameWrite(KovraFrameWriter *w, uint8_t *dst, size_t *dstLen,
                                   const uint8_t *src, size_t *srcLen) {
    if (!w || !dstLen || !srcLen || (!dst && *dstLen) || (!src && *srcLen) ||
        kovra::buffersOverlap(dst, *dstLen, src, *srcLen))
        return StatusInvalidArgument;
    if (w->error != StatusOk) return Refuse(w->error, dstLen, srcLen);
    if (w->ended) return StatusInvalidArgument;
    const size_t capacity = *dstLen, available = *srcLen;
    if ((w->params.flags & KovraFrameContentSize) &&
        available > w->params.contentSize - w->contentLen)
        return Refuse(Fail(w, StatusFrameContentSize), dstLen, srcLen);
    if (!w->headerQueued) QueueHeader(w);

    const size_t blockSize = w->params.blockSize;
    size_t produced = 0, taken = 0;
    while (Flush(w, dst, capacity, produced) && taken < available) {
        const size_t rest = available - taken;
        if (w->inputLen == 0 && rest >= blockSize && capacity - produced >= w->prefix + blockSize) {
            // A whole block in the input and room for it: no copies.
            Take(w, src + taken, blockSize);
            produced += EncodeInto(w, dst + produced, src + taken, blockSize);
            taken += blockSize;
            continue;
        }
        const size_t n = rest < blockSize - w->inputLen ? rest : blockSize - w->inputLen;
        std::memcpy(w->input.data + w->inputLen, src + taken, n);
        Take(w, src + taken, n);
        w->inputLen += n;
        taken += n;
        if (w->inputLen == blockSize) QueueInputBlock(w);
    }
    if (w->error != StatusOk) return Refuse(w->error, dstLen, srcLen);
    *dstLen = produced;
    *srcLen = taken;
    return StatusOk;
}

extern "C" int32_t KovraFrameWriterEnd(KovraFrameWriter *w, uint8_t *dst, size_t *dstLen) {
    if (!w || !dstLen || (!dst && *dstLen)) return StatusInvalidArgument;
    if (w->error != StatusOk) return Refuse(w->error, dstLen, nullptr);
    if (!w->ended && (w->params.flags & KovraFrameContentSize) &&
        w->contentLen != w->params.contentSize)
        return Refuse(Fail(w, StatusFrameContentSize), dstLen, nullptr);
    w->ended = true;
    if (!w->headerQueued) QueueHeader(w);

    const size_t capacity = *dstLen;
    size_t produced = 0;
    while (Flush(w, dst, capacity, produced)) {
        if (w->inputLen) {
            QueueInputBlock(w);
        } else if (!w->endQueued) {
            size_t n = w->output.capacity;
            KovraFrameWriteEnd(w->output.data, &n, KovraFrameHashDigest(&w->hash));
            w->outputPos = 0;
            w->outputLen = n;
            w->endQueued = true;
        } else if (HasIndex(w->params) && !w->indexQueued) {
            if (!QueueIndex(w)) return Refuse(Fail(w, StatusFrameOutOfMemory), dstLen, nullptr);
        } else {
            break;
        }
    }
    if (w->error != StatusOk) return Refuse(w->error, dstLen, nullptr);
    *dstLen = produced;
    return StatusOk;
}

// Counts encoded bytes only; input still being gathered does not show here.
extern "C" size_t KovraFrameWriterPending(const KovraFrameWriter *w) {
    return w ? w->outputLen - w->outputPos : 0;
}
