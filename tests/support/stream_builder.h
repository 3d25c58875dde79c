// Writes streams on the nibble grid, item by item: a raw first byte, then
// items of 1 to 5 nibbles, least significant nibble first. Used by every
// suite and fuzz target that needs a stream the encoder would never write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovra::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kNearRegimeEnd = 2176;  // last output position of the near regime
inline constexpr uint32_t kMaxNearOffset = 2176;
inline constexpr uint32_t kMaxFarOffset = 279616;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 65807;
inline constexpr uint32_t kMinStoredUnits = 4;
inline constexpr uint32_t kMaxStoredUnits = 8195;

class StreamBuilder {
public:
    explicit StreamBuilder(uint8_t first) : bytes_{first} {}

    StreamBuilder &item(uint32_t value, unsigned nibbles);
    StreamBuilder &byte(uint8_t v) { return item(v, 2); }
    // The one code of `offset` in each regime; `offsetAt` picks the regime
    // from the output position at the start of the token.
    StreamBuilder &nearOffset(uint32_t offset);
    StreamBuilder &farOffset(uint32_t offset);
    StreamBuilder &offsetAt(uint64_t outputPos, uint32_t offset);
    StreamBuilder &length(uint32_t length);
    StreamBuilder &escape();  // nibble 15, item 255, item 65535
    // A padding nibble holding `nibble` if the position is in the high half.
    StreamBuilder &padToByte(unsigned nibble = 0);
    // Raw bytes; throws std::logic_error unless on a byte boundary.
    StreamBuilder &raw(const Bytes &data);
    StreamBuilder &raw(const uint8_t *data, size_t n);

    const Bytes &bytes() const { return bytes_; }
    bool highPhase() const { return nibbles_ & 1; }
    uint64_t nibblePosition() const { return nibbles_; }

private:
    Bytes bytes_;
    uint64_t nibbles_ = 2;
};

// Width in nibbles of the one code of `offset` in the regime in force at
// `outputPos`.
unsigned offsetCodeNibbles(uint64_t outputPos, uint32_t offset);

// A stored run's offset code of `nibbles` width (2 and 3 near, 2 to 5 far)
// carrying `highPart` (0..63); `ignored` fills the bits the format ignores.
uint32_t storedRunCode(bool far, unsigned nibbles, uint32_t highPart, uint32_t ignored = 0);

// A stream that decodes to `decodedSize` (1, or 4 and more) copies of `value`: the
// byte, then offset-1 matches of up to 65,807 bytes each, groups of eight.
// A few hundred kilobytes describe gigabytes.
Bytes runOfByteStream(uint8_t value, uint64_t decodedSize);

}  // namespace kovra::test
