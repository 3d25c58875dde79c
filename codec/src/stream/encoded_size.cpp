// The encoder's output bounds, KovraMaxEncodedSize and KovraEncodeBound.
#include "kovra32.h"

namespace {

// The encoder's output bound, and why one byte more always suffices. Counted
// in nibbles, after P input bytes the writer has never written more than
// 2(P + ceil(P/8)): a literal costs 2 per byte, a match of length L at most
// 2L - 1, a flag byte is paid for by its eight tokens, and a stored run costs
// less than the literals it replaces. So the output limit can only be reached
// with no margin left at all, which happens to inputs coded as literals only
// at exactly this bound: given KovraMaxEncodedSize(n) + 1 bytes, the encoder
// never reports a full output for an input of at most KovraMaxInput.
constexpr uint32_t maxEncodedSize(uint32_t n) { return n + ((n + 7) >> 3) + 33; }

// The bound of every input the encoder takes, and one byte more, fit the
// 32-bit length variable (the count does not wrap).
static_assert(maxEncodedSize(KovraMaxInput) > uint32_t(KovraMaxInput) &&
              maxEncodedSize(KovraMaxInput) < UINT32_MAX);

}  // namespace

extern "C" uint32_t KovraMaxEncodedSize(uint32_t n) { return maxEncodedSize(n); }

extern "C" uint32_t KovraEncodeBound(uint32_t n) {
    return n <= uint32_t(KovraMaxInput) ? maxEncodedSize(n) + 1 : 0;
}
