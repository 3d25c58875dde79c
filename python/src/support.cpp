/*
 * Carries buffers and errors between Python and the codec. Buffers are borrowed through the buffer
 * protocol or created as bytes objects to be filled in place. Errors travel as plain C++ Failure
 * values, which need no Python call to throw, and the registered translator builds the Python
 * exception from them once they reach pybind11.
 */
#include "support.h"

#include "kovra32_frame.h"

#include <cstdio>
#include <exception>

namespace kovra::python {

ByteView::ByteView(pyb::handle object, bool writable) {
    // Asking for a writable view makes read-only objects such as bytes fail here.
    const int flags = writable ? PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE : PyBUF_C_CONTIGUOUS;
    // The destructor does not run after a throw from the constructor, so a view that was not
    // obtained is not released.
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0)
        throw pyb::error_already_set();
}

BytesOut::BytesOut(size_t capacity) {
    // Checked before the cast, which would turn a larger size negative.
    if (capacity > size_t(PY_SSIZE_T_MAX))
        throw std::bad_alloc();
    object_ = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(capacity));
    if (!object_)
        throw pyb::error_already_set();
}

pyb::bytes BytesOut::finish(size_t length) {
    // An exact fit skips the resize.
    if (length != size_t(PyBytes_GET_SIZE(object_)) && _PyBytes_Resize(&object_, Py_ssize_t(length)) != 0) {
        object_ = nullptr;  // _PyBytes_Resize released it
        throw pyb::error_already_set();
    }
    PyObject *done = object_;
    // Ownership passes to the returned object, so the destructor must find null.
    object_ = nullptr;
    return pyb::reinterpret_steal<pyb::bytes>(done);
}

void fail(int32_t status, std::string where, std::string detail) {
    throw Failure{status, std::move(where), std::move(detail), std::nullopt, std::nullopt};
}

void failAtBlock(int32_t status, uint64_t block, uint64_t offset) {
    throw Failure{status, "block " + std::to_string(block) + " at offset " + std::to_string(offset), {}, block,
                  offset};
}

void failAt(int32_t status, const std::string &what, uint64_t offset) {
    throw Failure{status, what + " at offset " + std::to_string(offset), {}, std::nullopt, offset};
}

namespace {

pyb::object optionalInt(const std::optional<uint64_t> &value) {
    return value ? pyb::object(pyb::int_(*value)) : pyb::object(pyb::none());
}

void raiseKovraError(const Failure &failure) {
    const std::string text = KovraFrameStatusText(failure.status);
    std::string message = failure.where.empty() ? "" : failure.where + ": ";
    // A detail replaces the library's text in the message only; the text argument below keeps the
    // library's wording.
    message += failure.detail.empty() ? text : failure.detail;
    char code[32];
    // Status 259 gives " (status 0x103)".
    std::snprintf(code, sizeof code, " (status 0x%X)", unsigned(failure.status));
    message += code;
    const pyb::object errorClass = pyb::module_::import("kovra._errors").attr("KovraError");
    const pyb::object error = errorClass(message, failure.status, text,
                                         failure.where.empty() ? pyb::object(pyb::none()) : pyb::str(failure.where),
                                         optionalInt(failure.block), optionalInt(failure.offset));
    PyErr_SetObject(errorClass.ptr(), error.ptr());
}

}  // namespace

void registerFailure() {
    pyb::register_exception_translator([](std::exception_ptr pending) {
        try {
            // Exceptions of other types leave this function and go on to pybind11's other
            // translators.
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

std::string byteCount(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace kovra::python
