// Looking at frames without decoding them: what their headers and their
// blocks' headers say.
#include <algorithm>

#include "run_failure.h"
#include "stream_input.h"
#include "threads_params.h"

namespace kovra::threads {
namespace {

// Walks the frames of an input one after another, adding up what their headers and block headers
// claim; block contents are read and discarded, not decoded. run repeats walkFrame, which takes a
// header and passes its parameters to walkBlocks. where_ is moved to each part before it is read,
// so a failure names the place, and the summary keeps what was counted up to then.
class FrameWalk {
public:
    FrameWalk(const KovraThreadsIo &io, KovraThreadsSummary &summary, KovraFrameLocation &where)
        : io_(io), summary_(summary), where_(where), input_(io, where) {}

    void run() {
        // Each flag starts at 1 and every frame's header is ANDed in, so it stays 1 only if all
        // the frames have the feature.
        summary_.contentSizes = summary_.blockChecksums = summary_.indexes = 1;
        do
            walkFrame();
        while (!input_.atEnd());
        summary_.encodedBytes = input_.offset();
    }

private:
    void locate(uint32_t part, uint64_t block) {
        where_.part = part;
        where_.block = block;
        where_.inputOffset = input_.offset();
        where_.contentOffset = summary_.decodedBytes;
    }

    void walkFrame() {
        ++where_.frame;
        where_.params = {};
        locate(KovraFramePartHeader, 0);
        KovraFrameParams params{};
        // frames is still 0 at the first header, which tells readFrameHeader whether a frame came
        // before this one.
        if (const int32_t status = readFrameHeader(input_, params, summary_.frames != 0); status != StatusOk)
            throwFailure(status, KovraFramePartHeader, where_);
        where_.params = params;
        summary_.contentSizes &= (params.flags & KovraFrameContentSize) != 0;
        summary_.blockChecksums &= (params.flags & KovraFrameBlockChecksums) != 0;
        summary_.indexes &= (params.flags & KovraFrameIndex) != 0;
        ++summary_.frames;
        if (io_.frame)
            if (const int32_t status = io_.frame(io_.context, &params); status != 0)
                throwStopped(status, where_);
        walkBlocks(params);
    }

    // Reads past n bytes; false when the input ends first.
    bool skip(uint64_t n) {
        uint8_t scratch[16 * 1024];
        while (n > 0) {
            // A skip of 40000 bytes reads 16384, 16384 and then 7232.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
            if (input_.read(scratch, want) < want)
                return false;
            n -= want;
        }
        return true;
    }

    void walkBlocks(const KovraFrameParams &params) {
        frame::IndexExpect index;
        index.start();
        for (uint64_t number = 1;; ++number) {
            locate(KovraFramePartBlock, number);
            uint8_t prefix[kBlockPrefixRoom];
            const BlockHeader block = readBlockHeaderOrFail(input_, params, prefix, where_);
            if (block.end) {
                if (frame::HasIndex(params)) {
                    locate(KovraFramePartIndex, number);
                    readIndex(input_, index, where_);
                }
                return;
            }
            index.add(prefix);
            // blockLen counts the prefix, which has already been read, so only the rest is
            // skipped.
            if (!skip(block.blockLen - block.prefixLen))
                throwFailure(StatusFrameTruncated, KovraFramePartBlock, where_);
            // Counted once the whole block has been passed: a truncated one adds nothing, and
            // decodedBytes is then the content offset of the next block.
            ++summary_.blocks;
            summary_.rawBlocks += block.raw;
            summary_.decodedBytes += block.decodedLen;
        }
    }

    const KovraThreadsIo &io_;
    KovraThreadsSummary &summary_;
    KovraFrameLocation &where_;
    StreamInput input_;
};

}  // namespace

void surveyFrames(const KovraThreadsIo &io, KovraThreadsSummary &summary, KovraFrameLocation &where) {
    FrameWalk(io, summary, where).run();
}

}  // namespace kovra::threads
