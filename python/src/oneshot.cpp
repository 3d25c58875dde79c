#include "oneshot.h"

#include "bare.h"
#include "frames.h"

#include <algorithm>

namespace kovra::python {
namespace {

enum class Kind { Empty, Bare, Frame };

// As the kovra tool decides: data that begins with the frame magic number, or
// is a first part of it, is a frame, and a cut or damaged header is reported
// as such (no encoder writes a bare stream that begins so); a verified header
// of a version or with flags this library does not know is refused.
Kind classify(const uint8_t *src, size_t n) {
    if (n == 0)
        return Kind::Empty;
    KovraFrameParams params{};
    size_t headerLength = 0;
    const int32_t status = KovraFrameReadHeader(&params, &headerLength, src, std::min<size_t>(n, KovraFrameMaxHeaderSize));
    switch (status) {
    case StatusFrameNoMagic: return Kind::Bare;
    case StatusFrameVersion:
    case StatusFrameFlags:
    case StatusFrameBlockSize: failAt(status, "the frame header", 0);
    default: return Kind::Frame;
    }
}

void checkLimit(uint64_t size, uint64_t limit, const char *limitName) {
    if (size > limit)
        fail(StatusFrameOutputTooSmall, {},
             "the data decodes to " + byteCount(size) + ", more than " + limitName + " (" + byteCount(limit) + ")");
}

}  // namespace

pyb::bytes decompressAny(const ByteView &input, std::optional<uint64_t> maxSize) {
    const uint64_t limit = maxSize.value_or(UINT64_MAX);
    switch (classify(input.data(), input.size())) {
    case Kind::Empty: return pyb::bytes("", 0);
    case Kind::Bare: {
        if (auto done = decompressBareAtOnce(input, limit)) return std::move(*done);
        uint64_t size;
        {
            pyb::gil_scoped_release unlocked;
            size = bareDecodedSize(input.data(), input.size());
        }
        checkLimit(size, limit, "max_size");
        BytesOut out(size);
        {
            pyb::gil_scoped_release unlocked;
            bareDecode(out.data(), size, input.data(), input.size());
        }
        return out.finish(size);
    }
    case Kind::Frame: break;
    }
    FramePlan plan;
    {
        pyb::gil_scoped_release unlocked;
        plan = planFrames(input.data(), input.size());
    }
    checkLimit(plan.decodedSize, limit, "max_size");
    BytesOut out(plan.decodedSize);
    {
        pyb::gil_scoped_release unlocked;
        decodeFrames(plan, out.data());
    }
    return out.finish(plan.decodedSize);
}

size_t decompressAnyInto(const ByteView &input, const ByteView &output) {
    switch (classify(input.data(), input.size())) {
    case Kind::Empty: return 0;
    case Kind::Bare: {
        pyb::gil_scoped_release unlocked;
        const uint64_t size = bareDecodedSize(input.data(), input.size());
        checkLimit(size, output.size(), "the output buffer");
        bareDecode(output.data(), size, input.data(), input.size());
        return size;
    }
    case Kind::Frame: break;
    }
    pyb::gil_scoped_release unlocked;
    const FramePlan plan = planFrames(input.data(), input.size());
    checkLimit(plan.decodedSize, output.size(), "the output buffer");
    decodeFrames(plan, output.data());
    return plan.decodedSize;
}

uint64_t decodedSizeAny(const ByteView &input) {
    switch (classify(input.data(), input.size())) {
    case Kind::Empty: return 0;
    case Kind::Bare: {
        pyb::gil_scoped_release unlocked;
        return bareDecodedSize(input.data(), input.size());
    }
    case Kind::Frame: break;
    }
    pyb::gil_scoped_release unlocked;
    const FramePlan plan = planFrames(input.data(), input.size());
    if (plan.fault)
        throw *plan.fault;
    return plan.decodedSize;
}

}  // namespace kovra::python
