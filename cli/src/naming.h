// Output names: FILE <-> FILE.kovra.
#pragma once

#include <optional>
#include <string>

#include "kovra/files.h"

namespace kovra::cli {

std::string encodedNameFor(const std::string &input);

// The name without the suffix, or nothing when the name does not end in it
// (or is nothing but the suffix).
std::optional<std::string> decodedNameFor(const std::string &input);

}  // namespace kovra::cli
