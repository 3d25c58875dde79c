// The decoder: reads groups of up to eight tokens, each group led by a flag
// byte, and checks every field that could write past the capacity, copy from
// before the output's start or read past the input before it writes anything
// of the token. The same walk, with a sink that only counts, gives the exact
// decoded size.
#include "kovra32.h"

#include <algorithm>
#include <cstring>

#include "items.h"

namespace kovra {
namespace {

// Writes into the caller's buffer of capacity C; every write lies below C
// and within the bytes the token produces.
class BufferSink {
public:
    BufferSink(uint8_t *dst, uint32_t capacity) : dst_(dst), cap_(capacity) {}

    uint64_t produced() const { return pos_; }
    uint64_t room() const { return cap_ - pos_; }
    bool full() const { return pos_ >= cap_; }
    bool fits(uint64_t n) const { return n <= cap_ - pos_; }

    void literal(uint8_t b) { dst_[pos_++] = b; }

    // `count` (1..8) literals, the low bytes of v. Exact stores only: the
    // bytes after the run are not touched, not even rewritten unchanged.
    void literals(uint64_t v, unsigned count) {
        uint8_t *d = dst_ + pos_;
        pos_ += count;
        if (count >= 4) {
            // Two overlapping stores cover 4..8 bytes.
            store32le(d, uint32_t(v));
            store32le(d + count - 4, uint32_t(v >> (8 * (count - 4))));
        } else {
            for (unsigned i = 0; i < count; ++i) d[i] = uint8_t(v >> (8 * i));
        }
    }

    void stored(const uint8_t *src, uint32_t n) {
        std::memcpy(dst_ + pos_, src, n);
        pos_ += n;
    }

    // Copies as if byte after byte going forward, so that an offset shorter
    // than the length repeats the last `offset` bytes.
    void match(uint32_t offset, uint32_t len) {
        uint8_t *d = dst_ + pos_;
        const uint8_t *s = d - offset;
        pos_ += len;
        if (offset >= len) {
            copyDisjoint(d, s, len);
        } else if (offset >= 16) {
            copyForward<16>(d, s, len);
        } else if (offset >= 8) {
            copyForward<8>(d, s, len);
        } else if (offset == 1) {
            std::memset(d, s[0], len);
        } else {
            copyPeriodic(d, s, offset, len);
        }
    }

private:
    // Source and destination do not overlap: any copy order gives the same
    // bytes. Short lengths take two overlapping pieces, loaded before stored.
    static void copyDisjoint(uint8_t *d, const uint8_t *s, uint32_t len) {
        if (len <= 16) {
            if (len >= 8) {
                const uint64_t a = load64le(s), b = load64le(s + len - 8);
                store64le(d, a);
                store64le(d + len - 8, b);
            } else if (len >= 4) {
                const uint32_t a = load32le(s), b = load32le(s + len - 4);
                store32le(d, a);
                store32le(d + len - 4, b);
            } else {
                const uint16_t a = load16le(s), b = load16le(s + len - 2);
                store16le(d, a);
                store16le(d + len - 2, b);
            }
            return;
        }
        std::memcpy(d, s, len);
    }

    // Each piece reads only bytes written before it (offset >= Piece); the
    // last piece ends exactly at len and may rewrite bytes with their values.
    template <unsigned Piece>
    static void copyForward(uint8_t *d, const uint8_t *s, uint32_t len) {
        uint32_t i = 0;
        for (; i + Piece <= len; i += Piece) std::memcpy(d + i, s + i, Piece);
        if (i < len) std::memcpy(d + len - Piece, s + len - Piece, Piece);
    }

    // Offsets below 8 repeat a pattern of `offset` bytes: lay 8 bytes of it
    // at a time, advancing by a whole number of periods.
    static void copyPeriodic(uint8_t *d, const uint8_t *s, uint32_t offset, uint32_t len) {
        if (len < 8) {
            for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
            return;
        }
        uint8_t pattern[8];
        for (unsigned i = 0; i < 8; ++i) pattern[i] = s[i % offset];
        const uint32_t step = 8 - 8 % offset;
        uint32_t i = 0;
        for (; i + 8 <= len; i += step) std::memcpy(d + i, pattern, 8);
        for (; i < len; ++i) d[i] = d[i - offset];
    }

    uint8_t *dst_;
    uint64_t cap_;
    uint64_t pos_ = 0;
};

// Counts what a decode with unlimited capacity would produce.
class CountingSink {
public:
    uint64_t produced() const { return pos_; }
    uint64_t room() const { return ~uint64_t(0); }
    bool full() const { return false; }
    bool fits(uint64_t) const { return true; }
    void literal(uint8_t) { ++pos_; }
    void literals(uint64_t, unsigned count) { pos_ += count; }
    void stored(const uint8_t *, uint32_t n) { pos_ += n; }
    void match(uint32_t, uint32_t len) { pos_ += len; }

private:
    uint64_t pos_ = 0;
};

// Offset of a match from its code: near regime, one form bit.
inline uint32_t nearOffset(uint32_t code, unsigned width) {
    return (code >> 1) + (width == 2 ? 1 : 129);
}

// Far regime, two form bits.
inline uint32_t farOffset(uint32_t code, unsigned form) {
    static constexpr uint32_t base[4] = {1, 65, 1089, 17473};
    return (code >> 2) + base[form];
}

// What a token's offset and length code say.
struct MatchCode {
    uint32_t code;   // the offset code
    unsigned form;   // its form bits
    unsigned width;  // its width in nibbles
    uint32_t len;    // 65535 + 273 marks a stored run
};

// Reads a match's codes from one load, for a token known to lie in the input.
[[gnu::always_inline]] inline MatchCode readMatchInside(ItemReader &in, bool far) {
    const uint64_t v = in.peekInside();
    MatchCode m;
    m.form = unsigned(far ? (v & 3) : (v & 1));
    m.width = m.form + 2;
    m.code = uint32_t(v) & ((1u << (4 * m.width)) - 1);
    const uint64_t rest = v >> (4 * m.width);
    m.len = uint32_t(rest & 15) + 3;
    unsigned used = m.width + 1;
    if (m.len == 18) {
        m.len = uint32_t((rest >> 4) & 0xFF) + 18;
        used += 2;
        if (m.len == 273) {
            m.len = uint32_t((rest >> 12) & 0xFFFF) + 273;
            used += 4;
        }
    }
    in.skip(used);
    return m;
}

// Reads a match's codes item by item, near the end of the input, testing
// that each item is there. Returns StatusOk or a truncation code.
inline int32_t readMatchCarefully(ItemReader &in, bool far, MatchCode &m) {
    const uint64_t left = in.remaining();
    const uint32_t first = in.read(1);
    m.form = far ? (first & 3) : (first & 1);
    m.width = m.form + 2;
    // The rest of the code and the length nibble must be there.
    if (left < m.width + 1) return StatusTruncatedOffset;
    m.code = first | (in.read(m.width - 1) << 4);
    m.len = in.read(1) + 3;
    if (m.len == 18) {
        if (in.remaining() < 2) return StatusTruncatedLength;
        m.len = in.read(2) + 18;
        if (m.len == 273) {
            if (in.remaining() < 4) return StatusTruncatedLongLength;
            m.len = in.read(4) + 273;
        }
    }
    return StatusOk;
}

constexpr uint32_t kStoredRunLength = 65535 + 273;

// A stored run: its count's high part is in bits 2-7 of the code's last
// byte, its low part in the flag bits below this token's own (`flagPart`).
template <class Sink>
int32_t copyStoredRun(ItemReader &in, Sink &out, const MatchCode &m, uint32_t flagPart) {
    const uint32_t high = (m.code >> (4 * m.width - 6)) & 63;
    const uint32_t bytes = (high * 128 + flagPart + 4) * 8;
    if (!out.fits(bytes)) return StatusStoredRunOverflow;
    in.skipToByteBoundary();
    // Stored data is part of the token the long length item began, so data
    // cut short by the end of the input reports that item's truncation.
    if (in.remaining() < uint64_t(bytes) * 2) return StatusTruncatedLongLength;
    out.stored(in.bytePointer(), bytes);
    in.skipBytes(bytes);
    return StatusOk;
}

template <class Sink>
[[gnu::always_inline]] inline int32_t copyMatch(Sink &out, const MatchCode &m, bool far) {
    const uint32_t offset = far ? farOffset(m.code, m.form) : nearOffset(m.code, m.width);
    if (offset > out.produced()) return StatusOffsetBeforeStart;
    if (!out.fits(m.len)) return StatusMatchOverflow;
    out.match(offset, m.len);
    return StatusOk;
}

// The most nibbles one token other than a stored run's data can take: a
// 20-bit offset code, the length nibble, an 8-bit and a 16-bit item.
constexpr uint64_t kMaxTokenNibbles = 5 + 1 + 2 + 4;
// With this much input left after a flag byte, every token of its group lies
// in the input and 9-byte loads stay inside it.
constexpr uint64_t kRoomyNibbles = 2 * (8 * kMaxTokenNibbles / 2 + 9);

// One group whose tokens all lie in the input: no input tests, literal runs
// and whole codes from single loads.
template <class Sink>
[[gnu::always_inline]] inline int32_t decodeRoomyGroup(ItemReader &in, Sink &out) {
    // The flag bits at the top of a word, the next token's bit at bit 31,
    // with a stop bit below them: a run of literals is a run of leading
    // zeros and never reaches past the group's last token.
    const uint32_t flagByte = uint32_t(in.peekInside() & 0xFF);
    uint32_t flags = flagByte << 24 | 1u << 23;
    in.skip(2);
    for (unsigned k = 0; k < 8 && !out.full();) {
        if (!(flags & 0x80000000u)) {
            const unsigned count = unsigned(std::min<uint64_t>(__builtin_clz(flags), out.room()));
            out.literals(in.literalsInside(count), count);
            k += count;
            flags <<= count;
            continue;
        }
        const bool far = out.produced() > kNearRegimeEnd;
        const MatchCode m = readMatchInside(in, far);
        // The flag part comes from the flag byte alone: the stop bit in
        // `flags` has moved into the bits below this token's own.
        if (m.len == kStoredRunLength) return copyStoredRun(in, out, m, (flagByte << k) & 0x7F);
        if (const int32_t status = copyMatch(out, m, far)) return status;
        ++k;
        flags <<= 1;
    }
    return StatusOk;
}

// One group near the end of the input, testing each item as it comes.
template <class Sink>
int32_t decodeLastGroups(ItemReader &in, Sink &out) {
    uint32_t flags = in.read(2);
    for (unsigned k = 0; k < 8 && in.remaining() >= 2 && !out.full(); ++k, flags = (flags << 1) & 0xFF) {
        if (!(flags & 0x80)) {
            out.literal(uint8_t(in.read(2)));
            continue;
        }
        const bool far = out.produced() > kNearRegimeEnd;
        MatchCode m;
        if (const int32_t status = readMatchCarefully(in, far, m)) return status;
        if (m.len == kStoredRunLength) return copyStoredRun(in, out, m, flags & 0x7F);
        if (const int32_t status = copyMatch(out, m, far)) return status;
    }
    return StatusOk;
}

template <class Sink>
int32_t decodeStream(const uint8_t *src, uint32_t srcLen, Sink &out) {
    out.literal(src[0]);
    ItemReader in(src, srcLen, 2);
    // A flag byte is read only while 8 bits remain; once the output is full
    // the rest of the input is not examined.
    while (in.remaining() >= 2 && !out.full()) {
        const int32_t status = in.remaining() >= 2 + kRoomyNibbles ? decodeRoomyGroup(in, out)
                                                                    : decodeLastGroups(in, out);
        if (status != StatusOk) return status;
    }
    return StatusOk;
}

}  // namespace
}  // namespace kovra

extern "C" int32_t KovraDecode(uint8_t *dst, uint32_t *dstLen,
                               const uint8_t *src, uint32_t srcLen) {
    if (!dst || !dstLen || !src || srcLen == 0 || *dstLen == 0)
        return StatusInvalidArgument;
    kovra::BufferSink out(dst, *dstLen);
    const int32_t status = kovra::decodeStream(src, srcLen, out);
    if (status == StatusOk) *dstLen = uint32_t(out.produced());
    return status;
}

extern "C" int32_t KovraDecodedSize(const uint8_t *src, uint32_t srcLen,
                                    uint64_t *size) {
    if (!src || !size || srcLen == 0) return StatusInvalidArgument;
    kovra::CountingSink out;
    const int32_t status = kovra::decodeStream(src, srcLen, out);
    *size = out.produced();
    return status;
}
