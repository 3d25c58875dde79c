#include "kovra/foreign_formats.h"

#include <algorithm>
#include <string_view>

namespace kovra {
namespace {

struct Magic {
    std::string_view bytes;
    const char *name;
};

// The magic numbers at the start of each format's files.
constexpr Magic kMagics[] = {
    {std::string_view("\x1f\x8b", 2), "a gzip file"},
    {std::string_view("\x1f\x9d", 2), "a compress (.Z) file"},
    {std::string_view("\xfd" "7zXZ\x00", 6), "an xz file"},
    {std::string_view("\x28\xb5\x2f\xfd", 4), "a zstd file"},
    {std::string_view("BZh", 3), "a bzip2 file"},
    {std::string_view("\x04\x22\x4d\x18", 4), "an lz4 file"},
    {std::string_view("\x02\x21\x4c\x18", 4), "an lz4 file (legacy format)"},
    {std::string_view("PK\x03\x04", 4), "a zip file"},
    {std::string_view("PK\x05\x06", 4), "a zip file"},
    {std::string_view("7z\xbc\xaf\x27\x1c", 6), "a 7-Zip file"},
    {std::string_view("\xff\x06\x00\x00sNaPpY", 10), "a snappy file"},
    {std::string_view("\x89HDF\r\n\x1a\n", 8), "an HDF5 file"},
};

bool startsWith(std::span<const uint8_t> head, std::string_view magic) {
    return head.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// zstd's skippable frames: 0x184D2A50 to 0x184D2A5F, little-endian.
bool isZstdSkippable(std::span<const uint8_t> head) {
    return head.size() >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18;
}

// Text: printable ASCII, white space and bytes of UTF-8 sequences, no other
// control character. A bare stream's flag bytes are rarely all of those.
bool looksLikeText(std::span<const uint8_t> head) {
    if (head.size() < 4)
        return false;
    return std::all_of(head.begin(), head.end(), [](uint8_t b) {
        return (b >= 0x20 && b != 0x7f) || b == '\t' || b == '\n' || b == '\r' || b == '\f';
    });
}

}  // namespace

std::optional<std::string> foreignFormatOf(std::span<const uint8_t> head) {
    for (const Magic &magic : kMagics)
        if (startsWith(head, magic.bytes))
            return std::string("this is ") + magic.name;
    if (isZstdSkippable(head))
        return "this is a zstd file";
    if (looksLikeText(head))
        return "this looks like text";
    return std::nullopt;
}

}  // namespace kovra
