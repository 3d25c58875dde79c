#include "stream_input.h"

#include <cstring>
#include <vector>

#include "frame/frame_format.h"
#include "run_failure.h"

namespace kovra::threads {

namespace {
constexpr size_t kStageSize = 64 * 1024;
}

StreamInput::StreamInput(const KovraThreadsIo &io, const KovraFrameLocation &where)
    : io_(io),
      where_(where),
      stage_(std::make_unique_for_overwrite<uint8_t[]>(kStageSize)) {}

size_t StreamInput::readSource(uint8_t *dst, size_t n) {
    size_t got = 0;
    if (const int32_t status = io_.read(io_.context, dst, n, &got); status != 0)
        throwStopped(status, where_);
    // A source says its end once; asking again (a terminal) could block.
    ended_ = got == 0;
    return std::min(got, n);
}

bool StreamInput::refill() {
    if (ended_)
        return false;
    pos_ = 0;
    len_ = readSource(stage_.get(), kStageSize);
    return !ended_;
}

size_t StreamInput::read(uint8_t *dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // What is left to read fills the stage at least: skip the copy.
            if (n - done >= kStageSize && !ended_) {
                const size_t got = readSource(dst + done, n - done);
                if (ended_)
                    break;
                done += got;
                continue;
            }
            if (!refill())
                break;
        }
        const size_t take = std::min(n - done, len_ - pos_);
        std::memcpy(dst + done, stage_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    offset_ += done;
    return done;
}

bool StreamInput::atEnd() { return pos_ == len_ && !refill(); }

int32_t readFrameHeader(StreamInput &input, KovraFrameParams &params, bool following) {
    uint8_t header[KovraFrameMaxHeaderSize];
    // Enough to tell the magic number first, then as much as the header needs.
    size_t have = 0, need = sizeof frame::kMagic;
    for (;;) {
        have += input.read(header + have, need - have);
        size_t headerLen = 0;
        const int32_t status = KovraFrameReadHeader(&params, &headerLen, header, have);
        if (status == StatusFrameTruncated && have == need && headerLen > need) {
            need = headerLen;
            continue;
        }
        return status == StatusFrameNoMagic && following ? int32_t(StatusFrameTrailingData) : status;
    }
}

BlockHeader readBlockHeader(StreamInput &input, const KovraFrameParams &params, uint8_t *prefix) {
    BlockHeader block;
    // The first word of a block header is its stored size, which is never 0;
    // a word of 0 is the end mark.
    constexpr size_t word = frame::kEndMarkSize;
    size_t have = input.read(prefix, word);
    if (have == word && frame::Load32(prefix) == 0) {
        block.end = true;
        have += input.read(prefix + word, KovraFrameEndSize - word);
        block.prefixLen = have;
        if (have < KovraFrameEndSize)
            block.status = StatusFrameTruncated;
        return block;
    }
    const size_t full = frame::BlockPrefixSize(params.flags);
    if (have == word)
        have += input.read(prefix + word, full - word);
    block.prefixLen = have;
    // Sizes that no writer produces are named as such as soon as the block
    // header is whole, even when the data ends before its checksum: the
    // incremental and one-shot readers judge a cut prefix the same way.
    block.status = KovraFrameReadBlockHeader(&block.blockLen, &block.decodedLen, prefix, have, &params);
    if (block.status == StatusOk && have < full)
        block.status = StatusFrameTruncated;
    block.raw = have >= word && (frame::Load32(prefix) & frame::kRawBit) != 0;
    return block;
}

void readIndex(StreamInput &input, const frame::IndexExpect &expect, const KovraFrameLocation &where) {
    // The index is as long as the blocks passed say, 8 bytes a block: it
    // grows with the frame, not with what its bytes claim.
    std::vector<uint8_t> index(static_cast<size_t>(expect.size()));
    const size_t got = input.read(index.data(), index.size());
    if (const int32_t status = expect.verify(index.data(), got); status != StatusOk)
        throwFailure(status, KovraFramePartIndex, where);
}

BlockHeader readBlockHeaderOrFail(StreamInput &input, const KovraFrameParams &params, uint8_t *prefix,
                                  KovraFrameLocation &where) {
    const BlockHeader block = readBlockHeader(input, params, prefix);
    if (block.end)
        where.part = KovraFramePartEnd;
    if (block.status != StatusOk)
        throwFailure(block.status, where.part, where);
    return block;
}

}  // namespace kovra::threads
