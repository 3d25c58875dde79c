// The decoder's sink for paths without masked stores: fixed-size moves of 8
// to `Widest` bytes, shared by the portable path (16) and the AVX2 one (32),
// which compile it for their own instruction sets (decode_portable.cpp,
// decode_avx2.cpp).
//
// Every store ends exactly at the end of the token it writes, so nothing past
// the bytes produced is touched. A store that is wider than its token starts
// before it and covers bytes already produced; it writes them again with
// their own values, which the sink keeps in a register (the last eight output
// bytes) rather than reading them back. This needs eight bytes of output
// before the first fast token; until then the walk takes its careful path.
//
// Internal to each file that includes it: each path's copy is its own, built
// for that path's instructions.
#pragma once

#include <cstdint>
#include <cstring>

#include "decode_output.h"
#include "items.h"

namespace kovra {
namespace {


// The top 8 - n bytes of h moved to its bottom, for n = 0..8: the history
// bytes a store of width 8 keeps when its last n bytes are new.
inline uint64_t historyBehind(uint64_t h, unsigned n) {
    return (h >> (4 * n)) >> (4 * n);  // two steps: n = 8 shifts by 64
}

// The eight bytes ending at a token of n = 1..8 bytes whose bytes are the low
// n bytes of v, after the history h.
inline uint64_t endingWith(uint64_t h, uint64_t v, unsigned n) {
    return historyBehind(h, n) | (v << (64 - 8 * n));
}

// Eight bytes of the pattern that a match of offset 1..7 repeats: the last
// `offset` bytes of the history, over and over.
inline uint64_t repeatedPattern(uint64_t h, unsigned offset) {
    uint64_t p = h >> (8 * (8 - offset));
    for (unsigned width = offset; width < 8; width *= 2) p |= p << (8 * width);
    return p;
}

// The smallest whole number of periods of 1..7 bytes that spans 8 bytes: once
// 8 bytes of a short-period match are written, the rest copies from this far
// back, which the 8-byte moves allow.
constexpr uint8_t kWholePeriods[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Longer matches whose source lies wholly before them go to the library's
// copy, which is faster than the loops here once the call is paid for.
constexpr uint32_t kLibraryCopy = 256;

// One move of N bytes through a register (an SSE2 move for 16 bytes on
// x86-64, an AVX one for 32 in code built for it).
template <unsigned N>
inline void copyPiece(uint8_t *d, const uint8_t *s) {
    uint8_t piece[N];
    std::memcpy(piece, s, N);
    std::memcpy(d, piece, N);
}

// `Widest`: the widest move the long copies use, 16 or 32 bytes.
template <unsigned Widest>
class HistorySink : public OutputCursor {
public:
    using OutputCursor::OutputCursor;

    // The fast methods store up to 7 bytes before the token.
    bool warm() const { return produced() >= 8; }

    void literals(uint64_t v, unsigned count) {
        uint8_t *end = take(count) + count;
        last_ = endingWith(last_, v, count);
        store64le(end - 8, last_);
    }

    // Copies as if byte after byte going forward, so that an offset shorter
    // than the length repeats the last `offset` bytes.
    void match(uint32_t offset, uint32_t len) {
        uint8_t *d = take(len);
        if (offset < 8) [[unlikely]] {
            copyPeriodic(d, offset, len);
            return;
        }
        if (len <= 16) [[likely]] {
            copyShort(d, d - offset, len);
            return;
        }
        if (offset >= len && len > kLibraryCopy) {
            std::memcpy(d, d - offset, len);
            // The history from the source, which holds the same bytes: a load
            // of bytes the library's wide stores have just written may have
            // to wait for them.
            last_ = load64le(d - offset + len - 8);
            return;
        }
        copyLong(d, d - offset, offset, len);
        last_ = load64le(d + len - 8);
    }

    // The history moves in the register: loading the eight bytes just after
    // a one-byte store would wait for the store to complete.
    void literal(uint8_t b) {
        *take(1) = b;
        last_ = (last_ >> 8) | (uint64_t(b) << 56);
    }

    // Byte by byte only until the history is full, then as `match`, which
    // needs nothing of the input.
    void matchCold(uint32_t offset, uint32_t len) {
        uint32_t i = 0;
        for (; i < len && produced() < 8; ++i) {
            const uint8_t b = next()[-int64_t(offset)];
            *take(1) = b;
            last_ = (last_ >> 8) | (uint64_t(b) << 56);
        }
        syncHistory();
        if (i < len) match(offset, len - i);
    }

    // A stored run has at least 32 bytes; the history comes from its data in
    // the input, as after a library copy in `match`, loaded before the copy
    // and moved rather than copied: decoding in place, the data may lie just
    // ahead of its destination.
    void stored(const uint8_t *src, uint32_t n) {
        last_ = load64le(src + n - 8);
        std::memmove(take(n), src, n);
    }

private:
    // 1..16 bytes, offset at least 8, with two stores that both end in the
    // token: the first at byte min(len, 8), the second at the last byte (the
    // same store again for 8 bytes or fewer). No branch on the length.
    void copyShort(uint8_t *d, const uint8_t *s, uint32_t len) {
        const unsigned headLen = len < 8 ? len : 8;
        const uint64_t head = endingWith(last_, load64le(s), headLen);
        store64le(d + headLen - 8, head);
        // Loaded after the head's store: when the source overlaps the token,
        // its last bytes are the ones just stored.
        const uint64_t tail = load64le(s + len - headLen);
        last_ = len > 8 ? tail : head;
        store64le(d + len - 8, last_);
    }

    // Offset 1..7: the pattern of the last `offset` bytes, from a register.
    void copyPeriodic(uint8_t *d, uint32_t offset, uint32_t len) {
        const uint64_t pattern = repeatedPattern(last_, offset);
        if (len <= 8) {
            last_ = endingWith(last_, pattern, len);
            store64le(d + len - 8, last_);
            return;
        }
        if (len <= 16) {
            // Eight bytes of the pattern; the rest copies from a whole number
            // of periods back, at least 8 bytes.
            store64le(d, pattern);
            last_ = pattern;
            copyShort(d + 8, d + 8 - kWholePeriods[offset], len - 8);
            return;
        }
        if (offset == 1) {
            // A run of one byte: the library's fill.
            std::memset(d, int(pattern & 0xFF), len);
            last_ = pattern;
            return;
        }
        // Sixteen bytes of the pattern at whole periods from the start, then
        // the rest (under 16 bytes) from one such step back.
        const unsigned r = 8 % offset;
        const uint64_t high = repeatedPattern((pattern >> (8 * r)) << (8 * (8 - offset)), offset);
        const uint32_t step = 16 - 16 % offset;
        uint32_t i = 0;
        for (; i + 16 <= len; i += step) {
            store64le(d + i, pattern);
            store64le(d + i + 8, high);
        }
        // The eight bytes before i end the last piece stored.
        const unsigned behind = step - 8;
        last_ = historyBehind(pattern, behind) | (high << (64 - 8 * behind));
        if (i < len) copyShort(d + i, d + i - step, len - i);
    }

    // More than 16 bytes, offset at least 8: pieces that each read only bytes
    // written before them, the last one ending exactly at the token's end.
    static void copyLong(uint8_t *d, const uint8_t *s, uint32_t offset, uint32_t len) {
        if (Widest >= 32 && offset >= 32 && len >= 32)
            copyPieces<32>(d, s, len);
        else if (offset >= 16)
            copyPieces<16>(d, s, len);
        else
            copyPieces<8>(d, s, len);
    }

    // len >= N, offset >= N.
    template <unsigned N>
    static void copyPieces(uint8_t *d, const uint8_t *s, uint32_t len) {
        for (uint32_t i = 0; i + N < len; i += N) copyPiece<N>(d + i, s + i);
        copyPiece<N>(d + len - N, s + len - N);
    }

    void syncHistory() {
        if (produced() >= 8) last_ = load64le(next() - 8);
    }

    uint64_t last_ = 0;  // the last eight output bytes, once there are eight
};

}  // namespace
}  // namespace kovra
