#include "console.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "kovra/files.h"
#include "options.h"

namespace kovra::cli {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::string displayName(const std::string &input) {
    return input == kStdinName ? "stdin" : input;
}

std::string errorLine(const std::string &name, const std::string &cause, int32_t status) {
    std::string line = "kovra: " + name + ": " + cause;
    if (status != 0)
        line += " (status " + std::to_string(status) + ")";
    return line + "\n";
}

std::string errorLine(const FileError &error) {
    return errorLine(error.name(), error.cause(), error.status());
}

std::string systemText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

int writeFully(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data = data.subspan(static_cast<size_t>(put));
    }
    return 0;
}

int writeFully(int fd, const std::string &text) {
    return writeFully(fd, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

}  // namespace kovra::cli
