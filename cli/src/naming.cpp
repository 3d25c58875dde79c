/*
 * Maps names by suffix alone: decoding tests just the last path component, so "dir/.kovra" yields
 * nothing, yet the returned name keeps its directory.
 */
#include "naming.h"

#include <filesystem>
#include <string_view>

namespace kovra::cli {

std::string encodedNameFor(const std::string &input) { return input + kEncodedSuffix; }

std::optional<std::string> decodedNameFor(const std::string &input) {
    const std::string_view suffix = kEncodedSuffix;
    const std::string file = std::filesystem::path(input).filename().string();
    if (file.size() <= suffix.size() || !file.ends_with(suffix))
        return std::nullopt;
    return input.substr(0, input.size() - suffix.size());
}

}  // namespace kovra::cli
