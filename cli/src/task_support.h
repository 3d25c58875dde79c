// What the tasks for bare streams and for frames share: where the output
// goes, how inputs are named and opened, and the lines they report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra/opened_input.h"
#include "kovra/stream_files.h"
#include "options.h"
#include "tasks.h"

namespace kovra::cli {

struct Target {
    bool toStdout = false;
    bool named = false;  // the name comes from the input's name
    std::filesystem::path path;
};

inline bool isStdin(const std::string &input) { return input == kStdinName; }

// The devices an output may be written to in place: encoded data never goes
// to a terminal.
inline DeviceTargets deviceTargets(const Options &options) {
    return options.mode == Mode::Encode ? DeviceTargets::DevicesButTerminals : DeviceTargets::Devices;
}

// A failure of this tool's own making, reported like the layer's errors.
inline FileError toolError(const std::string &name, const std::string &cause) {
    return FileError("handle", name, cause);
}

// Opens a task's input by the rules every mode shares (kovra/opened_input.h):
// standard input for "-", else the named file, pipe or device; and encoded
// data is never read from a terminal, named or not.
OpenedInput openInput(const Options &options, const std::string &input, const std::string &name);

// An input opened and its first bytes read, enough to tell a frame from a
// bare stream. A frame whose header verifies but that this reader cannot
// handle is refused here.
struct InputProbe {
    OpenedInput input;
    bool framed = false;
    uint32_t blockSize = 0;  // of the first frame
};
InputProbe probeInput(const Options &options, const std::string &input, const std::string &name);
// The probe of an input already opened.
void probeStream(const Options &options, InputProbe &probe, const std::string &name);

// With --rm, removes a named input once its output is complete, unless it
// changed since it was read; says what happened when it was not removed.
void removeInputIfAsked(const Options &options, const OpenedInput &input, const Target &target, TaskResult &result);

// The line -v prints for an encoded or decoded file.
std::string codedLine(const TaskResult &result, uint64_t produced, uint64_t encoded, uint64_t decoded,
                      const Target &target);

}  // namespace kovra::cli
