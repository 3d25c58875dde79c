// The encoder's position hash. Kept apart from the match finder so that tools
// which build inputs aimed at the hash chains use this one definition.
#pragma once

#include <cstdint>

namespace kovra {

// Entries in each of the head and link tables; the hash has 15 bits.
inline constexpr uint32_t kHashSize = 32768;

// Hash of the three bytes b0 b1 b2 that start a position. Only these three
// bytes count: the encoder's 16-bit word plus its 32-bit word shifted right
// by 9 reduces to this once cut to 15 bits.
constexpr uint32_t positionHash(uint32_t b0, uint32_t b1, uint32_t b2) {
    return (b0 + 256 * b1 + (b1 >> 1) + 128 * b2) % kHashSize;
}

}  // namespace kovra
