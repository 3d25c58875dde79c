// Items on the nibble grid: fields of 1 to 5 nibbles, least significant
// nibble first, where nibble 2b is the low half of byte b and 2b+1 its high
// half. Shared by the decoder (reading) and the writer (writing).
#pragma once

#include <cstdint>

#include "little_endian.h"
#include "token_codes.h"

namespace kovra {

// Reads items from a stream of `len` bytes. The position is a nibble index,
// kept 64-bit because a 4 GiB stream has 2^33 nibbles.
class ItemReader {
public:
    ItemReader(const uint8_t *src, uint32_t len, uint64_t nibble)
        : src_(src),
          len_(len),
          pos_(nibble),
          end_(uint64_t(len) * 2) {}

    uint64_t remaining() const { return end_ - pos_; }

    // Reads an item of n nibbles (1..5); the caller has checked that they lie
    // in the input.
    uint32_t read(unsigned n) {
        uint64_t byte = pos_ >> 1;
        unsigned shift = unsigned(pos_ & 1) * 4;
        uint32_t mask = (uint32_t(1) << (4 * n)) - 1;
        uint32_t v;
        if (byte + 4 <= len_) {
            v = load32le(src_ + byte) >> shift;
        } else {
            v = 0;  // near the end: gather only the bytes that exist
            for (uint64_t b = byte, k = 0; b < len_ && k < 4; ++b, ++k)
                v |= uint32_t(src_[b]) << (8 * k);
            v >>= shift;
        }
        pos_ += n;
        return v & mask;
    }

    // At least 60 bits from the read position, without moving. Needs 8
    // bytes of input from the position.
    uint64_t peekInside() const { return load64le(src_ + (pos_ >> 1)) >> (unsigned(pos_ & 1) * 4); }

    void skip(unsigned nibbles) { pos_ += nibbles; }

    // Up to eight literal bytes from the read position, low byte first, and
    // moves past `count` of them; `v` is peekInside() at this position.
    // Needs 9 bytes of input from the position. In phase 1 the eighth byte's
    // high half is the next byte's low half; in phase 0 the same term shifts
    // out, so no branch depends on the phase.
    uint64_t literalsInside(uint64_t v, unsigned count) {
        const uint8_t *p = src_ + (pos_ >> 1);
        const unsigned phaseShift = unsigned(pos_ & 1) * 4;
        v |= (uint64_t(p[8]) << 60) << (4 - phaseShift);
        pos_ += 2 * count;
        return v;
    }

    void skipToByteBoundary() { pos_ += pos_ & 1; }
    void skipBytes(uint64_t n) { pos_ += 2 * n; }
    const uint8_t *bytePointer() const { return src_ + (pos_ >> 1); }

private:
    const uint8_t *src_;
    uint64_t len_;
    uint64_t pos_;
    uint64_t end_;
};

}  // namespace kovra
