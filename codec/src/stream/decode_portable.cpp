// The portable decoding path: the history sink (decode_history_sink.h) with
// moves of at most 16 bytes and no instructions beyond the target's baseline
// (SSE2 on x86-64).
#include "decode_history_sink.h"
#include "decode_paths.h"
#include "decode_walk.h"
#include "kovra32.h"

namespace kovra {

using PortableSink = HistorySink<16>;

[[gnu::flatten]] int32_t decodePortable(uint8_t *dst, uint32_t capacity, const uint8_t *src,
                                        uint32_t srcLen, uint32_t *produced) {
    return decodeInto(PortableSink(dst, capacity), src, srcLen, produced);
}

[[gnu::flatten]] int32_t decodePortableInPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer,
                                                uint64_t bufferSize, PieceLayout layout, PieceFn receive,
                                                void *context, uint64_t *produced) {
    return decodeInPiecesWith<PortableSink>(src, srcLen, buffer, bufferSize, layout, receive, context, produced);
}

}  // namespace kovra
