// Byte and bit shuffles of fixed-size elements, for the numcodecs codec: they
// put the bytes (or bits) of equal rank in every element side by side, where
// numbers that change slowly give long runs the codec finds. The layouts are
// those of Blosc's shuffle and bitshuffle filters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra::python {

enum class ShuffleKind { Byte, Bit };

// n bytes of elements of `size` bytes (1 to kMaxShuffleElement) from src to
// dst, which must not overlap. Bytes after the last whole element (and, for
// the bit shuffle, elements after the last whole group of eight) are copied
// as they are, at the end.
void shuffle(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size);
void unshuffle(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size);

// The same bytes through the loop that takes the element size at run time,
// which shuffle and unshuffle use for sizes other than 2, 4 and 8: the
// reference the unrolled loops are held to in the tests and the fuzzer.
void shuffleGeneral(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size);
void unshuffleGeneral(ShuffleKind kind, uint8_t *dst, const uint8_t *src, size_t n, size_t size);

constexpr size_t kMaxShuffleElement = 256;

}  // namespace kovra::python
