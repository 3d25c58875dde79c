/*
 * Decodes a stream nibble by nibble in one plain loop, giving a result that another decoder's can
 * be compared with. referenceDecode reads flag bytes and tokens through NibbleReader and writes
 * through Output, which either stores the bytes or just counts them. Neither helper checks bounds,
 * so the loop tests left() before reading and room() before writing, and the order of those tests
 * decides which status a bad stream gets. Counts gather in a TokenStats, which add() merges and
 * print() writes out.
 */
#include "reference_decoder.h"

#include <algorithm>

#include "kovra32.h"

namespace kovra::test {

Placement placementOf(uint64_t bytesLeft) {
    return bytesLeft < 64 ? NearEnd : bytesLeft < 256 ? MiddleDistance : FarFromEnd;
}

// The numbers must match the label order in TokenStats::print. StatusInvalidArgument has no case
// of its own and lands in slot 7.
unsigned resultIndex(int32_t status) {
    switch (status) {
    case StatusOk: return 0;
    case StatusTruncatedOffset: return 1;
    case StatusTruncatedLength: return 2;
    case StatusTruncatedLongLength: return 3;
    case StatusOffsetBeforeStart: return 4;
    case StatusStoredRunOverflow: return 5;
    case StatusMatchOverflow: return 6;
    default: return 7;
    }
}

namespace {

// Positions count nibbles, low half of a byte first, so an odd position means the high half is
// next. Reading starts at 2 because the first byte is raw output. On an empty input left() would
// wrap, so the caller rejects that first.
class NibbleReader {
public:
    NibbleReader(const uint8_t *src, size_t len) : src_(src), end_(2 * uint64_t(len)) {}
    uint64_t left() const { return end_ - pos_; }
    uint64_t position() const { return pos_; }
    bool highPhase() const { return pos_ & 1; }
    uint32_t nibble() {
        const uint8_t b = src_[pos_ / 2];
        return (pos_++ & 1) ? b >> 4 : b & 15;
    }
    void skipBytes(uint64_t n) { pos_ += 2 * n; }
    // Least significant nibble first: 3, 2, 1 read in that order give 0x123.
    uint32_t item(unsigned nibbles) {
        uint32_t v = 0;
        for (unsigned i = 0; i < nibbles; ++i) v |= nibble() << (4 * i);
        return v;
    }

private:
    const uint8_t *src_;
    uint64_t end_;
    uint64_t pos_ = 2;
};

// While bytes are kept, bytes_.size() equals produced_; skip() adds no bytes, so it belongs to
// counting mode. room() would wrap if produced_ passed the capacity.
class Output {
public:
    Output(uint64_t capacity, bool keep) : capacity_(capacity), keep_(keep) {
        // Capped at 1 MiB so that a huge capacity costs no memory up front; the vector still grows
        // past it.
        if (keep) bytes_.reserve(std::min<uint64_t>(capacity, uint64_t(1) << 20));
    }
    uint64_t produced() const { return produced_; }
    uint64_t room() const { return capacity_ - produced_; }
    void put(uint8_t b) {
        if (keep_) bytes_.push_back(b);
        ++produced_;
    }
    bool keeps() const { return keep_; }
    // Forward, one byte at a time: an offset below the length repeats.
    void copy(uint32_t offset, uint32_t len) {
        if (!keep_) {
            produced_ += len;
            return;
        }
        // size() grows with each put, so the source moves along: after A B, offset 2 and length 5
        // append A B A B A.
        for (uint32_t i = 0; i < len; ++i) put(bytes_[bytes_.size() - offset]);
    }
    void skip(uint64_t n) { produced_ += n; }
    ReferenceResult result(int32_t status) { return {status, produced_, std::move(bytes_)}; }

private:
    uint64_t capacity_;
    bool keep_;
    uint64_t produced_ = 0;
    Bytes bytes_;
};

// The low bits name the form and the rest count from its base, which is one past the previous
// form's largest offset. A far code of 141 has form 1 and value 35, so the offset is 35 + 65 =
// 100.
uint32_t offsetOf(uint32_t code, bool far) {
    static constexpr uint32_t kFarBase[4] = {1, 65, 1089, 17473};
    if (far) return (code >> 2) + kFarBase[code & 3];
    return (code >> 1) + ((code & 1) ? 129 : 1);
}

}  // namespace

ReferenceResult referenceDecode(const uint8_t *src, size_t srcLen, uint64_t capacity, bool keepBytes,
                                TokenStats *stats) {
    TokenStats none;
    TokenStats &st = stats ? *stats : none;
    ++st.streams;
    Output out(capacity, keepBytes);
    auto finish = [&](int32_t status) {
        ++st.results[resultIndex(status)];
        return out.result(status);
    };
    // Must come before src[0] is read and before the first put, which needs room for one byte.
    if (srcLen == 0 || capacity == 0) return finish(StatusInvalidArgument);

    out.put(src[0]);
    NibbleReader in(src, srcLen);
    // A single leftover nibble cannot hold a flag byte or literal, so it is passed over as padding
    // and the result is still StatusOk.
    while (in.left() >= 2) {
        const Placement place = placementOf(in.left() / 2);
        ++st.groups[place];
        const uint32_t flagByte = in.item(2);
        for (unsigned k = 0; k < 8 && in.left() >= 2 && out.room() > 0; ++k) {
            // Brings token k's own bit to 0x80. The later tokens' bits follow below it, with k
            // zero bits at the bottom; a stored run takes them as part of its size.
            const uint32_t flags = (flagByte << k) & 0xFF;
            if (!(flags & 0x80)) {
                ++st.literals;
                out.put(uint8_t(in.item(2)));
                continue;
            }
            // The regime is fixed by the output position at the start of the token, before its
            // length is known.
            const bool far = out.produced() > kNearRegimeEnd;
            const uint64_t codeLeft = in.left();
            const uint32_t first = in.nibble();
            const unsigned width = 2 + (far ? (first & 3) : (first & 1));
            // The rest of the code and the length nibble. Only the 20-bit
            // form has a test of its own; the others are cut where the format
            // leaves the result open, and report the same code.
            if (codeLeft < width + 1) return finish(StatusTruncatedOffset);
            const uint32_t code = first | (in.item(width - 1) << 4);
            // Nibbles 0 to 14 mean lengths 3 to 17. A sum of 18 is nibble 15, which calls for an
            // 8-bit item; there 273 is item 255, which calls for a 16-bit one.
            uint32_t len = in.nibble() + 3;
            unsigned lengthForm = 0;
            if (len == 18) {
                if (in.left() < 2) return finish(StatusTruncatedLength);
                len = in.item(2) + 18;
                lengthForm = 1;
                if (len == 273) {
                    if (in.left() < 4) return finish(StatusTruncatedLongLength);
                    len = in.item(4) + 273;
                    lengthForm = 2;
                }
            }
            // All three length items at their maximum mark a stored run, so the longest real match
            // is 65807.
            if (len == 65535 + 273) {
                const uint32_t high = (code >> (4 * width - 6)) & 63;
                const uint32_t flagPart = flags & 0x7F;
                // The code's top six bits and the flag bits below the token's own give the size in
                // 8-byte units, less 4. High part 1 and flag part 5 make 8 * (128 + 5 + 4) = 1096
                // bytes.
                const uint64_t bytes = 8 * (uint64_t(high) * 128 + flagPart + 4);
                ++st.storedRuns[k][place];
                ++st.storedRunCodes[far][width];
                ++st.storedRunHighParts[high == 0 ? 0 : high == 63 ? 2 : 1];
                // Tested before the padding and the data, so a run that is both too big and cut
                // short reports the overflow.
                if (bytes > out.room()) return finish(StatusStoredRunOverflow);
                if (in.highPhase()) {
                    ++st.storedRunPadded;
                    // Always present here: the input ends on a whole byte, so a high half is left
                    // to read.
                    in.nibble();
                }
                if (in.left() < 2 * bytes) return finish(StatusTruncatedLongLength);
                if (out.keeps()) {
                    for (uint64_t i = 0; i < bytes; ++i) out.put(uint8_t(in.item(2)));
                } else {
                    out.skip(bytes);
                    in.skipBytes(bytes);
                }
                break;  // a stored run ends its group
            }
            // Counted before the two checks below, so a match refused by either is included.
            ++st.matches[far][width];
            ++st.lengthForms[lengthForm];
            const uint32_t offset = offsetOf(code, far);
            // An offset equal to the bytes produced reaches the first byte and is valid. This test
            // precedes the room test, so a match failing both reports the offset.
            if (offset > out.produced()) return finish(StatusOffsetBeforeStart);
            if (len > out.room()) return finish(StatusMatchOverflow);
            st.longestOffset = std::max<uint64_t>(st.longestOffset, offset);
            out.copy(offset, len);
        }
        // Once the output is full the rest of the input is not examined.
        if (out.room() == 0) break;
    }
    return finish(StatusOk);
}

void TokenStats::add(const TokenStats &o) {
    streams += o.streams;
    literals += o.literals;
    storedRunPadded += o.storedRunPadded;
    // A maximum, not a count, so it is the one field that is not summed.
    longestOffset = std::max(longestOffset, o.longestOffset);
    for (int p = 0; p < kPlacements; ++p) groups[p] += o.groups[p];
    for (int f = 0; f < 2; ++f)
        for (int w = 0; w < 6; ++w) {
            matches[f][w] += o.matches[f][w];
            storedRunCodes[f][w] += o.storedRunCodes[f][w];
        }
    for (int i = 0; i < 3; ++i) {
        lengthForms[i] += o.lengthForms[i];
        storedRunHighParts[i] += o.storedRunHighParts[i];
    }
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < kPlacements; ++p) storedRuns[k][p] += o.storedRuns[k][p];
    for (int r = 0; r < 8; ++r) results[r] += o.results[r];
}

void TokenStats::print(std::FILE *f) const {
    // uint64_t may be unsigned long, which does not match %llu without a cast.
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(f, "streams %llu; groups by bytes left: <64 %llu, 64-255 %llu, >=256 %llu\n", u(streams),
                 u(groups[NearEnd]), u(groups[MiddleDistance]), u(groups[FarFromEnd]));
    std::fprintf(f, "literals %llu\n", u(literals));
    // Near codes take their width from one bit, so widths 4 and 5 stay zero in this row.
    std::fprintf(f, "matches, near regime: 8-bit code %llu, 12-bit %llu\n", u(matches[0][2]), u(matches[0][3]));
    std::fprintf(f, "matches, far regime: 8-bit code %llu, 12-bit %llu, 16-bit %llu, 20-bit %llu\n", u(matches[1][2]),
                 u(matches[1][3]), u(matches[1][4]), u(matches[1][5]));
    std::fprintf(f, "match lengths: nibble %llu, 8-bit item %llu, 16-bit item %llu\n", u(lengthForms[0]),
                 u(lengthForms[1]), u(lengthForms[2]));
    std::fprintf(f, "stored runs by token index (bytes left <64 / 64-255 / >=256):\n");
    for (int k = 0; k < 8; ++k)
        std::fprintf(f, "  k=%d: %llu / %llu / %llu\n", k, u(storedRuns[k][NearEnd]), u(storedRuns[k][MiddleDistance]),
                     u(storedRuns[k][FarFromEnd]));
    std::fprintf(f,
                 "stored-run codes: near 8-bit %llu, 12-bit %llu; far 8-bit %llu, 12-bit %llu, 16-bit %llu, "
                 "20-bit %llu; padded %llu; high part 0 %llu, 1-62 %llu, 63 %llu\n",
                 u(storedRunCodes[0][2]), u(storedRunCodes[0][3]), u(storedRunCodes[1][2]), u(storedRunCodes[1][3]),
                 u(storedRunCodes[1][4]), u(storedRunCodes[1][5]), u(storedRunPadded), u(storedRunHighParts[0]),
                 u(storedRunHighParts[1]), u(storedRunHighParts[2]));
    std::fprintf(f,
                 "results: ok %llu, truncated offset %llu, truncated length %llu, truncated long length %llu, "
                 "offset before start %llu, stored-run overflow %llu, match overflow %llu, invalid argument %llu\n",
                 u(results[0]), u(results[1]), u(results[2]), u(results[3]), u(results[4]), u(results[5]),
                 u(results[6]), u(results[7]));
}

}  // namespace kovra::test
