// The parameters of a run, checked and filled in by the public calls
// (threads_api.cpp), and the runs themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovra32_threads.h"

namespace kovra::threads {

struct EncodeSetup {
    unsigned threads = 1;
    bool overlapIo = false;
    KovraFrameEncodeParams encode{};  // the frame's parameters normalised
    size_t workspaceSize = 0;
};

struct DecodeSetup {
    unsigned threads = 1;
    bool overlapIo = false;
    uint64_t maxContent = UINT64_MAX;
};

// Each throws RunFailure, or std::bad_alloc, and counts into totals as it
// goes; `where` follows the part being worked on.
void encodeFrame(const EncodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                 KovraFrameLocation &where);
void decodeFrames(const DecodeSetup &setup, const KovraThreadsIo &io, KovraThreadsTotals &totals,
                  KovraFrameLocation &where);
void surveyFrames(const KovraThreadsIo &io, KovraThreadsSummary &summary, KovraFrameLocation &where);

}  // namespace kovra::threads
