#include "incremental.h"
#include "settings.h"
#include "streams.h"

#include <pybind11/stl.h>

#include <algorithm>

namespace kovra::python {
namespace {

constexpr size_t kMinOutputStep = 64 * 1024;

// Makes room for at least `want` more bytes after `used` in out, never past
// `limit` bytes in all; doubling keeps the copies of a long output few.
void growOutput(std::vector<uint8_t> &out, size_t used, size_t want, size_t limit) {
    if (out.size() - used >= want || out.size() >= limit)
        return;
    const size_t grown = std::max(out.size() * 2, used + std::max(want, kMinOutputStep));
    out.resize(std::min(grown, limit));
}

// The bytes of out_ produced so far, as bytes; a large buffer is let go so
// that an object used once for a big piece does not keep its memory.
pyb::bytes takeBytes(std::vector<uint8_t> &out, size_t &used, size_t keep) {
    pyb::bytes result(reinterpret_cast<const char *>(out.data()), used);
    used = 0;
    if (out.size() > keep)
        out = {};
    return result;
}

// The length (1 to 3) of the end of src that is a first part of the frame
// magic number, or 0: the library's probe takes such a short piece for a
// frame cut there.
size_t magicPrefixAtEnd(const uint8_t *src, size_t n) {
    for (size_t length = std::min<size_t>(KovraFrameProbeSize - 1, n); length > 0; --length)
        if (KovraFrameProbe(src + n - length, length) == 1)
            return length;
    return 0;
}

}  // namespace

// ---- writing ----------------------------------------------------------------

// The writer is kovra.open's; flushed_ is read and set with the GIL held.
pyb::bytes Compressor::compress(const ByteView &data) {
    if (flushed_)
        fail(StatusInvalidArgument, {}, "compress() after flush(): the frame is already ended");
    return writer_.compress(data);
}

pyb::bytes Compressor::flush() {
    if (flushed_)
        fail(StatusInvalidArgument, {}, "flush() after flush(): the frame is already ended");
    flushed_ = true;
    return writer_.finish();
}

// ---- reading ----------------------------------------------------------------

Decompressor::Decompressor() {
    int32_t status = StatusOk;
    reader_.reset(KovraFrameReaderCreate(&status));
    if (!reader_)
        fail(status);
}

bool Decompressor::atFrameEnd() const {
    const int32_t status = KovraFrameReaderFinish(reader_.get());
    return status == StatusOk || status == StatusFrameOutputTooSmall;
}

// Hands src to the reader until it is all taken, the output reaches limit, or
// the bytes after the last frame begin no frame; returns the bytes taken.
size_t Decompressor::feed(const uint8_t *src, size_t n, size_t limit) {
    size_t taken = 0;
    for (;;) {
        growOutput(out_, outLen_, kMinOutputStep, limit);
        const size_t room = std::min(out_.size(), limit) - outLen_;
        size_t written = room, used = n - taken;
        const int32_t status = KovraFrameRead(reader_.get(), out_.data() + outLen_, &written, src + taken, &used);
        outLen_ += written;
        taken += used;
        if (status == StatusFrameTrailingData) {
            trailing_ = true;
            return taken;
        }
        if (status != StatusOk)
            failReader(reader_.get(), status);
        if (outLen_ == limit) {
            outputFull_ = true;
            return taken;
        }
        // Room left: the reader has taken all the input it was given.
        if (written < room)
            return taken;
    }
}

void Decompressor::run(const uint8_t *src, size_t n, size_t limit) {
    // The reader gathers the first bytes of a header that are cut at the end
    // of its input and cannot give them back; so when the input ends, right
    // after a frame, with a first part of the magic number, those bytes wait
    // here for the rest: should they begin no frame, they go to unused_data.
    const size_t suffix = magicPrefixAtEnd(src, n);
    size_t taken = feed(src, n - suffix, limit);
    if (suffix != 0 && !trailing_ && !outputFull_ && taken == n - suffix && !atFrameEnd())
        taken += feed(src + taken, suffix, limit);
    std::vector<uint8_t> &rest = trailing_ ? unused_ : held_;
    rest.assign(src + taken, src + n);
}

pyb::bytes Decompressor::decompress(const ByteView &data, int64_t maxLength) {
    const size_t limit = maxLength < 0 ? SIZE_MAX : size_t(maxLength);
    {
        pyb::gil_scoped_release unlocked;
        const std::lock_guard turn(lock_);
        if (flushed_)
            fail(StatusInvalidArgument, {}, "decompress() after flush()");
        outputFull_ = false;
        if (trailing_) {
            unused_.insert(unused_.end(), data.data(), data.data() + data.size());
        } else if (held_.empty()) {
            run(data.data(), data.size(), limit);
        } else {
            std::vector<uint8_t> input = std::move(held_);
            input.insert(input.end(), data.data(), data.data() + data.size());
            run(input.data(), input.size(), limit);
        }
    }
    return takeBytes(out_, outLen_, 4 * kMinOutputStep);
}

pyb::bytes Decompressor::flush() {
    {
        pyb::gil_scoped_release unlocked;
        const std::lock_guard turn(lock_);
        if (flushed_)
            fail(StatusInvalidArgument, {}, "flush() after flush()");
        flushed_ = true;
        outputFull_ = false;
        if (!trailing_) {
            std::vector<uint8_t> input = std::move(held_);
            run(input.data(), input.size(), SIZE_MAX);
        }
    }
    return takeBytes(out_, outLen_, 0);
}

bool Decompressor::eof() const {
    const std::lock_guard turn(lock_);
    return trailing_ || (held_.empty() && KovraFrameReaderFinish(reader_.get()) == StatusOk);
}

bool Decompressor::needsInput() const {
    if (eof())
        return false;
    const std::lock_guard turn(lock_);
    return !outputFull_;
}

pyb::bytes Decompressor::unusedData() const {
    const std::lock_guard turn(lock_);
    return pyb::bytes(reinterpret_cast<const char *>(unused_.data()), unused_.size());
}

// ---- the module's part --------------------------------------------------------

namespace {

// The settings arrive as Python objects so that any out of range, however
// large or negative, raises KovraError rather than the conversion's TypeError.
std::unique_ptr<Compressor> makeCompressor(pyb::handle level, pyb::handle blockSize) {
    return std::make_unique<Compressor>(levelSetting(level), blockSizeSetting(blockSize));
}

}  // namespace

void registerIncremental(pyb::module_ &m) {
    namespace py = pybind11;
    py::class_<Compressor>(m, "Compressor", R"(Writes one frame from data given in pieces (see compressobj).)")
        .def(py::init(&makeCompressor), py::arg("level") = py::none(), py::kw_only(),
             py::arg("block_size") = py::none())
        .def(
            "compress", [](Compressor &c, py::handle data) { return c.compress(ByteView(data, false)); },
            py::arg("data"),
            "Take all of data; return the frame bytes ready so far, often none until a block is full.")
        .def("flush", &Compressor::flush, "End the frame and return its last bytes. The object takes no more data.");

    py::class_<Decompressor>(m, "Decompressor", R"(Reads frames from data given in pieces (see decompressobj).)")
        .def(py::init<>())
        .def(
            "decompress",
            [](Decompressor &d, py::handle data, int64_t maxLength) {
                return d.decompress(ByteView(data, false), maxLength);
            },
            py::arg("data"), py::arg("max_length") = -1,
            R"(Decode data, after any input held from before, and return the bytes it gives.

max_length >= 0: return at most that many bytes and keep the rest of the
input for the next call (needs_input is then False). Raises KovraError on
damage; the calls after it raise the same error.)")
        .def("flush", &Decompressor::flush,
             "Return everything the input held decodes to. The object takes no more data; eof tells whether the "
             "input ended after a whole frame.")
        .def_property_readonly("eof", &Decompressor::eof,
                               "True when the input so far ends after a whole frame (a later frame may follow "
                               "and is read too), or when bytes after the frames begin no frame.")
        .def_property_readonly("needs_input", &Decompressor::needsInput,
                               "False when decompress() can give more output before it needs more data.")
        .def_property_readonly("unused_data", &Decompressor::unusedData,
                               "Bytes after the last frame that do not begin another frame.");

    m.def(
        "compressobj",
        &makeCompressor,
        py::arg("level") = py::none(), py::kw_only(), py::arg("block_size") = py::none(),
        R"(An object that compresses data given in pieces into one frame, as zlib.compressobj does.

compress(data) returns the bytes ready so far and flush() the rest; the
whole is a framed file with block checksums that `kovra -d` decodes.
Memory stays at about two blocks (block_size: a power of two from 64 KiB to
64 MiB, default 4 MiB). level: None (the default level), 0 (the exact encoder) or 1 to 9.)");
    m.def("decompressobj", [] { return std::make_unique<Decompressor>(); },
          R"(An object that decompresses frames given in pieces, as zlib.decompressobj does.

One frame or several in a row are read; every checksum is verified, and no
byte of a block is returned before its block checksum has matched. Bytes
after the frames that begin no frame end up in unused_data. After flush(),
check eof: False means the input was cut short.)");
}

}  // namespace kovra::python
