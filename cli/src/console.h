// Standard streams: terminal checks, message lines, unbuffered writes that
// keep the order of what the files produce.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kovra {
class FileError;
}

namespace kovra::cli {

bool isTerminal(int fd);

// How an input is named in messages: "stdin" for standard input.
std::string displayName(const std::string &input);

// "kovra: NAME: cause (status N)\n", the status only for codec results.
std::string errorLine(const std::string &name, const std::string &cause, int32_t status = 0);
std::string errorLine(const FileError &error);

// The system's text for an errno value, in lower case like the other causes.
std::string systemText(int err);

// Writes everything to the descriptor; returns 0 or the errno of the failure.
int writeFully(int fd, std::span<const uint8_t> data);
int writeFully(int fd, const std::string &text);

}  // namespace kovra::cli
