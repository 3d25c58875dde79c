// Runs the codec's two decoding calls, through the public API (or a call of
// KovraDecode's shape that the caller gives), and
// compares everything they report with the reference decoder: the result,
// the length variable, the bytes produced, that no byte of the output after
// them was touched (under AddressSanitizer not even read), and the size
// walk's result and size. Both buffers are exactly sized, so the sanitizers
// see any access past them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kovra32.h"

#include "reference_decoder.h"

namespace kovra::test {

// KovraDecodedSize against the reference with unlimited capacity. `failure`
// is empty when they agree.
struct WalkCheck {
    std::string failure;
    int32_t status = 0;
    uint64_t size = 0;
};
WalkCheck checkSizeWalk(const Bytes &stream, TokenStats *stats = nullptr);

// KovraDecode into `capacity` bytes against the reference. `failure` is
// empty when they agree, otherwise it says what differed. The reference
// keeps up to `capacity` bytes, so keep it to what memory allows.
struct DecodeCheck {
    std::string failure;
    int32_t status = 0;  // the reference's result
};
// `decode` is KovraDecode or a call of the same shape (one writing path, say).
using DecodeCall = std::function<int32_t(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen)>;
DecodeCheck checkDecode(const Bytes &stream, uint32_t capacity, const DecodeCall &decode = KovraDecode);

// KovraDecode in place: the stream placed `gap` bytes after the output's
// start (before it when negative) in one buffer of exactly the bytes both
// need. Either the reference's result, length variable and bytes, or a
// refusal (StatusInvalidArgument) that wrote nothing; `refused` says which.
struct InPlaceCheck {
    std::string failure;
    bool refused = false;
};
InPlaceCheck checkDecodeInPlace(const Bytes &stream, int64_t gap, uint32_t capacity);

}  // namespace kovra::test
