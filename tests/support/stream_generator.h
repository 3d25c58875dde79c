// Builds streams token by token from a source of choices (a fuzzer's bytes,
// or a seeded generator), so that every kind of token occurs often: literals;
// matches with every code width of both regimes, all three length forms and
// offsets near the output position; stored runs at any token index, with any
// high part, flag part and code width; odd flag bits after the last token;
// and cuts inside every kind of item. Random bytes almost never hold a
// stored run's escape, and never one followed by enough bytes for a decoder
// to treat its group as far from the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_builder.h"

namespace kovra::test {

// Choices read from a byte string; zeros once it runs out.
class ChoiceSource {
public:
    ChoiceSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool exhausted() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u16() { return byte() | uint32_t(byte()) << 8; }
    uint32_t u24() { return u16() | uint32_t(byte()) << 16; }
    // A value in [0, n), n >= 1, from as many bytes as n needs.
    uint32_t below(uint32_t n) {
        if (n <= 256) return byte() % n;
        if (n <= 65536) return u16() % n;
        return u24() % n;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The kinds of item a generated stream may be cut inside (or just before).
enum class ItemKind {
    FlagByte,
    Literal,
    OffsetCode,
    LengthNibble,
    LengthItem8,
    LengthItem16,
    Escape,
    StoredData,
    kCount
};
const char *itemKindName(ItemKind kind);

struct GeneratedStream {
    Bytes stream;
    // Output position at the start of each token, as far as the stream is
    // valid: capacities near these make tokens end at or cross the capacity.
    std::vector<uint64_t> tokenStarts;
    bool cut = false;  // the stream ends inside or right before `cutItem`
    ItemKind cutItem = ItemKind::FlagByte;
};

struct GeneratorLimits {
    uint64_t maxOutput = 1 << 17;  // the stream decodes to about this much at most
    uint32_t maxTokens = 4096;
};

// Reads choices until the source runs out or a limit is reached. Streams
// are mostly valid, so that decoding goes deep; now and then a token reaches
// before the start, and the end may be cut.
GeneratedStream generateStream(ChoiceSource &choices, const GeneratorLimits &limits = {});

}  // namespace kovra::test
