// The rules a frame's content follows, checked in one place for every reader
// of frames (the one-shot call, the incremental reader, and the threaded
// decoder of kovra32_threads): the decoded sizes the blocks announce stay within the
// content size the header states, when it states one; the content's XXH64
// runs over the decoded blocks in order; and at the end mark the content is
// exactly the stated size and its checksum matches.
//
// Blocks are announced in order before they are decoded (a threaded reader
// announces blocks that are still being decoded), and taken in the same order
// once decoded and checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovra32_frame.h"

namespace kovra::frame {

class ContentCheck {
public:
    // Starts a frame with these parameters.
    void start(const KovraFrameParams &params) {
        params_ = params;
        announced_ = 0;
        KovraFrameHashReset(&hash_);
    }

    // A block that decodes to `decodedLen` bytes comes next: StatusOk, or
    // StatusFrameContentSize when it would take the content past its size.
    int32_t announce(uint32_t decodedLen) {
        if (statesSize() && decodedLen > params_.contentSize - announced_) return StatusFrameContentSize;
        announced_ += decodedLen;
        return StatusOk;
    }

    // The next block's content, decoded and checked.
    void take(const uint8_t *data, size_t n) { KovraFrameHashUpdate(&hash_, data, n); }

    // The end of the frame, src[0 .. srcLen): StatusFrameContentSize when the
    // blocks fell short of the stated size, else KovraFrameCheckEnd's verdict
    // on the end mark and the checksum of what was taken.
    int32_t finish(const uint8_t *src, size_t srcLen) const {
        if (statesSize() && announced_ != params_.contentSize) return StatusFrameContentSize;
        return KovraFrameCheckEnd(src, srcLen, KovraFrameHashDigest(&hash_));
    }

    // Bytes the blocks of this frame have announced so far.
    uint64_t announced() const { return announced_; }

private:
    bool statesSize() const { return (params_.flags & KovraFrameContentSize) != 0; }

    KovraFrameParams params_{};
    KovraFrameHash hash_{};
    uint64_t announced_ = 0;
};

}  // namespace kovra::frame
