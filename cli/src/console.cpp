#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "kovra/files.h"
#include "options.h"

namespace kovra::cli {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A run of control characters as $'...', with the C escapes where there
// is one and octal otherwise, as the shell reads them back.
std::string escapedControls(std::string_view run) {
    std::string text = "$'";
    for (const unsigned char c : run) {
        static constexpr const char *kEscapes[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
        if (c >= '\a' && c <= '\r') {
            text += kEscapes[c - '\a'];
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            text += octal;
        }
    }
    return text + "'";
}

// Printable characters in single quotes, a single quote itself as \'.
std::string quotedPrintable(std::string_view run) {
    std::string text = "'";
    for (const char c : run)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

}  // namespace

std::string quotedName(const std::string &name) {
    if (std::none_of(name.begin(), name.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); }))
        return name;
    std::string text;
    for (size_t at = 0; at < name.size();) {
        const bool control = isControl(static_cast<unsigned char>(name[at]));
        size_t end = at;
        while (end < name.size() && isControl(static_cast<unsigned char>(name[end])) == control)
            ++end;
        const std::string_view run(name.data() + at, end - at);
        text += control ? escapedControls(run) : quotedPrintable(run);
        at = end;
    }
    return text;
}

std::string displayName(const std::string &input) { return input == kStdinName ? "stdin" : quotedName(input); }

std::string errorLine(const std::string &name, const std::string &cause, int32_t status) {
    std::string line = "kovra: " + quotedName(name) + ": " + cause;
    if (status != 0)
        line += " (status " + std::to_string(status) + ")";
    return line + "\n";
}

std::string errorLine(const FileError &error) { return errorLine(error.name(), error.cause(), error.status()); }

}  // namespace kovra::cli
