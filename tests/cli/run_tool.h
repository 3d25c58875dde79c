// Runs the built kovra program in a child process with chosen standard
// streams and limits, and collects what it did.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The address sanitizer's shadow mappings do not fit under a memory cap, so
// the tests that run the tool under one skip themselves in that build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif


struct ToolRun {
    std::vector<std::string> args{};
    std::filesystem::path folder = ".";  // working folder
    std::filesystem::path stdinPath = "/dev/null";
    int stdinFd = -1;                                   // e.g. a pipe's end; wins over stdinPath
    bool closeStdin = false;                            // as the shell's <&-
    bool closeStdout = false;                           // as the shell's >&-
    std::optional<std::filesystem::path> stdoutPath{};  // appended to; else captured
    int stdoutFd = -1;                                  // e.g. a terminal; wins over stdoutPath
    int stderrFd = -1;                                  // e.g. a terminal; then err stays empty
    bool closeStderr = false;                           // as the shell's 2>&-
    rlim_t fileSizeLimit = RLIM_INFINITY;               // bytes
    rlim_t addressSpaceLimit = RLIM_INFINITY;           // bytes
    rlim_t dataLimit = RLIM_INFINITY;                   // bytes of heap and private writable mappings
    std::vector<int> ignoredSignals{};                  // as nohup leaves SIGHUP
    std::string programName{};                          // another name the tool runs under (a link to it)
    std::vector<int> cpus{};                            // the processors it may run on, as taskset sets them
};

struct RunResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::vector<uint8_t> out;
    std::string err;

    std::string outText() const { return {out.begin(), out.end()}; }
};

RunResult runTool(const ToolRun &run);

// Shorthand: runs in `folder` with no input and captured output.
RunResult runTool(const std::filesystem::path &folder, std::vector<std::string> args);

// Starts the tool and returns its process id without waiting (for signals).
int startTool(const ToolRun &run);
RunResult waitTool(int pid);
