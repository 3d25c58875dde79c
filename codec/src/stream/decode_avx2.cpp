// The AVX2 decoding path: the history sink (decode_history_sink.h) built for
// AVX2 and BMI1/2, whose moves of up to 32 bytes are single AVX moves and
// whose variable shifts (the walk's fields, the sink's history) are single
// BMI2 instructions. Only the functions marked with the target attribute use
// these instructions; KovraDecode calls this path only after checking the
// processor.
#if defined(__x86_64__)

#include "decode_history_sink.h"
#include "decode_paths.h"
#include "decode_walk.h"
#include "kovra32.h"

// Not an inline function: the attribute must sit on each function that uses
// the instructions.
#define KOVRA_AVX2 [[gnu::target("avx2,bmi,bmi2")]]

namespace kovra {

using Avx2Sink = HistorySink<32>;

KOVRA_AVX2 [[gnu::flatten]] int32_t decodeAvx2(uint8_t *dst, uint32_t capacity, const uint8_t *src,
                                               uint32_t srcLen, uint32_t *produced) {
    return decodeInto(Avx2Sink(dst, capacity), src, srcLen, produced);
}

KOVRA_AVX2 [[gnu::flatten]] int32_t decodeAvx2InPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer,
                                                       uint64_t bufferSize, PieceLayout layout, PieceFn receive,
                                                       void *context, uint64_t *produced) {
    return decodeInPiecesWith<Avx2Sink>(src, srcLen, buffer, bufferSize, layout, receive, context, produced);
}

bool haveAvx2Decoder() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace kovra

#endif  // __x86_64__
