// Work on frames: they are read and written in pieces, so inputs and outputs
// of any size take memory bounded by the block size and the block threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kovra/frame_stream.h"

#include "task_support.h"

namespace kovra::cli {

// What a framed file reserves from the memory gate: the blocks in flight
// between reading, the threads and writing.
inline uint64_t framedMemory(uint32_t blockSize, unsigned blockThreads) {
    return (2 * uint64_t{blockThreads} + 2) * blockSize;
}

// Runs produce(sink) into the target: standard output once the files before
// this one are printed, or a temporary file that replaces the target only
// when produce has returned (or straight to a device). Every output of the
// tool, bare or framed, goes this one way.
void writeTarget(const Options &options, const OpenedInput &in, const Target &target, MemoryGate &memory,
                 const std::function<void(ByteSink &)> &produce);

void encodeFramed(const Options &options, OpenedInput &in, const Target &target, MemoryGate &memory,
                  TaskResult &result);
void decodeFramed(const Options &options, const Target &target, InputProbe &probe, MemoryGate &memory,
                  TaskResult &result);
void testFramed(const Options &options, InputProbe &probe, MemoryGate &memory, TaskResult &result);
void listFramed(InputProbe &probe, TaskResult &result);

}  // namespace kovra::cli
