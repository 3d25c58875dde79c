// What every part of the binding shares: views of Python buffers, bytes
// objects filled in place, and the one failure type that becomes KovraError.
#pragma once

#include <pybind11/pybind11.h>

#include "kovra32_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kovra::python {

namespace pyb = pybind11;

// A C-contiguous view of any object with the buffer protocol, held for one
// call. The object cannot be resized while the view is held, so the codec may
// read or write it with the GIL released.
class ByteView {
public:
    ByteView(pyb::handle object, bool writable);
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView &) = delete;
    ByteView &operator=(const ByteView &) = delete;

    uint8_t *data() const { return static_cast<uint8_t *>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// A bytes object of a given capacity that the codec writes directly, then cut
// to the length produced: no copy of the result.
class BytesOut {
public:
    explicit BytesOut(size_t capacity);
    ~BytesOut() { Py_XDECREF(object_); }
    BytesOut(const BytesOut &) = delete;
    BytesOut &operator=(const BytesOut &) = delete;

    uint8_t *data() const { return reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(object_)); }
    // Needs the GIL.
    pyb::bytes finish(size_t length);

    // Needs the GIL; keeps the bytes before the new capacity.
    void resize(size_t capacity);

private:
    PyObject *object_ = nullptr;
};

// Output gathered into a bytes object that grows as it is produced, up to a
// ceiling: memory follows what was decoded, never what data claims before
// its blocks are checked. Usable without the GIL, which it takes to grow.
class GrowingBytes {
public:
    explicit GrowingBytes(uint64_t ceiling);
    // Room for bytes [0, end), end <= the ceiling; the bytes may move.
    uint8_t *reserve(size_t end);
    // Needs the GIL.
    pyb::bytes finish(size_t length) { return out_.finish(length); }

private:
    size_t ceiling_;
    size_t capacity_;
    BytesOut out_;
};

// A failure of the codec or of a frame, with where it happened. Thrown by the
// binding's C++ code (with or without the GIL) and turned into
// kovra.KovraError when it reaches Python.
struct Failure {
    int32_t status = 0;
    std::string where;   // "block 2 at offset 4194330", or empty
    std::string detail;  // replaces the library's text when set
    std::optional<uint64_t> frame;  // counted from 1 in the data
    std::optional<uint64_t> block;  // counted from 1 in its frame
    std::optional<uint64_t> offset;
};

[[noreturn]] void fail(int32_t status, std::string where = {}, std::string detail = {});

// A failure where the library's frame reader says it happened, named as the
// kovra tool names it; detail replaces the library's text when set.
Failure failureAt(const KovraFrameLocation &where, std::string detail = {});
[[noreturn]] void failAt(const KovraFrameLocation &where);

// Installs the translation of Failure into kovra.KovraError.
void registerFailure();

std::string byteCount(uint64_t n);

}  // namespace kovra::python
