#include "bare.h"

#include "oneshot.h"
#include "support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
    const uint32_t capacity = KovraEncodeBound(uint32_t(n));  // enough for every level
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

namespace {

// The first guess at a bare stream's decoded size: far above what the
// format's ratios give on most data, and bounded by the input's own size, so
// a hostile stream cannot make it large. Pages past the output are never
// touched, so only the bytes decoded take memory.
uint64_t firstGuess(size_t n) { return 16 * uint64_t(n) + (64 << 10); }

// Outputs up to this size are decoded into a buffer that each thread keeps
// and then copied into a bytes object of their exact size: memory that was
// written before costs far less to write than fresh pages, whose first
// touch is a page fault, and an exact-size object is what the allocator
// reuses from one call to the next.
constexpr uint64_t kKeptBuffer = 32 << 20;

// Null when there is no memory for it.
uint8_t *keptBuffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kKeptBuffer]);
    return buffer.get();
}

// Decodes without the GIL; StatusOk with *length < capacity means the
// stream ended inside the buffer, so that *length is its decoded size.
int32_t decodeUnlocked(uint8_t *dst, uint32_t capacity, uint32_t *length, const ByteView &input) {
    pyb::gil_scoped_release unlocked;
    *length = capacity;
    return KovraDecode(dst, length, input.data(), uint32_t(input.size()));
}

// Fresh memory costs a page fault at each page's first write; the
// processor's large pages take one per 2 MiB instead. Only a hint: where
// the system does not give them, nothing changes.
void askForLargePages(char *start, uint64_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = 2 << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start, (void)size;
#endif
}

// A bytes object of `size` bytes, or null (with no exception pending) when
// there is no memory for it.
PyObject *bytesOrNull(uint64_t size) {
    PyObject *object = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size));
    if (!object) PyErr_Clear();
    return object;
}

}  // namespace

std::optional<pyb::bytes> decompressBareAtOnce(const ByteView &input, uint64_t limit) {
    const size_t n = input.size();
    if (n == 0 || n > UINT32_MAX) return std::nullopt;
    // One byte more than the limit allows, so that output that reaches the
    // limit is told from output that passes it.
    const uint64_t capacity = std::min<uint64_t>({firstGuess(n), limit == UINT64_MAX ? limit : limit + 1,
                                                  UINT32_MAX, uint64_t(PY_SSIZE_T_MAX)});
    // Done only when the stream ended inside the buffer: an output that
    // filled it may go on, and a failure may be one of the capacity or may
    // need the walk's report of where it happened.
    uint32_t length = 0;
    if (uint8_t *kept = capacity <= kKeptBuffer ? keptBuffer() : nullptr) {
        if (decodeUnlocked(kept, uint32_t(capacity), &length, input) != StatusOk || length >= capacity)
            return std::nullopt;
        BytesOut out(length);
        std::memcpy(out.data(), kept, length);
        return out.finish(length);
    }
    PyObject *object = bytesOrNull(capacity);
    if (!object) return std::nullopt;
    askForLargePages(PyBytes_AS_STRING(object), capacity);
    const int32_t status =
        decodeUnlocked(reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(object)), uint32_t(capacity), &length, input);
    if (status != StatusOk || length >= capacity) {
        Py_DECREF(object);
        return std::nullopt;
    }
    if (_PyBytes_Resize(&object, Py_ssize_t(length)) != 0) throw pyb::error_already_set();
    return pyb::reinterpret_steal<pyb::bytes>(object);
}

}  // namespace kovra::python
