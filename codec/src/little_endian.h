// Little-endian loads and stores at any alignment, for both parts of the
// library: the stream's items and the frame's fields.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kovra {

// These copy bytes as they lie in memory, which is the format's byte order
// only on a little-endian machine. The stream's items and the match finders'
// hashes (and so the levels' output) go through them.
static_assert(std::endian::native == std::endian::little,
              "the codec reads and writes its fields as little-endian words");

inline uint16_t load16le(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t load32le(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64le(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64le(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace kovra
