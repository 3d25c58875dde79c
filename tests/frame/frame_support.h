// Helpers for the frame tests: generated data, whole-buffer calls returning
// vectors, and streaming through the incremental writer and reader in pieces
// of chosen sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovra32_frame.h"

namespace kovra::frametest {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint64_t seed);  // incompressible
Bytes Words(size_t n, uint64_t seed);        // compressible text

KovraFrameParams Params(uint32_t blockSize, uint32_t flags, uint64_t contentSize = 0);

struct Result {
    int32_t status;
    Bytes bytes;
};

Result Compress(const Bytes &data, const KovraFrameParams *params);
Result Decompress(const Bytes &frame);  // with a capacity of kDecompressRoom
constexpr size_t kDecompressRoom = size_t(1) << 22;

// Through KovraFrameWrite and KovraFrameWriterEnd, taking the input in pieces
// of inPiece bytes and giving output room of outPiece bytes per call.
Result WriteStreaming(const Bytes &data, const KovraFrameParams *params, size_t inPiece, size_t outPiece);
// Through KovraFrameRead and KovraFrameReaderFinish; the status is the first
// error, or Finish's result.
Result ReadStreaming(const Bytes &frame, size_t inPiece, size_t outPiece);

uint64_t Xxh64(const uint8_t *p, size_t n, uint64_t seed);
Bytes Le32(uint32_t v);
Bytes Le64(uint64_t v);
Bytes Cat(std::initializer_list<Bytes> parts);

}  // namespace kovra::frametest
