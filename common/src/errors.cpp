/*
 * Builds messages such as "Cannot read data: no such file or directory.", so a cause is passed
 * without its final stop.
 */
#include "errors.h"

#include <cctype>
#include <cstring>

#include "kovra/files.h"

namespace kovra {

FileError::FileError(const std::string &action, const std::string &name, const std::string &cause, int32_t status)
    : std::runtime_error("Cannot " + action + " " + name + ": " + cause + "."),
      name_(name),
      cause_(cause),
      status_(status) {}

std::string systemErrorText(int err) {
    std::string text = std::strerror(err);
    // The cast keeps a negative char out of tolower, which is undefined for it; an empty text has
    // no first letter.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace detail {

void throwSystemError(const std::string &action, const std::string &name, int err) {
    throw FileError(action, name, systemErrorText(err));
}

std::string byteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace detail
}  // namespace kovra
