// A byte buffer for the incremental writer and reader: malloc'd, grown only
// on request, and failing by returning false rather than throwing, since the
// library's calls report failure through their result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kovra::frame {

struct Buffer {
    uint8_t *data = nullptr;
    size_t capacity = 0;

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data); }

    bool reserve(size_t n) {
        if (n <= capacity) return true;
        void *grown = std::realloc(data, n);  // keeps the contents
        if (!grown) return false;
        data = static_cast<uint8_t *>(grown);
        capacity = n;
        return true;
    }
};

// Hands over as much of held[pos .. len) as dst has room for.
inline void Drain(const Buffer &held, size_t &pos, size_t len, uint8_t *dst, size_t capacity,
                  size_t &produced) {
    const size_t room = capacity - produced;
    const size_t n = len - pos < room ? len - pos : room;
    if (n) std::memcpy(dst + produced, held.data + pos, n);
    pos += n;
    produced += n;
}

}  // namespace kovra::frame
