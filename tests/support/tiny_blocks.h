// A frame of one-byte blocks, built from the frame's parts: valid, since
// readers take blocks of any size, and the worst case for handing blocks
// between threads or writing them out one by one.
#pragma once

#include <cstdint>
#include <vector>

#include "kovra32_frame.h"

namespace kovra::test {

// `content` as one frame of blockSize bytes per block (with block
// checksums), each byte a block of its own. Throws std::runtime_error when a
// frame call refuses.
std::vector<uint8_t> TinyBlocksFrame(const std::vector<uint8_t> &content,
                                     uint32_t blockSize = KovraFrameMinBlockSize);

}  // namespace kovra::test
