// The AVX-512 decoding path (BW and VL): masked loads and stores of up to 32
// bytes, which touch exactly the bytes in their mask, so a token is written
// with one store and no length classes. Only the functions marked with the
// target attribute use these instructions; the rest of the library is built
// for the baseline, and KovraDecode calls this path only after checking the
// processor.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "decode_paths.h"
#include "decode_walk.h"
#include "kovra32.h"

// Not an inline function: the attribute must sit on each function that uses
// the instructions.
#define KOVRA_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl")]]

namespace kovra {
namespace {

// For a period of 1..15 bytes, the shuffle that repeats its first `period`
// bytes across 32 (each 16-byte half shuffles its own copy of them): byte j
// takes byte j % period.
struct PeriodShuffles {
    alignas(32) uint8_t index[16][32];
    constexpr PeriodShuffles() : index{} {
        for (unsigned p = 1; p < 16; ++p)
            for (unsigned j = 0; j < 32; ++j) index[p][j] = uint8_t(j % p);
    }
};
constexpr PeriodShuffles kPeriodShuffles;

KOVRA_AVX512 inline __mmask16 firstBytes16(uint32_t n) { return __mmask16((1u << n) - 1); }
KOVRA_AVX512 inline __mmask32 firstBytes32(uint32_t n) { return __mmask32((uint64_t(1) << n) - 1); }

// Longer matches whose source lies wholly before them go to the library's
// copy, which is faster than any loop here once the call is paid for.
constexpr uint32_t kLibraryCopy = 256;

class Avx512Sink : public OutputCursor {
public:
    using OutputCursor::OutputCursor;

    bool warm() const { return true; }

    KOVRA_AVX512 void literals(uint64_t v, unsigned count) {
        _mm_mask_storeu_epi8(take(count), firstBytes16(count), _mm_cvtsi64_si128(int64_t(v)));
        runBytes_ = v;
        runCount_ = count;
        runEnd_ = produced();
    }

    // Copies as if byte after byte going forward, so that an offset shorter
    // than the length repeats the last `offset` bytes.
    KOVRA_AVX512 void match(uint32_t offset, uint32_t len) {
        uint8_t *d = take(len);
        const uint8_t *s = d - offset;
        if (len <= 16 && offset >= 16) [[likely]] {
            // The 16 source bytes lie before the token: a plain load.
            _mm_mask_storeu_epi8(d, firstBytes16(len),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
            return;
        }
        if (len <= 32 && offset >= len) {
            // The source lies wholly before the token: one masked move.
            const __mmask32 m = firstBytes32(len);
            _mm256_mask_storeu_epi8(d, m, _mm256_maskz_loadu_epi8(m, s));
            return;
        }
        if (offset >= len && len > kLibraryCopy)
            std::memcpy(d, s, len);
        else if (offset == 1 && len > 32)
            std::memset(d, lastByte(s, len), len);  // a run of one byte
        else if (offset >= 32)
            copyLong32(d, s, len);
        else if (offset >= 16)
            copyLong16(d, s, len);
        else
            copyPeriodic(d, s, offset, len);
    }

    void literal(uint8_t b) { *take(1) = b; }

    KOVRA_AVX512 void matchCold(uint32_t offset, uint32_t len) { match(offset, len); }

    // Moved, not copied: decoding in place, the data may lie just ahead of
    // its destination.
    void stored(const uint8_t *src, uint32_t n) { std::memmove(take(n), src, n); }

    // The output moved `by` bytes back (decoding in pieces): so does the end
    // of the last literal run, which would otherwise be taken for a later
    // position.
    void movedBack(uint64_t by) { runEnd_ -= by; }

private:
    // The byte before the token just taken, `len` bytes long, which is at
    // `s`. Loading a byte that a masked store has just written waits until
    // the store completes (the processor does not forward from masked
    // stores), so right after a literal run the byte comes from the run's
    // register instead. A run of one byte typically follows its first byte as
    // a literal.
    uint8_t lastByte(const uint8_t *s, uint32_t len) const {
        if (produced() - len == runEnd_) return uint8_t(runBytes_ >> (8 * (runCount_ - 1)));
        return s[0];
    }

    // More than 32 bytes, offset at least 32: whole pieces, each reading only
    // bytes written before it, the last one ending at the token's end.
    KOVRA_AVX512 static void copyLong32(uint8_t *d, const uint8_t *s, uint32_t len) {
        for (uint32_t i = 0; i + 32 < len; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + len - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + len - 32)));
    }

    // More than 16 bytes, offset 16..31.
    KOVRA_AVX512 static void copyLong16(uint8_t *d, const uint8_t *s, uint32_t len) {
        for (uint32_t i = 0; i + 16 < len; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + len - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + len - 16)));
    }

    // Offset 1..15, shorter than the length: the last `offset` bytes repeat.
    // 32 bytes of the pattern are stored at whole periods from the token's
    // start, the last store masked to end at its end.
    KOVRA_AVX512 static void copyPeriodic(uint8_t *d, const uint8_t *s, uint32_t offset,
                                          uint32_t len) {
        const __m128i period = _mm_maskz_loadu_epi8(firstBytes16(offset), s);
        if (len <= 16) {
            const __m128i pattern16 = _mm_shuffle_epi8(
                period,
                _mm_load_si128(reinterpret_cast<const __m128i *>(kPeriodShuffles.index[offset])));
            _mm_mask_storeu_epi8(d, firstBytes16(len), pattern16);
            return;
        }
        const __m256i pattern = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(period),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(kPeriodShuffles.index[offset])));
        const uint32_t step = 32 - 32 % offset;
        uint32_t i = 0;
        for (; i + 32 <= len; i += step)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), pattern);
        if (i < len) _mm256_mask_storeu_epi8(d + i, firstBytes32(len - i), pattern);
    }

    // The last literal run, its length and where it ended (lastByte).
    uint64_t runBytes_ = 0;
    unsigned runCount_ = 0;
    uint64_t runEnd_ = 0;
};

}  // namespace

KOVRA_AVX512 [[gnu::flatten]] int32_t decodeAvx512(uint8_t *dst, uint32_t capacity,
                                                   const uint8_t *src, uint32_t srcLen,
                                                   uint32_t *produced) {
    return decodeInto(Avx512Sink(dst, capacity), src, srcLen, produced);
}

KOVRA_AVX512 [[gnu::flatten]] int32_t decodeAvx512InPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer,
                                                           uint64_t bufferSize, PieceLayout layout,
                                                           PieceFn receive, void *context, uint64_t *produced) {
    return decodeInPiecesWith<Avx512Sink>(src, srcLen, buffer, bufferSize, layout, receive, context, produced);
}

bool haveAvx512Decoder() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
}

}  // namespace kovra

#endif  // __x86_64__
