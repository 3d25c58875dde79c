// The decoder's writing paths. Each decodes a whole stream into a buffer of
// `capacity` bytes with the same walk (decode_walk.h) and the same result;
// they differ only in how the bytes are stored. KovraDecode picks one once per
// process (decoder.cpp).
#pragma once

#include <cstdint>

#include "decode_pieces.h"

namespace kovra {

// Decodes src[0 .. srcLen) into dst; on StatusOk, *produced holds the bytes
// produced. Arguments are already checked (non-null, non-zero lengths).
using DecodeFn = int32_t (*)(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen,
                             uint32_t *produced);

// Decodes src[0 .. srcLen) in pieces through buffer[0 .. bufferSize) laid
// out as `layout` says (decode_pieces.h), handing each piece to `receive`;
// *produced holds the bytes produced on any result. Arguments are checked.
using DecodeInPiecesFn = int32_t (*)(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, uint64_t bufferSize,
                                     PieceLayout layout, PieceFn receive, void *context, uint64_t *produced);

// Plain C++: 8- and 16-byte loads and stores, which are SSE2 moves on x86-64
// and whatever the target has elsewhere.
int32_t decodePortable(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen,
                       uint32_t *produced);
int32_t decodePortableInPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, uint64_t bufferSize,
                               PieceLayout layout, PieceFn receive, void *context, uint64_t *produced);

#if defined(__x86_64__)
// AVX2, BMI1 and BMI2; call only when the processor has them.
int32_t decodeAvx2(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen, uint32_t *produced);
int32_t decodeAvx2InPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, uint64_t bufferSize,
                           PieceLayout layout, PieceFn receive, void *context, uint64_t *produced);
bool haveAvx2Decoder();

// Masked AVX-512 (BW, VL) stores; call only when the processor has them.
int32_t decodeAvx512(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen,
                     uint32_t *produced);
int32_t decodeAvx512InPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, uint64_t bufferSize,
                             PieceLayout layout, PieceFn receive, void *context, uint64_t *produced);
// Whether the processor and the operating system support decodeAvx512.
bool haveAvx512Decoder();
#endif

// A writing path as KovraDecoderPath names it, with its two calls.
struct DecoderPath {
    const char *name;
    DecodeFn decode;
    DecodeInPiecesFn inPieces;
    bool (*runsHere)();  // whether this processor can run it
};

// Every path the library holds, plainest first: the portable one, which
// runs everywhere, then each one that needs more of the processor than the
// one before. KovraDecode takes the last that runs here, unless
// KOVRA_DECODER names another that does. The tests and the fuzzers compare
// every one that runs with the reference decoder.
extern const DecoderPath kDecoderPaths[];
extern const unsigned kDecoderPathCount;

// The path KovraDecode runs in this process.
const DecoderPath &chosenDecoderPath();

}  // namespace kovra
