// The decoder's walk over a stream: groups of up to eight tokens, each group
// led by a flag byte, with every field that could write past the capacity,
// copy from before the output's start or read past the input checked before
// anything of the token is written. What the tokens produce goes to a sink:
// one that writes (one per instruction set, see decode_paths.h) or one that
// only counts. Each sink instantiates its own copy of the walk, so the walk is
// the same for every path and only the stores differ.
//
// A sink is an OutputCursor (decode_output.h), which gives
//   produced(), room(), full(), fits(n)   the output position and its limit,
// and provides:
//   warm()            whether the fast methods may be used at this position
//   literals(v, n)    1..8 literals, the low bytes of v (fast)
//   match(off, len)   a checked match (fast)
//   literal(b)        one literal (near the stream's ends)
//   matchCold(off, len)   a checked match (near the stream's ends)
//   stored(src, n)    a stored run's data
// and may provide
//   betweenGroups()   run after each group; a status other than StatusOk
//                     ends the walk with it
#pragma once

#include <algorithm>
#include <cstdint>

#include "decode_output.h"
#include "items.h"
#include "kovra32.h"

namespace kovra {

// An offset code's form, from the regime and the code's form bits (one near,
// two far; the code's width in nibbles is 2 + those bits): the mask of the
// code's bits, and the offset as (code >> shift) + base, where shift is 1
// near and 2 far. Indexed by far * 4 + (code & 3); the near regime has one
// form bit, so its entries repeat in pairs. Internal to each file that
// decodes, so that the table is addressed directly rather than through the
// global offset table.
struct DecodeForm {
    uint32_t mask;
    uint32_t base;
};
constexpr DecodeForm decodeForm(OffsetForm form) {
    return {(uint32_t(1) << (4 * form.width)) - 1, form.base};
}
namespace {
constexpr DecodeForm kForms[8] = {
    decodeForm(kNearForms[0]), decodeForm(kNearForms[1]), decodeForm(kNearForms[0]), decodeForm(kNearForms[1]),
    decodeForm(kFarForms[0]),  decodeForm(kFarForms[1]),  decodeForm(kFarForms[2]),  decodeForm(kFarForms[3]),
};
static_assert(kNearFormBits == 1 && kFarFormBits == 2 && kFarForms[3].width == 5,
              "the walk computes the shift, the form mask and the width from the regime");
}  // namespace

// What a token's offset and length code say.
struct MatchCode {
    uint32_t code;    // the offset code
    unsigned width;   // its width in nibbles
    uint32_t offset;  // the offset it codes, for a match
    uint32_t len;     // kStoredRunLength marks a stored run
};

// Reads a match's codes, for a token known to lie in the input. `v` holds at
// least 36 bits of the input from the token on (enough for the offset code,
// the length nibble and an 8-bit length item) and is left holding as many
// from the next token on.
//
// The next token's bits come from a load at this token, made while this
// token's codes are decoded, shifted by this token's width: a load at the
// next token would have to wait for that width, and the walk would then pay
// a load's latency on every token. A token with a length item (rare) loads
// again at the next token.
[[gnu::always_inline]] inline MatchCode readMatchInside(ItemReader &in, uint64_t &v, bool far) {
    const uint64_t ahead = in.peekInside();
    // The code's width comes from its form bits by arithmetic, not from the
    // table, which would add a load to the same wait.
    const unsigned formBits = unsigned(v) & (far ? 3u : 1u);
    const unsigned width = formBits + 2;
    const DecodeForm &form = kForms[unsigned(far) * 4 + formBits];
    MatchCode m;
    m.width = width;
    m.code = uint32_t(v) & form.mask;
    m.offset = (m.code >> (1 + unsigned(far))) + form.base;
    m.len = uint32_t(v >> (4 * width) & 15) + kShortestMatch;
    unsigned used = width + 1;
    if (m.len == kFirstByteLength) [[unlikely]] {
        const uint64_t rest = ahead >> (4 * width);
        m.len = uint32_t((rest >> 4) & 0xFF) + kFirstByteLength;
        used += 2;
        if (m.len == kFirstWordLength) {
            m.len = uint32_t((rest >> 12) & 0xFFFF) + kFirstWordLength;
            used += 4;
        }
        in.skip(used);
        v = in.peekInside();
        return m;
    }
    in.skip(used);
    v = ahead >> (4 * used);
    return m;
}

// Reads a match's codes item by item, near the end of the input, testing
// that each item is there. Returns StatusOk or a truncation code.
inline int32_t readMatchCarefully(ItemReader &in, bool far, MatchCode &m) {
    const uint64_t left = in.remaining();
    const uint32_t first = in.read(1);
    const unsigned formBits = first & (far ? 3u : 1u);
    const DecodeForm &form = kForms[unsigned(far) * 4 + formBits];
    m.width = formBits + 2;
    // The rest of the code and the length nibble must be there.
    if (left < m.width + 1) return StatusTruncatedOffset;
    m.code = first | (in.read(m.width - 1) << 4);
    m.offset = (m.code >> (1 + unsigned(far))) + form.base;
    m.len = in.read(1) + kShortestMatch;
    if (m.len == kFirstByteLength) {
        if (in.remaining() < 2) return StatusTruncatedLength;
        m.len = in.read(2) + kFirstByteLength;
        if (m.len == kFirstWordLength) {
            if (in.remaining() < 4) return StatusTruncatedLongLength;
            m.len = in.read(4) + kFirstWordLength;
        }
    }
    return StatusOk;
}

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

// `Ample`: the caller knows that the output has room for the longest match.
template <bool Cold, bool Ample = false, class Sink>
[[gnu::always_inline]] inline int32_t copyMatch(Sink &out, const MatchCode &m) {
    if (m.offset > out.produced()) [[unlikely]]
        return StatusOffsetBeforeStart;
    if (!Ample && !out.fits(m.len)) [[unlikely]]
        return StatusMatchOverflow;
    if constexpr (Cold)
        out.matchCold(m.offset, m.len);
    else
        out.match(m.offset, m.len);
    return StatusOk;
}

// The most nibbles one token other than a stored run's data can take: a
// 20-bit offset code, the length nibble, an 8-bit and a 16-bit item.
inline constexpr uint64_t kMaxTokenNibbles = 5 + 1 + 2 + 4;
// With this much input left after a flag byte, every token of its group lies
// in the input and 9-byte loads stay inside it.
inline constexpr uint64_t kRoomyNibbles = 2 * (8 * kMaxTokenNibbles / 2 + 9);

// With this much room left in the output, no group but one with a stored run
// (which is tested on its own) can fill it.
inline constexpr uint64_t kAmpleRoom = 8 * uint64_t(kMaxMatch);

// One group whose tokens all lie in the input: no input tests, literal runs
// and whole codes from single loads. `Ample`: the output has kAmpleRoom, so
// no output tests either. `Far`: the whole group lies in the far regime.
template <bool Ample, bool Far, class Sink>
[[gnu::always_inline]] inline int32_t decodeRoomyGroup(ItemReader &in, Sink &out) {
    // The flag bits at the top of a word, the next token's bit at bit 31,
    // with a stop bit below them: a run of literals is a run of leading
    // zeros and never reaches past the group's last token, and the group
    // ends when the stop bit reaches the top.
    constexpr uint32_t kNext = 1u << 31;
    const uint64_t head = in.peekInside();
    uint32_t flags = uint32_t(head & 0xFF) << 24 | 1u << 23;
    in.skip(2);
    // The input from the next token on, at least 36 bits (readMatchInside).
    uint64_t v = head >> 8;
    do {
        if (!(flags & kNext)) {
            const unsigned run = unsigned(__builtin_clz(flags));
            // Eight literals take more bits than `v` holds.
            const uint64_t bytes = in.peekInside();
            if (!Ample && run >= out.room()) [[unlikely]] {
                // The run fills the output: the last token decoded.
                const unsigned count = unsigned(out.room());
                out.literals(in.literalsInside(bytes, count), count);
                return StatusOk;
            }
            out.literals(in.literalsInside(bytes, run), run);
            flags <<= run;
            // A literal run ends at a match or at the group's end.
            if (flags == kNext) break;
            v = in.peekInside();
        }
        const MatchCode m = readMatchInside(in, v, Far || out.produced() > kNearRegimeEnd);
        if (m.len == kStoredRunLength) [[unlikely]] {
            // The flag bits below this token's own: clearing the stop bit,
            // the lowest bit set, leaves them and zeros below.
            return copyStoredRun(in, out, m, ((flags & (flags - 1)) >> 24) & 0x7F);
        }
        // One test of the output for a match: one shorter than the room
        // left cannot overflow and leaves room for the next token.
        if (!Ample && m.len >= out.room()) [[unlikely]]
            return copyMatch<false>(out, m);
        if (const int32_t status = copyMatch<false, true>(out, m)) return status;
        flags <<= 1;
    } while (flags != kNext);
    return StatusOk;
}

// One group near the end of the input, testing each item as it comes.
template <class Sink>
int32_t decodeLastGroups(ItemReader &in, Sink &out) {
    uint32_t flags = in.read(2);
    for (unsigned k = 0; k < 8 && in.remaining() >= 2 && !out.full();
         ++k, flags = (flags << 1) & 0xFF) {
        if (!(flags & 0x80)) {
            out.literal(uint8_t(in.read(2)));
            continue;
        }
        MatchCode m;
        if (const int32_t status = readMatchCarefully(in, out.produced() > kNearRegimeEnd, m))
            return status;
        if (m.len == kStoredRunLength) return copyStoredRun(in, out, m, flags & 0x7F);
        if (const int32_t status = copyMatch<true>(out, m)) return status;
    }
    return StatusOk;
}

// Between two groups a sink that hands its output on in pieces may do so
// (see decode_pieces.h); for the others this is nothing at all.
template <class Sink>
[[gnu::always_inline]] inline int32_t betweenGroups(Sink &out) {
    if constexpr (requires { out.betweenGroups(); })
        return out.betweenGroups();
    else
        return StatusOk;
}

template <class Sink>
int32_t decodeStream(const uint8_t *src, uint32_t srcLen, Sink &out) {
    out.literal(src[0]);
    ItemReader in(src, srcLen, 2);
    // A sink that checks decoding in place follows the read position.
    if constexpr (requires { out.watch(in); }) out.watch(in);
    const auto roomy = [&in] { return in.remaining() >= 2 + kRoomyNibbles; };
    // The stream's stages come in this order, since the output only grows and
    // the input only shrinks; each loop tests only what ends its stage. First
    // the near regime (and the first bytes, before the fast stores may be
    // used), then the far regime with ample room, then with less, then the
    // groups near the end of the input. Once the output is full the rest of
    // the input is not examined.
    while (!out.full() && roomy() && out.produced() <= kNearRegimeEnd) {
        const int32_t status =
            out.warm() ? decodeRoomyGroup<false, false>(in, out) : decodeLastGroups(in, out);
        if (status != StatusOk) return status;
        if (const int32_t paused = betweenGroups(out)) return paused;
    }
    while (roomy() && out.room() >= kAmpleRoom && out.produced() > kNearRegimeEnd) {
        if (const int32_t status = decodeRoomyGroup<true, true>(in, out)) return status;
        if (const int32_t status = betweenGroups(out)) return status;
    }
    while (roomy() && !out.full() && out.produced() > kNearRegimeEnd) {
        if (const int32_t status = decodeRoomyGroup<false, true>(in, out)) return status;
        if (const int32_t status = betweenGroups(out)) return status;
    }
    // A flag byte is read only while 8 bits remain.
    while (in.remaining() >= 2 && !out.full()) {
        if (const int32_t status = decodeLastGroups(in, out)) return status;
        if (const int32_t status = betweenGroups(out)) return status;
    }
    return StatusOk;
}

// Runs the walk into `out` and reports the bytes it produced: the one wrapper
// of every path. Each path calls it from its own function, which carries the
// path's instruction set and inlines the whole walk.
template <class Sink, class Count>
[[gnu::always_inline]] inline int32_t decodeInto(Sink out, const uint8_t *src, uint32_t srcLen,
                                                 Count *produced) {
    const int32_t status = decodeStream(src, srcLen, out);
    *produced = Count(out.produced());
    return status;
}

}  // namespace kovra
