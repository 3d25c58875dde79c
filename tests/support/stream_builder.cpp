/*
 * Packs values into a byte vector as nibbles, the inverse of what the reference decoder reads. The
 * offset, length and escape writers all reduce to item(), which alone tracks which half of a byte
 * comes next, while raw() appends whole bytes. Ranges are not checked, so callers must pass
 * offsets and lengths that the chosen form can hold.
 */
#include "stream_builder.h"

#include <algorithm>
#include <stdexcept>

namespace kovra::test {

// An even position opens a new byte and an odd one fills its high half. On a byte boundary,
// item(0x123, 3) appends 0x23 and 0x01. Bits above the given nibbles are dropped.
StreamBuilder &StreamBuilder::item(uint32_t value, unsigned nibbles) {
    for (unsigned i = 0; i < nibbles; ++i) {
        const uint8_t nib = (value >> (4 * i)) & 15;
        if (nibbles_ % 2 == 0)
            bytes_.push_back(nib);
        else
            bytes_.back() |= uint8_t(nib << 4);
        ++nibbles_;
    }
    return *this;
}

// Bit 0 picks the form: offset 200 becomes 2 * 71 + 1 = 143 in three nibbles.
StreamBuilder &StreamBuilder::nearOffset(uint32_t o) {
    return o <= 128 ? item(2 * (o - 1), 2) : item(2 * (o - 129) + 1, 3);
}

StreamBuilder &StreamBuilder::farOffset(uint32_t o) {
    if (o <= 64) return item(4 * (o - 1), 2);
    if (o <= 1088) return item(4 * (o - 65) + 1, 3);
    if (o <= 17472) return item(4 * (o - 1089) + 2, 4);
    return item(4 * (o - 17473) + 3, 5);
}

StreamBuilder &StreamBuilder::offsetAt(uint64_t outputPos, uint32_t offset) {
    return outputPos <= kNearRegimeEnd ? nearOffset(offset) : farOffset(offset);
}

// Length 300 is written as 15, 255, 27. 65808 would come out as the stored-run escape, so
// kMaxMatch is the limit.
StreamBuilder &StreamBuilder::length(uint32_t len) {
    if (len <= 17) return item(len - 3, 1);
    if (len <= 272) return item(15, 1).item(len - 18, 2);
    return item(15, 1).item(255, 2).item(len - 273, 4);
}

StreamBuilder &StreamBuilder::escape() { return item(15, 1).item(255, 2).item(65535, 4); }

StreamBuilder &StreamBuilder::padToByte(unsigned nibble) {
    if (nibbles_ & 1) item(nibble, 1);
    return *this;
}

StreamBuilder &StreamBuilder::raw(const uint8_t *data, size_t n) {
    if (nibbles_ & 1) throw std::logic_error("raw stream bytes must start on a byte boundary");
    bytes_.insert(bytes_.end(), data, data + n);
    // Keeps nibbles_ at twice the byte count, so the next item opens a new byte.
    nibbles_ += 2 * uint64_t(n);
    return *this;
}

StreamBuilder &StreamBuilder::raw(const Bytes &data) { return raw(data.data(), data.size()); }

// The thresholds must stay equal to those in nearOffset and farOffset.
unsigned offsetCodeNibbles(uint64_t outputPos, uint32_t o) {
    if (outputPos <= kNearRegimeEnd) return o <= 128 ? 2 : 3;
    return o <= 64 ? 2 : o <= 1088 ? 3 : o <= 17472 ? 4 : 5;
}

// Form in the low bits, high part in the top six, ignored bits between. Far, four nibbles and high
// part 5 give 5 << 10 | 2 = 0x1402; a far two-nibble code has no ignored bits.
uint32_t storedRunCode(bool far, unsigned nibbles, uint32_t highPart, uint32_t ignored) {
    const unsigned formBits = far ? 2 : 1;
    const uint32_t form = nibbles - 2;
    const unsigned highShift = 4 * nibbles - 6;
    const uint32_t highMask = uint32_t(63) << highShift;
    const uint32_t formMask = (1u << formBits) - 1;
    const uint32_t ignoredMask = ((1u << (4 * nibbles)) - 1) & ~highMask & ~formMask;
    return form | (ignored & ignoredMask) | ((highPart & 63) << highShift);
}

Bytes runOfByteStream(uint8_t value, uint64_t decodedSize) {
    if (decodedSize == 2 || decodedSize == 3) throw std::logic_error("no match is shorter than 3 bytes");
    StreamBuilder s(value);
    uint64_t left = decodedSize - 1;
    while (left > 0) {
        s.byte(0xFF);  // eight matches follow; bits past the end govern nothing
        for (int token = 0; token < 8 && left > 0; ++token) {
            uint64_t len = std::min<uint64_t>(left, kMaxMatch);
            // A remainder below the shortest match: this one gives it 3 bytes.
            if (left - len != 0 && left - len < kMinMatch) len -= kMinMatch;
            s.item(0x00, 2).length(uint32_t(len));  // offset 1, in either regime
            left -= len;
        }
    }
    // If the nibble count is odd, the last high half stays zero and decodes as padding.
    return s.bytes();
}

}  // namespace kovra::test
