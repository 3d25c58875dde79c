/*
 * Parses the header of the first frame in a Python buffer and returns its fields as a tuple,
 * decoding no block; a header that does not parse ends in fail or failAt instead of a result.
 */
#include "frameinfo.h"

#include "kovra32_frame.h"

#include <algorithm>
#include <string>

namespace kovra::python {
namespace {

pyb::tuple frameHeader(pyb::handle data) {
    const ByteView input(data, false);
    KovraFrameParams params{};
    size_t headerLength = 0;
    // The header is at most KovraFrameMaxHeaderSize bytes: only those are read.
    const size_t seen = std::min<size_t>(input.size(), KovraFrameMaxHeaderSize);
    const int32_t status = KovraFrameReadHeader(&params, &headerLength, input.data(), seen);
    // Here headerLength is the size the header needs, so the message can set it against the bytes
    // seen.
    if (status == StatusFrameTruncated)
        fail(status, "the frame header at offset 0",
             "the header needs " + byteCount(headerLength) + " and the data holds " + byteCount(seen));
    if (status != StatusOk) {
        // The header reader gives back no location, so one is filled in by hand.
        KovraFrameLocation where{};
        where.status = status;
        where.part = KovraFramePartHeader;
        where.frame = 1;
        failAt(where);
    }
    // The flag decides, not the value: a declared size of 0 gives 0, an undeclared one None.
    const pyb::object contentSize = (params.flags & KovraFrameContentSize)
                                        ? pyb::object(pyb::int_(params.contentSize))
                                        : pyb::object(pyb::none());
    return pyb::make_tuple(contentSize, params.blockSize, bool(params.flags & KovraFrameBlockChecksums),
                           headerLength, bool(params.flags & KovraFrameIndex));
}

}  // namespace

void registerFrameInfo(pyb::module_ &m) {
    m.def("frame_header", &frameHeader, pyb::arg("data"),
          "The first frame's header in data: (content size or None, block size, block checksums, header size, "
          "index).");
}

}  // namespace kovra::python
