// The work done for one input file, in any mode. A task never prints: it
// returns what it has to say so that the runner can print the results of
// files worked on at once in the order the files were given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace kovra::cli {

struct TaskResult {
    bool ok = true;
    std::string name;           // as shown in messages
    std::string errors;         // complete lines for standard error
    std::string report;         // complete lines for standard output
    uint64_t inputBytes = 0;    // for progress
    uint64_t encodedBytes = 0;  // for the totals of -l
    uint64_t decodedBytes = 0;
};

// Where a task asks for room before it allocates a large buffer (may wait
// until other files release theirs), and tells how far its work has got.
class MemoryGate {
public:
    virtual void reserve(uint64_t bytes) = 0;
    // For the progress display, from any thread as the work goes on: bytes
    // read from the input, and work finished, as the input bytes it took and
    // the bytes they became (written, or for -t decoded).
    virtual void progressed(uint64_t readBytes, uint64_t consumed, uint64_t produced) = 0;
    // Waits until the results of the files before this one are printed, so
    // that this file may write to standard output as it goes.
    virtual void awaitTurn() = 0;

protected:
    ~MemoryGate() = default;
};

TaskResult runTask(const Options &options, const std::string &input, MemoryGate &memory);

// The table of -l.
std::string listHeader();
std::string listRow(uint64_t encoded, uint64_t decoded, const std::string &name);

}  // namespace kovra::cli
