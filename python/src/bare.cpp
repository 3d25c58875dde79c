/*
 * Encodes and decodes headerless streams for the Python binding. Compression reserves worst-case
 * output, encodes with the GIL released using a per-thread scratch buffer, and finishes the result
 * at the length written. Decoding takes two passes over the same input: bareDecodedSize walks it
 * for its size, the caller provides that much room, and bareDecode is given that size.
 */
#include "bare.h"

#include "oneshot.h"
#include "support.h"

#include <memory>

namespace kovra::python {

void *threadWorkspace(Level level) {
    thread_local std::unique_ptr<uint64_t[]> workspace;
    thread_local uint32_t size = 0;
    const uint32_t need = encodeWorkspaceSize(level);
    if (size < need) {
        // The + 1 covers a partial word: a need of 20 gives 20 / 8 + 1 = 3 words, or 24 bytes.
        // size changes only after this succeeds, so a failed allocation leaves the old buffer and
        // size in step.
        workspace = std::make_unique_for_overwrite<uint64_t[]>(need / sizeof(uint64_t) + 1);
        size = need;
    }
    return workspace.get();
}

pyb::bytes compressBare(const ByteView &input, Level level) {
    checkLevel(level);
    const size_t n = input.size();
    // The format cannot express empty data; like the tools, empty stays empty.
    if (n == 0)
        return pyb::bytes("", 0);
    if (n > KovraMaxInput)
        fail(StatusInvalidArgument, {},
             "a bare stream holds less than 2 GiB; this input is " + byteCount(n) + " (use frame=True)");
    const uint32_t capacity = KovraMaxEncodedSize(uint32_t(n)) + 1;  // always enough
    BytesOut out(capacity);
    uint32_t length = capacity;
    int32_t status;
    {
        pyb::gil_scoped_release unlocked;
        status = encodeStream(level, out.data(), &length, input.data(), uint32_t(n), threadWorkspace(level));
    }
    if (status != StatusOk)
        fail(status);
    return out.finish(length);
}

uint64_t bareDecodedSize(const uint8_t *src, size_t n) {
    // The cast below would keep only the low 32 bits: 2^32 + 10 bytes would be walked as 10.
    if (n > UINT32_MAX)
        fail(StatusInvalidArgument, {}, "a bare stream is shorter than 4 GiB; this input is " + byteCount(n));
    uint64_t size = 0;
    const int32_t status = KovraDecodedSize(src, uint32_t(n), &size);
    if (status != StatusOk)
        fail(status, "the stream at decoded byte " + std::to_string(size));
    return size;
}

void bareDecode(uint8_t *dst, uint64_t size, const uint8_t *src, size_t n) {
    // KovraDecode stops with success when its output is full, so a stream is
    // only ever decoded into exactly the size its walk found.
    if (size > UINT32_MAX)
        fail(StatusFrameOutputTooSmall, {},
             "the stream decodes to " + byteCount(size) + ", more than one call can decode (4 GiB - 1)");
    uint32_t length = uint32_t(size);
    const int32_t status = KovraDecode(dst, &length, src, uint32_t(n));
    if (status != StatusOk)
        fail(status);
    // A stream that ends early would otherwise leave the tail of dst unwritten and still count as
    // success.
    if (length != size)
        fail(StatusFrameBlockCorrupt, {}, "the stream decoded to " + byteCount(length) + ", not " + byteCount(size));
}

}  // namespace kovra::python
