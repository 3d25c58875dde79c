// How a run ends early inside this library: the parts throw RunFailure, the
// public calls catch it (and running out of memory) and return its status,
// with the location, to their C callers.
#pragma once

#include <cstdint>
#include <new>

#include "kovra32_threads.h"

namespace kovra::threads {

struct RunFailure {
    int32_t status;
    KovraFrameLocation location;
};

// A callback's non-zero result, which the run returns as it is.
[[noreturn]] inline void throwStopped(int32_t status, const KovraFrameLocation &at) {
    KovraFrameLocation where = at;
    where.status = status;
    throw RunFailure{status, where};
}

[[noreturn]] inline void throwFailure(int32_t status, uint32_t part, const KovraFrameLocation &at) {
    KovraFrameLocation where = at;
    where.status = status;
    where.part = part;
    throw RunFailure{status, where};
}

// Runs body(), turning what it throws into a status and a location.
template <class Body>
int32_t runReporting(KovraFrameLocation *location, const KovraFrameLocation &start, Body body) {
    KovraFrameLocation where = start;
    int32_t status = StatusOk;
    try {
        body(where);
    } catch (const RunFailure &failure) {
        status = failure.status;
        where = failure.location;
    } catch (const std::bad_alloc &) {
        status = StatusFrameOutOfMemory;
        where.status = status;
    }
    if (location)
        *location = where;
    return status;
}

}  // namespace kovra::threads
