#include "oneshot.h"

#include "bare.h"
#include "frames.h"

#include <cstring>

namespace kovra::python {
namespace {

enum class Kind { Empty, Bare, Frame };

Kind classify(const ByteView &input) {
    if (input.size() == 0)
        return Kind::Empty;
    return KovraFrameProbe(input.data(), input.size()) ? Kind::Frame : Kind::Bare;
}

void checkLimit(uint64_t size, uint64_t limit, const char *limitName) {
    if (size > limit)
        fail(StatusFrameOutputTooSmall, {},
             "the data decodes to " + byteCount(size) + ", more than " + limitName + " (" + byteCount(limit) + ")");
}

// The frames' claimed size, checked against the limit before anything is
// decoded. A walk that fails says nothing: decoding reports the first fault
// in the data, which may be a damaged block before the one the walk met.
std::optional<uint64_t> claimedSize(const ByteView &input, uint64_t limit, const char *limitName) {
    FrameClaims claims;
    {
        pyb::gil_scoped_release unlocked;
        claims = surveyFrames(input.data(), input.size());
    }
    if (claims.fault)
        return std::nullopt;
    checkLimit(claims.decodedSize, limit, limitName);
    return claims.decodedSize;
}

pyb::bytes decompressBare(const ByteView &input, uint64_t limit) {
    if (auto done = decompressBareAtOnce(input, limit))
        return std::move(*done);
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

}  // namespace

pyb::bytes decompressAny(const ByteView &input, std::optional<uint64_t> maxSize) {
    const uint64_t limit = maxSize.value_or(UINT64_MAX);
    switch (classify(input)) {
    case Kind::Empty: return pyb::bytes("", 0);
    case Kind::Bare: return decompressBare(input, limit);
    case Kind::Frame: break;
    }
    // The claims are the blocks' own until each block decodes: the output
    // grows as they do, up to what they claim.
    const std::optional<uint64_t> claimed = claimedSize(input, limit, "max_size");
    GrowingBytes out(claimed.value_or(limit));
    size_t written = 0;
    {
        pyb::gil_scoped_release unlocked;
        decodeFrames(input.data(), input.size(), limit, "max_size", [&](const uint8_t *data, size_t len) {
            std::memcpy(out.reserve(written + len) + written, data, len);
            written += len;
        });
    }
    return out.finish(written);
}

size_t decompressAnyInto(const ByteView &input, const ByteView &output) {
    switch (classify(input)) {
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
    // Nothing is written past a refusal of the claims.
    if (claimedSize(input, output.size(), "the output buffer")) {
        // Frames whose headers hold decode in one call straight into the
        // caller's buffer, whose room is already there; only a failure is
        // decoded again through the pipeline below, to say where it is.
        size_t length = output.size();
        int32_t status;
        {
            pyb::gil_scoped_release unlocked;
            status = KovraFrameDecompress(output.data(), &length, input.data(), input.size());
        }
        if (status == StatusOk)
            return length;
    }
    size_t written = 0;
    pyb::gil_scoped_release unlocked;
    decodeFrames(input.data(), input.size(), output.size(), "the output buffer",
                 [&](const uint8_t *data, size_t len) {
                     if (len > output.size() - written)  // the limit above keeps it from happening
                         fail(StatusFrameOutputTooSmall);
                     std::memcpy(output.data() + written, data, len);
                     written += len;
                 });
    return written;
}

uint64_t decodedSizeAny(const ByteView &input) {
    switch (classify(input)) {
    case Kind::Empty: return 0;
    case Kind::Bare: {
        pyb::gil_scoped_release unlocked;
        return bareDecodedSize(input.data(), input.size());
    }
    case Kind::Frame: break;
    }
    FrameClaims claims;
    {
        pyb::gil_scoped_release unlocked;
        claims = surveyFrames(input.data(), input.size());
    }
    if (claims.fault)
        throw *claims.fault;
    return claims.decodedSize;
}

}  // namespace kovra::python
