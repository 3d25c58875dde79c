// The public calls of kovra32_threads: their parameters checked and filled
// in, and every failure returned as a status with its location.
#include <algorithm>

#include "run_failure.h"
#include "threads_params.h"

using namespace kovra::threads;

namespace {

// Out-of-range counts are adjusted, not refused: 0 becomes 1, and anything above KovraThreadsMax
// becomes KovraThreadsMax.
unsigned threadCount(uint32_t threads) {
    return std::clamp<uint32_t>(threads, 1, KovraThreadsMax);
}

// `writes` is false for a survey, which can then do without a write callback. The context pointer
// is not checked, since it is only handed back to the callbacks.
bool ioValid(const KovraThreadsIo *io, bool writes) { return io && io->read && (!writes || io->write); }

// The frame's parameters as KovraFrameEncodeBlockLevel takes them, the
// default block size filled in; false for any it refuses.
bool readEncodeSetup(const KovraThreadsEncodeParams *in, EncodeSetup &setup) {
    const KovraThreadsEncodeParams p = in ? *in : KovraThreadsDefaultEncodeParams();
    // Both sizes must match exactly, the outer struct's and the nested one's, so a struct that was
    // merely zeroed is refused rather than taken as defaults.
    if (p.size != sizeof p || p.encode.size != sizeof p.encode)
        return false;
    setup.threads = threadCount(p.threads);
    setup.overlapIo = p.overlapIo != 0;
    setup.encode = p.encode;
    KovraFrameParams &frame = setup.encode.frame;
    if (frame.blockSize == 0)
        frame.blockSize = KovraFrameDefaultBlockSize;
    // Without the flag the caller's contentSize has no meaning; it is cleared so that a leftover
    // value reaches neither the header check below nor the encoder.
    if (!(frame.flags & KovraFrameContentSize))
        frame.contentSize = 0;
    setup.workspaceSize = KovraFrameEncodeLevelWorkspaceSize(p.encode.level);
    // A size of 0 is how both library calls refuse: the first judges the level, the second the
    // frame parameters. The second must come after the block size is filled in, as it judges the
    // completed frame.
    return setup.workspaceSize != 0 && KovraFrameHeaderSize(&frame) != 0;
}

// Null `in` selects the defaults. `setup` is written only once the size and the reserved field
// have passed.
bool readDecodeSetup(const KovraThreadsDecodeParams *in, DecodeSetup &setup) {
    const KovraThreadsDecodeParams p = in ? *in : KovraThreadsDefaultDecodeParams();
    if (p.size != sizeof p || p.reserved != 0)
        return false;
    setup.threads = threadCount(p.threads);
    setup.overlapIo = p.overlapIo != 0;
    setup.maxContent = p.maxContent;
    return true;
}

KovraFrameLocation startLocation() {
    KovraFrameLocation where{};
    where.part = KovraFramePartHeader;
    return where;
}

// For calls turned down before any callback runs: the location, when wanted, names the header with
// zero offsets.
int32_t refuse(KovraFrameLocation *location) {
    if (location) {
        *location = startLocation();
        location->status = StatusInvalidArgument;
    }
    return StatusInvalidArgument;
}

}  // namespace

extern "C" KovraThreadsEncodeParams KovraThreadsDefaultEncodeParams(void) {
    KovraThreadsEncodeParams p{};
    p.size = sizeof p;
    p.threads = 1;
    p.encode = KovraFrameDefaultEncodeParams();
    return p;
}

extern "C" KovraThreadsDecodeParams KovraThreadsDefaultDecodeParams(void) {
    KovraThreadsDecodeParams p{};
    p.size = sizeof p;
    p.threads = 1;
    // The largest 64-bit value, so no content length that fits the type exceeds the default limit.
    p.maxContent = UINT64_MAX;
    return p;
}

// Totals are zeroed before the parameters are checked, so a refused call leaves zeros and not the
// caller's old values.
extern "C" int32_t KovraThreadsEncode(const KovraThreadsEncodeParams *params, const KovraThreadsIo *io,
                                      KovraThreadsTotals *totals, KovraFrameLocation *location) {
    EncodeSetup setup;
    KovraThreadsTotals counted{};
    if (totals)
        *totals = counted;
    if (!ioValid(io, true) || !readEncodeSetup(params, setup))
        return refuse(location);
    // `counted` is captured by reference and lives outside the body, so what was added to it
    // before a throw survives and is copied out below on failure too.
    const int32_t status = runReporting(location, startLocation(), [&](KovraFrameLocation &where) {
        encodeFrame(setup, *io, counted, where);
    });
    if (totals)
        *totals = counted;
    return status;
}

extern "C" int32_t KovraThreadsDecode(const KovraThreadsDecodeParams *params, const KovraThreadsIo *io,
                                      KovraThreadsTotals *totals, KovraFrameLocation *location) {
    DecodeSetup setup;
    KovraThreadsTotals counted{};
    if (totals)
        *totals = counted;
    if (!ioValid(io, true) || !readDecodeSetup(params, setup))
        return refuse(location);
    const int32_t status = runReporting(location, startLocation(), [&](KovraFrameLocation &where) {
        decodeFrames(setup, *io, counted, where);
    });
    if (totals)
        *totals = counted;
    return status;
}

// Unlike the totals of the other calls, `summary` is required: null is refused. On a failed run it
// receives whatever had been found up to then.
extern "C" int32_t KovraThreadsSurvey(const KovraThreadsIo *io, KovraThreadsSummary *summary,
                                      KovraFrameLocation *location) {
    KovraThreadsSummary found{};
    if (summary)
        *summary = found;
    if (!ioValid(io, false) || !summary)
        return refuse(location);
    const int32_t status = runReporting(location, startLocation(), [&](KovraFrameLocation &where) {
        surveyFrames(*io, found, where);
    });
    *summary = found;
    return status;
}
