// Looking at framed data without decoding it: what kind of data a file holds,
// and what its frames and blocks are.
#include <algorithm>

#include "errors.h"
#include "kovra/frame_stream.h"
#include "kovra32_frame.h"
#include "stream_input.h"

namespace kovra {
namespace {

[[noreturn]] void throwListError(const std::string &name, const std::string &where, uint64_t offset, int32_t status) {
    throw FileError("list", name, where + " at offset " + std::to_string(offset) + ": " + KovraFrameStatusText(status),
                    status);
}

// Reads past n bytes; false when the input ends first.
bool skip(detail::StreamInput &input, uint64_t n) {
    uint8_t scratch[16 * 1024];
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
        if (input.read(scratch, want) < want)
            return false;
        n -= want;
    }
    return true;
}

class FrameWalk {
public:
    FrameWalk(ByteSource &source, const std::string &name) : input_(source), name_(name) {}

    FrameSummary run() {
        summary_.contentSizePresent = summary_.blockChecksums = true;
        do
            walkFrame();
        while (!input_.atEnd());
        summary_.encodedBytes = input_.offset();
        return summary_;
    }

private:
    void walkFrame() {
        const uint64_t offset = input_.offset();
        const bool first = summary_.frames == 0;
        KovraFrameParams params{};
        if (const int32_t status = detail::readFrameHeader(input_, params, !first); status != StatusOk)
            throwListError(name_, first ? "the frame header" : "the data", offset, status);
        auto &runs = summary_.blockSizes;
        if (runs.empty() || runs.back().blockSize != params.blockSize)
            runs.push_back({params.blockSize, 0});
        ++runs.back().frames;
        summary_.contentSizePresent &= (params.flags & KovraFrameContentSize) != 0;
        summary_.blockChecksums &= (params.flags & KovraFrameBlockChecksums) != 0;
        ++summary_.frames;
        walkBlocks(params);
    }

    void walkBlocks(const KovraFrameParams &params) {
        const size_t prefixLen = detail::blockPrefixSize(params);
        for (uint64_t number = 1;; ++number) {
            const uint64_t offset = input_.offset();
            uint8_t prefix[detail::kBlockPrefixRoom];
            const detail::BlockHeader block = detail::readBlockHeader(input_, params, prefix);
            const std::string where = block.end ? "the end of the frame" : "block " + std::to_string(number);
            if (block.status != StatusOk)
                throwListError(name_, where, offset, block.status);
            if (block.end)
                return;
            if (!skip(input_, block.blockLen - prefixLen))
                throwListError(name_, where, offset, StatusFrameTruncated);
            ++summary_.blocks;
            summary_.rawBlocks += (frame::Load32(prefix) & frame::kRawBit) != 0;
            summary_.decodedBytes += block.decodedLen;
        }
    }

    detail::StreamInput input_;
    const std::string &name_;
    FrameSummary summary_;
};

}  // namespace

StreamClass classifyStream(std::span<const uint8_t> head) {
    if (head.empty())
        return {StreamKind::Bare, {}};  // an empty file holds empty data
    KovraFrameParams params{};
    size_t headerLen = 0;
    const int32_t status = KovraFrameReadHeader(&params, &headerLen, head.data(), head.size());
    switch (status) {
    case StatusFrameNoMagic: return {StreamKind::Bare, {}};
    case StatusFrameVersion:
    case StatusFrameFlags:
    case StatusFrameBlockSize: return {StreamKind::UnsupportedFrame, KovraFrameStatusText(status)};
    // A verified header; or the magic, or the first bytes of it, with a
    // header that is cut or does not verify. No encoder writes a bare stream
    // that begins so (see classifyStream's header), so these are frames, and
    // the frame reader names the damage.
    default: return {StreamKind::Frame, {}};
    }
}

FrameSummary summarizeFrames(ByteSource &source, const std::string &name) { return FrameWalk(source, name).run(); }

}  // namespace kovra
