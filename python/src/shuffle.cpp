#include "shuffle.h"

#include <cstring>

namespace kovra::python {
namespace {

// Byte b of the result holds bit b of every byte of x, byte k's in bit k: the
// 8 x 8 bit matrix transposed, in three rounds of swaps of growing blocks.
// Its own inverse.
inline uint64_t transposeBits(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Element i's byte j goes to dst[j * count + i]. Size is a template
// argument for the common element sizes, so that the inner loop unrolls; 0
// takes the size at run time.
template <size_t Size>
void shuffleBytesOf(uint8_t *dst, const uint8_t *src, size_t count, size_t anySize) {
    const size_t size = Size != 0 ? Size : anySize;
    for (size_t i = 0; i < count; ++i, src += size)
        for (size_t j = 0; j < size; ++j)
            dst[j * count + i] = src[j];
}

template <size_t Size>
void unshuffleBytesOf(uint8_t *dst, const uint8_t *src, size_t count, size_t anySize) {
    const size_t size = Size != 0 ? Size : anySize;
    for (size_t i = 0; i < count; ++i, dst += size)
        for (size_t j = 0; j < size; ++j)
            dst[j] = src[j * count + i];
}

// Bit b of byte j of element i goes to bit i % 8 of byte i / 8 of plane
// 8j + b; every plane is count / 8 bytes (count a multiple of 8).
template <size_t Size>
void shuffleBitsOf(uint8_t *dst, const uint8_t *src, size_t count, size_t anySize) {
    const size_t size = Size != 0 ? Size : anySize;
    const size_t groups = count / 8;
    // One byte rank at a time: its eight planes are written in order.
    for (size_t j = 0; j < size; ++j) {
        uint8_t *plane = dst + 8 * j * groups;
        for (size_t g = 0; g < groups; ++g) {
            const uint8_t *elements = src + 8 * g * size + j;
            uint64_t rows = 0;
            for (unsigned k = 0; k < 8; ++k)
                rows |= uint64_t(elements[k * size]) << (8 * k);
            const uint64_t columns = transposeBits(rows);
            for (unsigned b = 0; b < 8; ++b)
                plane[b * groups + g] = uint8_t(columns >> (8 * b));
        }
    }
}

template <size_t Size>
void unshuffleBitsOf(uint8_t *dst, const uint8_t *src, size_t count, size_t anySize) {
    const size_t size = Size != 0 ? Size : anySize;
    const size_t groups = count / 8;
    for (size_t j = 0; j < size; ++j) {
        const uint8_t *plane = src + 8 * j * groups;
        for (size_t g = 0; g < groups; ++g) {
            uint64_t columns = 0;
            for (unsigned b = 0; b < 8; ++b)
                columns |= uint64_t(plane[b * groups + g]) << (8 * b);
            const uint64_t rows = transposeBits(columns);
            uint8_t *elements = dst + 8 * g * size + j;
            for (unsigned k = 0; k < 8; ++k)
                elements[k * size] = uint8_t(rows >> (8 * k));
        }
    }
}

using Loop = void (*)(uint8_t *, const uint8_t *, size_t, size_t);

// The loop for this element size: unrolled for 2, 4 and 8 bytes (16-, 32-
// and 64-bit numbers), the general one (Size 0) otherwise; the bytes are the
// same.
void run(Loop general, Loop two, Loop four, Loop eight, uint8_t *dst, const uint8_t *src, size_t count,
         size_t size) {
    switch (size) {
    case 2: return two(dst, src, count, size);
    case 4: return four(dst, src, count, size);
    case 8: return eight(dst, src, count, size);
    default: return general(dst, src, count, size);
    }
}

void shuffleBytes(uint8_t *dst, const uint8_t *src, size_t count, size_t size) {
    run(shuffleBytesOf<0>, shuffleBytesOf<2>, shuffleBytesOf<4>, shuffleBytesOf<8>, dst, src, count, size);
}

void unshuffleBytes(uint8_t *dst, const uint8_t *src, size_t count, size_t size) {
    run(unshuffleBytesOf<0>, unshuffleBytesOf<2>, unshuffleBytesOf<4>, unshuffleBytesOf<8>, dst, src, count, size);
}

void shuffleBits(uint8_t *dst, const uint8_t *src, size_t count, size_t size) {
    run(shuffleBitsOf<0>, shuffleBitsOf<2>, shuffleBitsOf<4>, shuffleBitsOf<8>, dst, src, count, size);
}

void unshuffleBits(uint8_t *dst, const uint8_t *src, size_t count, size_t size) {
    run(unshuffleBitsOf<0>, unshuffleBitsOf<2>, unshuffleBitsOf<4>, unshuffleBitsOf<8>, dst, src, count, size);
}

// The elements the shuffle moves; the bytes after them are copied.
size_t shuffledCount(ShuffleKind kind, size_t n, size_t size) {
    const size_t count = n / size;
    return kind == ShuffleKind::Bit ? count - count % 8 : count;
}

// The whole elements through the byte or the bit loop, then the bytes after
// them copied as they are.
void moveElements(ShuffleKind kind, Loop bytes, Loop bits, uint8_t *dst, const uint8_t *src, size_t n,
                  size_t size) {
    const size_t count = shuffledCount(kind, n, size);
    (kind == ShuffleKind::Byte ? bytes : bits)(dst, src, count, size);
    std::memcpy(dst + count * size, src + count * size, n - count * size);
}

}  // namespace

void shuffle(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size) {
    moveElements(kind, shuffleBytes, shuffleBits, dst, src, n, size);
}

void unshuffle(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size) {
    moveElements(kind, unshuffleBytes, unshuffleBits, dst, src, n, size);
}

void shuffleGeneral(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size) {
    moveElements(kind, shuffleBytesOf<0>, shuffleBitsOf<0>, dst, src, n, size);
}

void unshuffleGeneral(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size) {
    moveElements(kind, unshuffleBytesOf<0>, unshuffleBitsOf<0>, dst, src, n, size);
}

}  // namespace kovra::python
