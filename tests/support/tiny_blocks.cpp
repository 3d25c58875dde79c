/*
 * Writes a frame piece by piece: the header, one encoded block per content byte, then the end part
 * with the hash of all the content; a refused call throws, so no partial frame is returned.
 */
#include "tiny_blocks.h"

#include <stdexcept>

namespace kovra::test {
namespace {

void Require(int32_t status, const char *call) {
    if (status != StatusOk)
        throw std::runtime_error(std::string(call) + ": " + KovraFrameStatusText(status));
}

}  // namespace

std::vector<uint8_t> TinyBlocksFrame(const std::vector<uint8_t> &content, uint32_t blockSize) {
    KovraFrameParams params = KovraFrameDefaultParams();
    params.blockSize = blockSize;
    params.flags = KovraFrameBlockChecksums;
    // Starts at the largest header size and shrinks to the written length, so blocks follow
    // directly.
    std::vector<uint8_t> frame(KovraFrameMaxHeaderSize);
    size_t len = frame.size();
    Require(KovraFrameWriteHeader(frame.data(), &len, &params), "KovraFrameWriteHeader");
    frame.resize(len);
    KovraFrameHash hash;
    KovraFrameHashReset(&hash);
    KovraFrameHashUpdate(&hash, content.data(), content.size());
    uint8_t block[KovraFrameBlockOverhead + 1];
    for (uint8_t byte : content) {
        // Capacity going in, encoded size coming out, so it must be reset for each block.
        len = sizeof block;
        Require(KovraFrameEncodeBlockSized(block, &len, &byte, 1, &params, nullptr, 0), "KovraFrameEncodeBlockSized");
        frame.insert(frame.end(), block, block + len);
    }
    // Empty content gives just header and end.
    uint8_t end[KovraFrameEndSize];
    len = sizeof end;
    Require(KovraFrameWriteEnd(end, &len, KovraFrameHashDigest(&hash)), "KovraFrameWriteEnd");
    frame.insert(frame.end(), end, end + len);
    return frame;
}

}  // namespace kovra::test
