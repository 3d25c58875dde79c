// What the user asked for on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kovra32.h"

namespace kovra::cli {

enum class Mode { Encode, Decode, Test, List, Bench };

// Input name that stands for standard input.
inline constexpr const char *kStdinName = "-";

struct Options {
    Mode mode = Mode::Encode;
    std::vector<std::string> inputs;    // never empty: "-" when none were given
    std::optional<std::string> output;  // -o; "-" means standard output
    bool toStdout = false;              // -c, or -o -
    bool force = false;
    bool removeInput = false;
    int verbosity = 1;  // 0 with -q, 2 or more with -v
    unsigned threads = 1;
    unsigned blockThreads = 1;  // threads for the blocks of one framed file
    bool frame = true;          // encode to frames; --bare: to one bare stream
    bool readAsBare = false;    // --bare with -d, -t, -l: every input is one bare stream
    int level = KovraLevelDefault;  // encoder level 1 to 9; 0 (--exact) the exact encoder
    uint32_t blockSize = 0;     // of the frames written
    bool noIndex = false;       // frames written without an index
    uint64_t maxSize = 0;       // largest decoded size accepted
    bool maxSizeGiven = false;  // frames are limited only when asked
    uint64_t memoryLimit = 0;  // bytes of buffers that files worked on at once may hold
    bool recursive = false;    // -r: folders given stand for the files in them
    // --progress shows the progress line even off a terminal, --no-progress
    // never; by default it shows on a terminal unless -q.
    enum class Progress { Auto, Always, Never } progress = Progress::Auto;
};

struct ParseResult {
    std::optional<Options> options;  // absent when the program should end
    int exitCode = 0;                // 0 after --help or --version, 2 for a usage error
};

ParseResult parseCommandLine(int argc, char **argv);

}  // namespace kovra::cli
