// Standard streams: terminal checks and message lines.
#pragma once

#include <cstdint>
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

}  // namespace kovra::cli
