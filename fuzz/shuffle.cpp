// The Python package's byte and bit shuffles: the unrolled loops for 2-, 4-
// and 8-byte elements against the general loop, and every shuffle undone by
// its inverse. Input: [element size selector][kind][data...].
#include <cstring>

#include "fuzz_support.h"
#include "shuffle.h"

using kovra::fuzz::Bytes;
using kovra::fuzz::ExactCopy;
using kovra::fuzz::Require;
using namespace kovra::python;

namespace {

// Mostly the sizes with loops of their own, and now and then any other.
size_t ElementSize(uint8_t selector) {
    constexpr size_t common[] = {2, 4, 8, 1, 3};
    if (selector < 200) return common[selector % 5];
    return 1 + (size_t(selector) * 37) % kMaxShuffleElement;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t element = ElementSize(data[0]);
    const ShuffleKind kind = (data[1] & 1) ? ShuffleKind::Bit : ShuffleKind::Byte;
    const size_t n = size - 2;
    const Bytes input = ExactCopy(data + 2, n);
    Bytes fast(new uint8_t[n]), plain(new uint8_t[n]), back(new uint8_t[n]);

    shuffle(kind, fast.get(), input.get(), n, element);
    shuffleGeneral(kind, plain.get(), input.get(), n, element);
    Require(n == 0 || std::memcmp(fast.get(), plain.get(), n) == 0, "the unrolled shuffle differs from the general one");

    unshuffle(kind, back.get(), fast.get(), n, element);
    Require(n == 0 || std::memcmp(back.get(), input.get(), n) == 0, "unshuffle does not undo shuffle");
    unshuffleGeneral(kind, plain.get(), fast.get(), n, element);
    Require(n == 0 || std::memcmp(plain.get(), input.get(), n) == 0, "the general unshuffle does not undo shuffle");
    return 0;
}
