// The decoder: reads groups of up to eight tokens, each group led by a flag
// byte, and checks every field that could write past the capacity, copy from
// before the output's start or read past the input before it writes anything
// of the token. The same walk, with a sink that only counts, gives the exact
// decoded size.
#include "kovra32.h"

#include <cstring>

#include "items.h"

namespace kovra {
namespace {

// The output position up to which match offsets use the near regime.
constexpr uint64_t kNearRegimeEnd = 2176;

// Writes into the caller's buffer of capacity C; every write lies below C.
class BufferSink {
public:
    BufferSink(uint8_t *dst, uint32_t capacity) : dst_(dst), cap_(capacity) {}

    uint64_t produced() const { return pos_; }
    bool full() const { return pos_ >= cap_; }
    bool fits(uint64_t n) const { return n <= cap_ - pos_; }

    void literal(uint8_t b) { dst_[pos_++] = b; }

    void stored(const uint8_t *src, uint32_t n) {
        std::memcpy(dst_ + pos_, src, n);
        pos_ += n;
    }

    // Copies forward, byte after byte in effect, so that an offset shorter
    // than the length repeats the last `offset` bytes. Writes nothing past
    // pos_ + len.
    void match(uint32_t offset, uint32_t len) {
        uint8_t *d = dst_ + pos_;
        const uint8_t *s = d - offset;
        pos_ += len;
        if (offset == 1) {
            std::memset(d, s[0], len);
        } else if (offset >= 8 && len >= 8) {
            // Each 8-byte piece reads only bytes already written.
            uint32_t i = 0;
            for (; i + 8 <= len; i += 8) std::memcpy(d + i, s + i, 8);
            if (i < len) std::memcpy(d + len - 8, s + len - 8, 8);
        } else {
            for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
        }
    }

private:
    uint8_t *dst_;
    uint64_t cap_;
    uint64_t pos_ = 0;
};

// Counts what a decode with unlimited capacity would produce.
class CountingSink {
public:
    uint64_t produced() const { return pos_; }
    bool full() const { return false; }
    bool fits(uint64_t) const { return true; }
    void literal(uint8_t) { ++pos_; }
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

template <class Sink>
int32_t decodeStream(const uint8_t *src, uint32_t srcLen, Sink &out) {
    out.literal(src[0]);
    ItemReader in(src, srcLen, 2);
    while (in.remaining() >= 2) {
        uint32_t flags = in.read(2);
        for (unsigned k = 0; k < 8 && in.remaining() >= 2 && !out.full();
             ++k, flags = (flags << 1) & 0xFF) {
            if (!(flags & 0x80)) {
                out.literal(uint8_t(in.read(2)));
                continue;
            }
            // Offset code: the first nibble tells the width.
            const bool far = out.produced() > kNearRegimeEnd;
            const uint64_t left = in.remaining();
            const uint32_t first = in.read(1);
            // Near codes have one form bit (8 or 12 bits wide), far codes two
            // (8, 12, 16 or 20 bits): either way the width is form + 2 nibbles.
            const unsigned form = far ? (first & 3) : (first & 1);
            const unsigned width = form + 2;
            // The rest of the code and the length nibble must be there.
            if (left < width + 1) return StatusTruncatedOffset;
            const uint32_t code = first | (in.read(width - 1) << 4);

            uint32_t len = in.read(1) + 3;
            if (len == 18) {
                if (in.remaining() < 2) return StatusTruncatedLength;
                len = in.read(2) + 18;
                if (len == 273) {
                    if (in.remaining() < 4) return StatusTruncatedLongLength;
                    len = in.read(4) + 273;
                }
            }
            if (len == 65535 + 273) {
                // Stored run: its count's high part is in bits 2-7 of the
                // code's last byte, its low part in the flag bits below this
                // token's own.
                const uint32_t high = (code >> (4 * width - 6)) & 63;
                const uint32_t units = high * 128 + (flags & 0x7F) + 4;
                const uint32_t bytes = units * 8;
                if (!out.fits(bytes)) return StatusStoredRunOverflow;
                in.skipToByteBoundary();
                if (in.remaining() < uint64_t(bytes) * 2)
                    return StatusTruncatedStoredRun;
                out.stored(in.bytePointer(), bytes);
                in.skipBytes(bytes);
                break;  // a stored run ends its group
            }
            const uint32_t offset = far ? farOffset(code, form) : nearOffset(code, width);
            if (offset > out.produced()) return StatusOffsetBeforeStart;
            if (!out.fits(len)) return StatusMatchOverflow;
            out.match(offset, len);
        }
        // Once the output is full the rest of the input is not examined.
        if (out.full()) break;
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
