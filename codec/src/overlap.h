// Whether two caller buffers share memory. The calls take buffers from
// unrelated places, so they are compared as addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra {

inline bool buffersOverlap(const void *a, size_t aLen, const void *b, size_t bLen) {
    if (!a || !b || aLen == 0 || bLen == 0) return false;
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x - y < bLen || y - x < aLen;  // unsigned: one of the two wraps
}

}  // namespace kovra
