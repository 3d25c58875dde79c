// KovraDecode and KovraDecodedSize: argument checks, the choice of the
// writing path, and the size walk, which runs the decoder's walk with a sink
// that only counts.
#include "kovra32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decode_paths.h"
#include "decode_walk.h"

namespace kovra {
namespace {

// Counts what a decode with unlimited capacity would produce: a cursor over
// no memory, which moves without writing.
class CountingSink : public OutputCursor {
public:
    CountingSink() : OutputCursor(nullptr, ~uint64_t(0)) {}
    // Unbounded: answered as constants, so that the walk's output tests
    // leave this instance.
    uint64_t room() const { return ~uint64_t(0); }
    bool full() const { return false; }
    bool fits(uint64_t) const { return true; }
    bool warm() const { return true; }
    void literal(uint8_t) { advance(1); }
    void literals(uint64_t, unsigned count) { advance(count); }
    void stored(const uint8_t *, uint32_t n) { advance(n); }
    void match(uint32_t, uint32_t len) { advance(len); }
    void matchCold(uint32_t, uint32_t len) { advance(len); }
};

[[gnu::flatten]] int32_t countDecoded(const uint8_t *src, uint32_t srcLen, uint64_t *size) {
    return decodeInto(CountingSink(), src, srcLen, size);
}

// The best path this processor runs, unless KOVRA_DECODER=portable asks for
// the portable one (to test it, or to compare the two).
DecodeFn chooseDecoder() {
    const char *forced = std::getenv("KOVRA_DECODER");
    if (forced && std::strcmp(forced, "portable") == 0) return decodePortable;
#if defined(__x86_64__)
    if (haveAvx512Decoder()) return decodeAvx512;
#endif
    return decodePortable;
}

int32_t decodeFirstCall(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen,
                        uint32_t *produced);

// The path, chosen once: every call makes one indirect call through it and
// tests nothing. It starts out as decodeFirstCall, constant-initialised before
// any code runs, and is set when the library is loaded; decodeFirstCall
// covers calls from other static initialisers that run before that.
constinit std::atomic<DecodeFn> chosenDecoder{decodeFirstCall};

DecodeFn resolveDecoder() {
    DecodeFn fn = chosenDecoder.load(std::memory_order_relaxed);
    if (fn == decodeFirstCall) {
        fn = chooseDecoder();
        chosenDecoder.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

int32_t decodeFirstCall(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen,
                        uint32_t *produced) {
    return resolveDecoder()(dst, capacity, src, srcLen, produced);
}

[[maybe_unused]] const DecodeFn resolvedAtLoad = resolveDecoder();

}  // namespace
}  // namespace kovra

extern "C" int32_t KovraDecode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                               uint32_t srcLen) {
    if (!dst || !dstLen || !src || srcLen == 0 || *dstLen == 0) return StatusInvalidArgument;
    uint32_t produced = 0;
    const int32_t status =
        kovra::chosenDecoder.load(std::memory_order_relaxed)(dst, *dstLen, src, srcLen, &produced);
    if (status == StatusOk) *dstLen = produced;
    return status;
}

extern "C" int32_t KovraDecodedSize(const uint8_t *src, uint32_t srcLen, uint64_t *size) {
    if (!src || !size || srcLen == 0) return StatusInvalidArgument;
    return kovra::countDecoded(src, srcLen, size);
}

extern "C" const char *KovraDecoderPath(void) {
    const kovra::DecodeFn fn = kovra::resolveDecoder();
#if defined(__x86_64__)
    if (fn == kovra::decodeAvx512) return "avx512";
#endif
    return fn == kovra::decodePortable ? "portable" : "unknown";
}
