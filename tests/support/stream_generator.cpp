#include "stream_generator.h"

#include <algorithm>

namespace kovra::test {

const char *itemKindName(ItemKind kind) {
    switch (kind) {
    case ItemKind::FlagByte: return "flag byte";
    case ItemKind::Literal: return "literal";
    case ItemKind::OffsetCode: return "offset code";
    case ItemKind::LengthNibble: return "length nibble";
    case ItemKind::LengthItem8: return "8-bit length item";
    case ItemKind::LengthItem16: return "16-bit length item";
    case ItemKind::Escape: return "stored-run escape";
    case ItemKind::StoredData: return "stored data";
    default: return "?";
    }
}

namespace {

struct ItemSpan {
    uint64_t start;  // nibble index
    uint64_t nibbles;
    ItemKind kind;
};

// Offsets on either side of each code form's edges.
constexpr uint32_t kOffsetEdges[] = {1, 2, 64, 65, 128, 129, 1088, 1089, 2176, 2177, 17472, 17473, 279616};
// Lengths at the edges of the three length forms.
constexpr uint32_t kLengthEdges[] = {3, 17, 18, 272, 273, 274, 65806, 65807};

class Generator {
public:
    Generator(ChoiceSource &choices, const GeneratorLimits &limits)
        : c_(choices),
          limits_(limits),
          cutChoice_(choices.u16()),
          s_(choices.byte()) {}

    GeneratedStream run() {
        while (!c_.exhausted() && !full()) group();
        endStream();
        GeneratedStream g{s_.bytes(), std::move(starts_)};
        cut(g);
        return g;
    }

private:
    bool full() const { return out_ >= limits_.maxOutput || starts_.size() >= limits_.maxTokens; }

    void put(uint32_t value, unsigned nibbles, ItemKind kind) {
        spans_.push_back({s_.nibblePosition(), nibbles, kind});
        s_.item(value, nibbles);
    }

    // One group: eight literals and matches, or a stored run at a chosen
    // token index after literals and matches. The bits below a stored run's
    // own carry its flag part; bits past the stream's last token are
    // whatever the plan held.
    void group() {
        const uint8_t plan = c_.byte();
        const unsigned storedAt = plan < 64 ? plan % 8 : 8;
        uint32_t flagByte = c_.byte();
        if (storedAt < 8) {
            const unsigned own = 7 - storedAt;
            const uint32_t below = (1u << own) - 1;
            const uint8_t style = c_.byte();
            const uint32_t part = style % 4 == 0 ? 0 : style % 4 == 1 ? below : (style >> 2) & below;
            flagByte = (flagByte & ~((2u << own) - 1)) | (1u << own) | part;
        }
        put(flagByte, 2, ItemKind::FlagByte);
        for (unsigned k = 0; k < 8; ++k) {
            if (c_.exhausted() || full()) return;
            starts_.push_back(out_);
            if (k == storedAt) return storedRun(k, flagByte);
            if (flagByte & (0x80u >> k))
                match();
            else
                literal();
        }
    }

    void literal() {
        put(c_.byte(), 2, ItemKind::Literal);
        ++out_;
    }

    uint32_t chooseOffset(uint8_t how) {
        const uint32_t largest = out_ <= kNearRegimeEnd ? kMaxNearOffset : kMaxFarOffset;
        uint64_t o;
        switch (how & 3) {
        case 0: o = 1 + c_.below(8); break;                                     // copies that overlap themselves
        case 1: o = out_ - std::min<uint64_t>(out_ - 1, c_.byte() % 4); break;  // back to the first bytes
        case 2: o = 1 + c_.below(largest); break;
        default: o = kOffsetEdges[c_.below(std::size(kOffsetEdges))]; break;
        }
        o = std::clamp<uint64_t>(o, 1, largest);
        // About one offset in sixty-four that would reach before the start
        // is kept; the others are folded into the output so far, so that
        // decoding goes on.
        if (o > out_ && ((how & 0x1C) != 0 || c_.byte() % 8 != 0)) o = 1 + (o - 1) % out_;
        return uint32_t(o);
    }

    uint32_t chooseLength(uint8_t how) {
        const unsigned form = how >> 5;
        uint32_t len;
        if (form <= 2)
            len = 3 + c_.below(15);
        else if (form <= 4)
            len = 18 + c_.below(255);
        else if (form == 5)
            len = 273 + (c_.below(65535) >> (c_.byte() % 9));
        else
            len = kLengthEdges[c_.below(std::size(kLengthEdges))];
        if (out_ + len > limits_.maxOutput) len = 3 + len % 15;
        return len;
    }

    void match() {
        const uint8_t how = c_.byte();
        const uint32_t offset = chooseOffset(how);
        const uint32_t len = chooseLength(how);
        spans_.push_back({s_.nibblePosition(), offsetCodeNibbles(out_, offset), ItemKind::OffsetCode});
        s_.offsetAt(out_, offset);
        if (len <= 17) {
            put(len - 3, 1, ItemKind::LengthNibble);
        } else {
            put(15, 1, ItemKind::LengthNibble);
            if (len <= 272) {
                put(len - 18, 2, ItemKind::LengthItem8);
            } else {
                put(255, 2, ItemKind::LengthItem8);
                put(len - 273, 4, ItemKind::LengthItem16);
            }
        }
        out_ += len;
    }

    void storedRun(unsigned k, uint32_t flagByte) {
        const bool far = out_ > kNearRegimeEnd;
        const uint8_t how = c_.byte();
        const unsigned nibbles = 2 + (far ? how % 4 : how % 2);
        uint32_t high = 0;
        switch ((how >> 2) % 16) {  // mostly short runs: long ones make slow inputs
        case 12:
        case 13: high = 1; break;
        case 14: high = 63; break;
        case 15: high = c_.byte() % 64; break;
        default: break;
        }
        const uint32_t flagPart = (flagByte << k) & 0x7F;
        if (out_ + 8 * (high * 128 + flagPart + 4) > limits_.maxOutput) high = 0;
        const uint64_t bytes = 8 * (uint64_t(high) * 128 + flagPart + 4);

        put(storedRunCode(far, nibbles, high, c_.u16()), nibbles, ItemKind::OffsetCode);
        spans_.push_back({s_.nibblePosition(), s_.highPhase() ? 7u : 8u, ItemKind::Escape});
        s_.escape().padToByte(how >> 6 | (how & 3) << 2);  // its value is ignored
        spans_.push_back({s_.nibblePosition(), 2 * bytes, ItemKind::StoredData});
        Bytes data(bytes);
        for (auto &b : data)
            b = uint8_t((dataState_ = dataState_ * 6364136223846793005ull + 1442695040888963407ull) >> 56);
        s_.raw(data);
        out_ += bytes;
    }

    // Fewer than 8 bits may follow the last token: a padding nibble of any
    // value, or, on a byte boundary, sometimes one more byte (a flag byte
    // with no token after a group, a cut token inside one).
    void endStream() {
        if (s_.highPhase())
            s_.item(c_.byte() & 15, 1);
        else if (cutChoice_ & 0x20)
            s_.byte(c_.byte());
    }

    // Half the streams end inside (or just before) one of their last items.
    void cut(GeneratedStream &g) {
        if ((cutChoice_ & 1) || spans_.empty()) return;
        const size_t back = std::min<size_t>(spans_.size(), 16);
        const ItemSpan &span = spans_[spans_.size() - 1 - ((cutChoice_ >> 1) & 15) % back];
        const uint64_t first = (span.start + 1) / 2, last = (span.start + span.nibbles - 1) / 2;
        if (first > last) return;  // a nibble in a byte's high half: nothing to cut
        const uint64_t range = last - first + 1;
        const uint32_t pick = cutChoice_ >> 6;  // a side and a distance from it
        const uint64_t bytes = (pick & 1) ? last - (pick >> 1) % range : first + (pick >> 1) % range;
        g.stream.resize(bytes);
        g.cut = true;
        g.cutItem = span.kind;
    }

    ChoiceSource &c_;
    GeneratorLimits limits_;
    uint32_t cutChoice_;
    StreamBuilder s_;
    uint64_t out_ = 1;  // output position, as if every token so far were valid
    uint64_t dataState_ = 0x853C49E6748FEA9Bull;
    std::vector<uint64_t> starts_;
    std::vector<ItemSpan> spans_;
};

}  // namespace

GeneratedStream generateStream(ChoiceSource &choices, const GeneratorLimits &limits) {
    return Generator(choices, limits).run();
}

}  // namespace kovra::test
