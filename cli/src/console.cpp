/*
 * Words what the user is shown: a FileError is unpacked into the three-argument errorLine, so both
 * forms give one layout, ending in a newline, and status 0 leaves the parenthesis out.
 */
#include "console.h"

#include <unistd.h>

#include "kovra/files.h"
#include "options.h"

namespace kovra::cli {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::string displayName(const std::string &input) { return input == kStdinName ? "stdin" : input; }

std::string errorLine(const std::string &name, const std::string &cause, int32_t status) {
    std::string line = "kovra: " + name + ": " + cause;
    if (status != 0)
        line += " (status " + std::to_string(status) + ")";
    return line + "\n";
}

std::string errorLine(const FileError &error) { return errorLine(error.name(), error.cause(), error.status()); }

}  // namespace kovra::cli
