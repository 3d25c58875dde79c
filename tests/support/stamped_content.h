// Content for streaming tests of any length, made on the fly: a pattern of
// kStampedPeriod bytes with the 8-byte number of each MiB stamped at its
// start, so blocks differ and a lost, repeated or misplaced block shows. It
// compresses well, so gigabytes pass quickly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovra::test {

inline constexpr size_t kStampedPeriod = 4093;
inline constexpr uint64_t kStampEvery = uint64_t(1) << 20;

class StampedContent {
public:
    // maxPiece: the most bytes one fill() is asked for.
    explicit StampedContent(size_t maxPiece) : pattern_(maxPiece + kStampedPeriod) {
        for (size_t i = 0; i < pattern_.size(); ++i)
            pattern_[i] = uint8_t((i % kStampedPeriod) * 31 + 7);
    }

    // Writes bytes [from, from + n) of the content to dst.
    void fill(uint8_t *dst, uint64_t from, size_t n) const {
        std::memcpy(dst, pattern_.data() + from % kStampedPeriod, n);
        for (uint64_t m = from - from % kStampEvery; m < from + n; m += kStampEvery)
            for (uint64_t at = std::max(m, from); at < std::min(m + 8, from + n); ++at)
                dst[at - from] = uint8_t((m / kStampEvery) >> (8 * (at - m)));
    }

private:
    std::vector<uint8_t> pattern_;
};

}  // namespace kovra::test
