/*
 * Shared support for the bindings: views of Python buffers, bytes objects filled in place, and
 * errors. Code that fails throws a Failure made of plain C++ values, which needs no GIL, and the
 * translator set up by registerFailure later turns it into Python's KovraError. GrowingBytes
 * builds on BytesOut for output whose final size is not known at the start, up to a ceiling.
 */
#include "support.h"

#include "kovra32_frame.h"

#include <algorithm>
#include <exception>

namespace kovra::python {

ByteView::ByteView(pyb::handle object, bool writable) {
    // C-contiguous is required because callers treat the data as one run of bytes; a strided array
    // raises a Python error here. With writable set, so does a read-only object.
    const int flags = writable ? PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE : PyBUF_C_CONTIGUOUS;
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0)
        throw pyb::error_already_set();
}

BytesOut::BytesOut(size_t capacity) {
    // Checked before the cast, which would otherwise turn a huge size into a negative one.
    if (capacity > size_t(PY_SSIZE_T_MAX))
        throw std::bad_alloc();
    // A null source leaves the bytes uninitialised, so the caller must write every byte it keeps
    // before calling finish.
    object_ = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(capacity));
    if (!object_)
        throw pyb::error_already_set();
}

pyb::bytes BytesOut::finish(size_t length) {
    if (length != size_t(PyBytes_GET_SIZE(object_)) && _PyBytes_Resize(&object_, Py_ssize_t(length)) != 0) {
        object_ = nullptr;  // _PyBytes_Resize released it
        throw pyb::error_already_set();
    }
    PyObject *done = object_;
    // Ownership passes to the returned object, so this one must forget it.
    object_ = nullptr;
    return pyb::reinterpret_steal<pyb::bytes>(done);
}

// The bytes object may move, so pointers into it taken earlier are no longer valid.
void BytesOut::resize(size_t capacity) {
    if (capacity > size_t(PY_SSIZE_T_MAX))
        throw std::bad_alloc();
    if (_PyBytes_Resize(&object_, Py_ssize_t(capacity)) != 0) {
        object_ = nullptr;  // _PyBytes_Resize released it
        throw pyb::error_already_set();
    }
}

namespace {

// The first bytes object before any growth: small, but not empty (the
// empty bytes object is shared, and cannot grow).
constexpr size_t kFirstCapacity = size_t(1) << 20;

size_t firstCapacity(uint64_t ceiling) {
    return ceiling == 0 ? 0 : size_t(std::min<uint64_t>(ceiling, kFirstCapacity));
}

}  // namespace

GrowingBytes::GrowingBytes(uint64_t ceiling)
    : ceiling_(size_t(std::min<uint64_t>(ceiling, PY_SSIZE_T_MAX))), capacity_(firstCapacity(ceiling)),
      out_(capacity_) {}

uint8_t *GrowingBytes::reserve(size_t end) {
    if (end > capacity_) {
        if (end > ceiling_)
            throw std::bad_alloc();  // the caller's plan is wrong, not the data
        // Doubling keeps the moves few; realloc of large blocks remaps pages
        // rather than copying them.
        const size_t grown = std::min(ceiling_, std::max(end, capacity_ > ceiling_ / 2 ? ceiling_ : capacity_ * 2));
        // Callers may be running with the GIL released, but resizing a Python object needs it.
        const pyb::gil_scoped_acquire locked;
        out_.resize(grown);
        capacity_ = grown;
    }
    return out_.data();
}

void fail(int32_t status, std::string where, std::string detail) {
    throw Failure{status, std::move(where), std::move(detail), std::nullopt, std::nullopt, std::nullopt};
}

namespace {

// Gives text such as "block 3 at offset 4096". Past the first frame the default case says "the
// data", as what follows a frame need not be a header.
std::string partName(const KovraFrameLocation &where) {
    const std::string offset = " at offset " + std::to_string(where.inputOffset);
    switch (where.part) {
    case KovraFramePartBlock: return "block " + std::to_string(where.block) + offset;
    case KovraFramePartEnd: return "the end of the frame" + offset;
    case KovraFramePartIndex: return "the index after the frame's end" + offset;
    default: return (where.frame > 1 ? "the data" : "the frame header") + offset;
    }
}

}  // namespace

Failure failureAt(const KovraFrameLocation &where, std::string detail) {
    // The block number is passed on only when the failure lies in a block; otherwise Python sees
    // None.
    const bool inBlock = where.part == KovraFramePartBlock;
    return Failure{where.status,
                   partName(where),
                   std::move(detail),
                   where.frame,
                   inBlock ? std::optional<uint64_t>(where.block) : std::nullopt,
                   where.inputOffset};
}

void failAt(const KovraFrameLocation &where) { throw failureAt(where); }

namespace {

pyb::object optionalInt(const std::optional<uint64_t> &value) {
    return value ? pyb::object(pyb::int_(*value)) : pyb::object(pyb::none());
}

// The message is the place, if known, then the detail or else the library's text, then the status.
// The library's text is also passed on its own, even when a detail replaces it in the message.
void raiseKovraError(const Failure &failure) {
    const std::string text = KovraFrameStatusText(failure.status);
    std::string message = failure.where.empty() ? "" : failure.where + ": ";
    message += failure.detail.empty() ? text : failure.detail;
    message += " (status " + std::to_string(failure.status) + ")";  // in decimal, as the tool says it
    const pyb::object errorClass = pyb::module_::import("kovra._errors").attr("KovraError");
    const pyb::object error = errorClass(message, failure.status, text,
                                         failure.where.empty() ? pyb::object(pyb::none()) : pyb::str(failure.where),
                                         optionalInt(failure.block), optionalInt(failure.offset),
                                         optionalInt(failure.frame));
    PyErr_SetObject(errorClass.ptr(), error.ptr());
}

}  // namespace

void registerFailure() {
    // Exceptions other than Failure leave this function uncaught, which is how pybind11 knows to
    // try its other translators.
    pyb::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending)
                std::rethrow_exception(pending);
        } catch (const Failure &failure) {
            try {
                raiseKovraError(failure);
            } catch (pyb::error_already_set &error) {
                error.restore();  // the error class could not be built: report that
            }
        }
    });
}

// Only 1 takes the singular: "0 bytes", "1 byte", "2 bytes".
std::string byteCount(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace kovra::python
