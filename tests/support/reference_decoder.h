// A plain decoder that follows the format one nibble at a time and copies
// matches one byte at a time: the oracle that the codec's decoder, with all
// its fast paths, is compared with. It also counts what it meets, so a test
// or a fuzz run can tell which kinds of tokens its inputs reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream_builder.h"

namespace kovra::test {

// How far a group's flag byte lies from the end of the input, in bytes:
// decoders read groups near the end item by item and others in bulk, so
// every kind of token must be seen in each place.
enum Placement { NearEnd, MiddleDistance, FarFromEnd, kPlacements };
Placement placementOf(uint64_t bytesLeft);  // < 64, < 256, the rest

// Counts of what reference decodes met. Offset code widths are in nibbles
// (2..5); a token cut off by the end of the input counts under `results`
// only.
struct TokenStats {
    uint64_t streams = 0;
    uint64_t groups[kPlacements] = {};
    uint64_t literals = 0;
    uint64_t matches[2][6] = {};               // [far][code nibbles]
    uint64_t lengthForms[3] = {};              // nibble, 8-bit item, 16-bit item
    uint64_t storedRuns[8][kPlacements] = {};  // [token index][placement]
    uint64_t storedRunCodes[2][6] = {};        // [far][code nibbles]
    uint64_t storedRunPadded = 0;              // escape ended in the high half
    uint64_t storedRunHighParts[3] = {};       // 0, 1..62, 63
    uint64_t results[8] = {};                  // see resultIndex()
    uint64_t longestOffset = 0;                // of the matches copied

    void add(const TokenStats &other);
    void print(std::FILE *out) const;
};

// Index into TokenStats::results for each decoder result, in the header's
// order (StatusOk first); 7 for anything else.
unsigned resultIndex(int32_t status);

struct ReferenceResult {
    int32_t status;
    uint64_t produced;  // bytes produced before the end or the failing token
    Bytes out;          // those bytes, unless the call only counted
};

// Decodes `src` into at most `capacity` bytes as the format's rules say,
// with the codec's result codes: StatusInvalidArgument for an empty input or
// a zero capacity; a stored run that passes the capacity is refused before
// its data is looked at, and data that runs past the input reports
// StatusTruncatedLongLength; an offset code or length nibble cut by the end
// of the input reports StatusTruncatedOffset. With `keepBytes` false only
// counts (for streams that claim huge outputs). `stats`, if given, is added to.
ReferenceResult referenceDecode(const uint8_t *src, size_t srcLen, uint64_t capacity, bool keepBytes = true,
                                TokenStats *stats = nullptr);

inline ReferenceResult referenceDecode(const Bytes &src, uint64_t capacity, bool keepBytes = true,
                                       TokenStats *stats = nullptr) {
    return referenceDecode(src.data(), src.size(), capacity, keepBytes, stats);
}

}  // namespace kovra::test
