// The extension module kovra._kovra: the package's calls over the public C
// API. Every codec call runs with the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <tuple>
#include <utility>

#include "frameinfo.h"
#include "seeker.h"
#include "incremental.h"
#include "kovra32_frame.h"
#include "frames.h"
#include "oneshot.h"
#include "shuffle_binding.h"
#include "settings.h"
#include "streams.h"
#include "support.h"

namespace py = pybind11;
using namespace kovra::python;

namespace {

// The level, block size and thread count come in as bare handles and are converted in the body, so
// pybind11's own argument conversion does not reject a huge or negative number with a TypeError
// before the setting functions can raise KovraError.
py::bytes compress(py::handle data, py::handle levelValue, bool frame, py::handle blockSizeValue,
                   py::handle threadsValue) {
    const Level level = levelSetting(levelValue);
    const std::optional<uint64_t> blockSize = blockSizeSetting(blockSizeValue);
    const unsigned threads = threadsSetting(threadsValue);
    // Taken only after the settings are converted, so a bad setting is reported before data is
    // looked at. The false asks for reading only; buffers to be written to are opened with true.
    const ByteView input(data, false);
    if (!frame) {
        // Tests whether a block size was given at all, not its value, so even a size that suits
        // frames is refused here, as a ValueError.
        if (blockSize)
            throw py::value_error("block_size is for frames (frame=True)");
        // threads has been checked by now but is not passed on: a bare stream is one call on this
        // thread.
        return compressBare(input, level);
    }
    return compressFrame(input, level, blockSize, threads);
}

py::bytes decompress(py::handle data, py::handle maxSize) {
    // The optional keeps None apart from 0: decompressAny turns no value into UINT64_MAX, while
    // max_size=0 admits only data that decodes to nothing. The limit is inclusive, so max_size=10
    // accepts 10 bytes and refuses 11.
    const std::optional<uint64_t> limit = maxSizeSetting(maxSize);
    return decompressAny(ByteView(data, false), limit);
}

// Decoding into the bytes being decoded would read what it has just written.
void refuseOverlap(const ByteView &input, const ByteView &output) {
    // Both ranges are half open, so buffers that only touch are allowed: with input at [100, 200),
    // an output at [200, 300) fails the second test (200 < 200), while one at [199, 299) passes
    // both and is refused.
    if (input.data() < output.data() + output.size() && output.data() < input.data() + input.size())
        throw py::value_error("out overlaps data");
}

// Returns how much of out was filled, which may be less than its size. The views are locals that
// last through the whole call, because decompressAnyInto works on their pointers with the GIL
// released.
size_t decompressInto(py::handle data, py::handle out) {
    const ByteView input(data, false);
    const ByteView output(out, true);
    refuseOverlap(input, output);
    return decompressAnyInto(input, output);
}

// For frames this is the sum the block headers claim, so a size returned here does not promise
// that decompress will succeed. A fault met on the header walk is thrown, whereas decompressAny
// drops it and lets decoding report the first fault.
uint64_t decodedSize(py::handle data) { return decodedSizeAny(ByteView(data, false)); }

// (bytes written into out, bytes taken from data)
std::tuple<size_t, size_t> readInto(FrameStreamReader &reader, py::handle data, py::handle out) {
    const ByteView input(data, false);
    const ByteView output(out, true);
    refuseOverlap(input, output);
    // Declared after the views and before the lock, and the order matters. Waiting for the lock
    // with the GIL held would stall the other Python threads for as long as another read takes. On
    // the way out, by return or by exception, the lock is let go first, then the GIL is taken
    // back, and the views are destroyed last, with the GIL held.
    py::gil_scoped_release unlocked;
    const std::lock_guard turn(reader.lock());
    // A plain C++ tuple can be built without the GIL; pybind11 makes the Python tuple after this
    // function has returned and the GIL is held again.
    return reader.read(output.data(), output.size(), input.data(), input.size());
}

// The library's published result codes, for kovra.Status.
constexpr std::pair<const char *, int32_t> kStatusCodes[] = {
    {"OK", StatusOk},
    {"OUTPUT_FULL", StatusOutputFull},
    {"TRUNCATED_OFFSET", StatusTruncatedOffset},
    {"TRUNCATED_LENGTH", StatusTruncatedLength},
    {"TRUNCATED_LONG_LENGTH", StatusTruncatedLongLength},
    {"OFFSET_BEFORE_START", StatusOffsetBeforeStart},
    {"INVALID_ARGUMENT", StatusInvalidArgument},
    {"STORED_RUN_OVERFLOW", StatusStoredRunOverflow},
    {"MATCH_OVERFLOW", StatusMatchOverflow},
    {"FRAME_NO_MAGIC", StatusFrameNoMagic},
    {"FRAME_HEADER_CHECKSUM", StatusFrameHeaderChecksum},
    {"FRAME_VERSION", StatusFrameVersion},
    {"FRAME_FLAGS", StatusFrameFlags},
    {"FRAME_BLOCK_SIZE", StatusFrameBlockSize},
    {"FRAME_BLOCK_HEADER", StatusFrameBlockHeader},
    {"FRAME_BLOCK_CHECKSUM", StatusFrameBlockChecksum},
    {"FRAME_BLOCK_CORRUPT", StatusFrameBlockCorrupt},
    {"FRAME_CONTENT_SIZE", StatusFrameContentSize},
    {"FRAME_CONTENT_CHECKSUM", StatusFrameContentChecksum},
    {"FRAME_TRUNCATED", StatusFrameTruncated},
    {"FRAME_TRAILING_DATA", StatusFrameTrailingData},
    {"FRAME_OUTPUT_TOO_SMALL", StatusFrameOutputTooSmall},
    {"FRAME_OUT_OF_MEMORY", StatusFrameOutOfMemory},
    {"FRAME_CONTENT_LIMIT", StatusFrameContentLimit},
};

}  // namespace

// Runs at import with the GIL held; a C++ exception that escapes from here makes the import fail.
PYBIND11_MODULE(_kovra, m) {
    m.doc() = "The KOVRA codec's C library, as the kovra package uses it.";
    registerFailure();
    registerIncremental(m);
    registerFrameInfo(m);
    registerSeeker(m);
    registerShuffle(m);

    // The defaults are stored as Python objects, so an omitted threads reaches threadsSetting as
    // the int 1 and an omitted block_size reaches its converter as None, on the same path as
    // values the caller gives.
    m.def("compress", &compress, py::arg("data"), py::arg("level") = py::none(), py::kw_only(),
          py::arg("frame") = true, py::arg("block_size") = py::none(), py::arg("threads") = 1,
          R"(Compress a bytes-like object and return bytes.

frame=True (the default) gives a frame: the data cut into blocks of
block_size bytes (a power of two from 64 KiB to 64 MiB, default 4 MiB),
each with its own checksum, the content size in the header and a checksum
of the whole content; it reads as a file that `kovra -d` decodes.
frame=False gives one bare stream, the codec's own format with no header or
checksum, which holds less than 2 GiB; empty data gives empty bytes.
threads: blocks of a frame encoded at once, 0 (one per processor) to 1024
as the tool's -T, and never more than the processors this process may run
on; a bare stream is always one call on this thread. A setting out of its
range raises KovraError.

level: None for the library's default (LEVEL_DEFAULT, 3), 1 (LEVEL_FASTEST)
to 9 (LEVEL_BEST), or 0 (LEVEL_EXACT) for the exact encoder, whose bare
streams are KovraEncode's bytes. Which to choose (time and size against
the default, on a mixed corpus):
  1       0.5x the time, 15 % larger: scratch data, fast links
  2       0.7x, 3 % larger: much data and little time
  3       the default: smaller than level 0 at 4x its speed
  4 to 6  1.6x to 6x the time, 1 to 3 % smaller: written once, read often
  7 to 9  9x to 90x the time, 5 to 9 % smaller: archives, data sent to many
  0       4x the time, 6 % larger: the bytes of earlier versions
Every level's output decodes with decompress. The GIL is released while the
codec runs.)");

    // max_size comes after kw_only, so decompress(data, 100) is a TypeError and not a limit of 100
    // bytes.
    m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("max_size") = py::none(),
          R"(Decompress a bare stream or one or more frames in a row and return bytes.

The two kinds are told apart by their first bytes, as `kovra -d` does.
Every checksum a frame has is verified; a damaged frame raises KovraError
naming the block and its offset, and nothing is returned. The output grows
as blocks decode, never by what the data claims before its blocks are
checked; with max_size set, data that claims to decode to more bytes raises
KovraError before any is decoded. Empty data gives empty bytes.)");

    m.def("decompress_into", &decompressInto, py::arg("data"), py::arg("out"),
          R"(Decompress a bare stream or frames into the writable buffer out (a
bytearray, a memoryview, a C-contiguous NumPy array), without a copy.

Returns the number of bytes written. Raises KovraError, writing nothing,
when the data decodes to more bytes than out holds; on damage, the blocks
before the damaged one may have been written.)");

    m.def("decoded_size", &decodedSize, py::arg("data"),
          R"(The number of bytes data decompresses to, without decompressing it.

A bare stream is walked token by token (every token is checked); for
frames the block headers are read, and checksums are not verified.)");

    // The int32_t parameter makes pybind11 raise TypeError for a number that does not fit in 32
    // bits.
    m.def("status_text", [](int32_t status) { return std::string(KovraFrameStatusText(status)); },
          py::arg("status"), "The library's description of a result code.");
    // Maps name to number, for example "OK" to StatusOk. A result code added to the library shows
    // up here only once it has a row in kStatusCodes.
    py::dict codes;
    for (const auto &[name, value] : kStatusCodes)
        codes[py::str(name)] = value;
    m.attr("status_codes") = codes;

    m.def("decoder_path", [] { return std::string(KovraDecoderPath()); },
          "The decoder's code in use: 'avx512', 'avx2' or 'portable'.");
    m.attr("library_version") = KovraVersion();
    // int() gives pybind11 a plain integer to convert, whatever type the header declares the
    // constant with; the largest block size, 67108864, fits.
    m.attr("DEFAULT_BLOCK_SIZE") = int(KovraFrameDefaultBlockSize);
    m.attr("MIN_BLOCK_SIZE") = int(KovraFrameMinBlockSize);
    m.attr("MAX_BLOCK_SIZE") = int(KovraFrameMaxBlockSize);
    m.attr("LEVEL_EXACT") = int(KovraLevelExact);
    m.attr("LEVEL_FASTEST") = int(KovraLevelFastest);
    m.attr("LEVEL_BEST") = int(KovraLevelBest);
    // Passing this value or None selects the same encoder, since levelOf replaces None with
    // KovraLevelDefault.
    m.attr("LEVEL_DEFAULT") = int(KovraLevelDefault);

    // The class Compressor holds as its writer_, bound here directly and with the extra index
    // switch, which is off unless asked for.
    py::class_<FrameWriter>(m, "FrameWriter", "The incremental frame writer (used by kovra.open).")
        .def(py::init([](py::handle level, py::handle blockSize, bool index) {
                 // C++ leaves the order of the two conversions open, so when both settings are bad
                 // either one may be the one reported.
                 return std::make_unique<FrameWriter>(levelSetting(level), blockSizeSetting(blockSize), index);
             }),
             py::arg("level") = py::none(), py::arg("block_size") = py::none(), py::kw_only(),
             py::arg("index") = false)
        .def(
            "compress", [](FrameWriter &w, py::handle data) { return w.compress(ByteView(data, false)); },
            py::arg("data"), "Take all of data; return the frame bytes ready so far.")
        .def("finish", &FrameWriter::finish, "End the frame; return its last bytes.")
        .def_property_readonly("block_size", &FrameWriter::blockSize);

    // Python sees FrameStreamReader under the name FrameReader. Its methods do not lock by
    // themselves: both bindings take reader.lock() before calling in, and a new binding that
    // touches the reader's state must do the same.
    py::class_<FrameStreamReader>(m, "FrameReader", "The incremental frame reader (used by kovra.open).")
        .def(py::init<>())
        .def("read_into", &readInto, py::arg("data"), py::arg("out"),
             "Decode from data into out; return (bytes written, bytes of data taken).")
        .def(
            "finish",
            [](FrameStreamReader &reader) {
                // Same order as in readInto: when finish() throws, unwinding frees the lock and
                // takes the GIL back before pybind11 turns the failure into a Python exception.
                py::gil_scoped_release unlocked;
                const std::lock_guard turn(reader.lock());
                reader.finish();
            },
             "Raise KovraError unless the input read so far ended after a whole frame.");
}
