#include "console.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kovra/files.h"
#include "options.h"

namespace kovra::cli {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

namespace {

// The bytes of the UTF-8 character that s begins with, and its code point;
// a length of 0 when the first byte begins none (a stray or cut sequence, an
// overlong form, a surrogate, past U+10FFFF).
struct Utf8Char {
    size_t length;
    uint32_t point;
};

Utf8Char firstChar(std::string_view s) {
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead};
    const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || s.size() < length)
        return {0, 0};
    uint32_t point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0, 0};
        point = point << 6 | (byte(i) & 0x3F);
    }
    constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {0, 0};
    return {length, point};
}

// The bytes at the start of s that are shown escaped (a control character
// or a byte that begins no character: one byte) or as they are (one whole
// character), and which.
struct NameUnit {
    size_t length;
    bool escaped;
};

NameUnit firstUnit(std::string_view s) {
    const Utf8Char c = firstChar(s);
    if (c.length == 0)
        return {1, true};
    const bool control = c.point < 0x20 || (c.point >= 0x7F && c.point < 0xA0);
    return {c.length, control};
}

// A run of escaped bytes as $'...', with the C escapes where there is one
// and octal otherwise, as the shell reads them back.
std::string escapedBytes(std::string_view run) {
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
    const std::string_view all(name);
    bool anyEscaped = false;
    for (size_t at = 0; at < all.size() && !anyEscaped;) {
        const NameUnit unit = firstUnit(all.substr(at));
        anyEscaped = unit.escaped;
        at += unit.length;
    }
    if (!anyEscaped)
        return name;
    std::string text;
    for (size_t at = 0; at < all.size();) {
        const bool escaped = firstUnit(all.substr(at)).escaped;
        size_t end = at;
        while (end < all.size()) {
            const NameUnit unit = firstUnit(all.substr(end));
            if (unit.escaped != escaped)
                break;
            end += unit.length;
        }
        const std::string_view run = all.substr(at, end - at);
        text += escaped ? escapedBytes(run) : quotedPrintable(run);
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
