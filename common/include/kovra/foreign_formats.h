// Names the common formats that are not KOVRA by their first bytes, so that
// a refusal can say what a file is ("this is a gzip file") rather than only
// what the bare decoder found wrong with it: a bare stream has no magic
// number, so anything can look like a broken one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kovra {

// "this is a gzip file", "this is an xz file", ..., "this looks like text",
// for the first bytes of a file (32 are enough); nothing when they are none
// of those known.
std::optional<std::string> foreignFormatOf(std::span<const uint8_t> head);

}  // namespace kovra
