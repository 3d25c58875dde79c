// Byte and bit shuffles of fixed-size elements, for the numcodecs codec: they
// put the bytes (or bits) of equal rank in every element side by side, where
// numbers that change slowly give long runs the codec finds. The layouts are
// those of Blosc's shuffle and bitshuffle filters.
#pragma once

#include "support.h"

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

constexpr size_t kMaxShuffleElement = 256;

// Adds shuffle(data, kind, element_size, out=None) and unshuffle(...) to the
// module; kovra.numcodecs uses them.
void registerShuffle(pyb::module_ &m);

}  // namespace kovra::python
