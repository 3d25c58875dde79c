// The codes of a match token, defined once for the writer, the levels' cost
// model and the decoder: the offset code's two regimes with their forms, and
// the length code with its escapes.
#pragma once

#include <cstdint>

namespace kovra {

// Offset codes use the near regime while the output position is at most
// this, the far regime after it.
inline constexpr uint32_t kNearRegimeEnd = 2176;

// One form of an offset code: its width in nibbles and the smallest offset
// it codes. The form bits lie at the bottom of the code, the field above
// them holds offset - base, and the next form begins where the field's
// values run out.
struct OffsetForm {
    unsigned width;
    uint32_t base;
};

// Indexed by the form bits: one in the near regime, two in the far regime.
inline constexpr unsigned kNearFormBits = 1;
inline constexpr unsigned kFarFormBits = 2;
inline constexpr OffsetForm kNearForms[2] = {{2, 1}, {3, 129}};
inline constexpr OffsetForm kFarForms[4] = {{2, 1}, {3, 65}, {4, 1089}, {5, 17473}};

// One past the largest offset a form codes.
inline constexpr uint32_t formEnd(OffsetForm form, unsigned formBits) {
    return form.base + (uint32_t(1) << (4 * form.width - formBits));
}

// The largest offset the far regime codes, and how far back a match may
// start: one less than that.
inline constexpr uint32_t kLargestOffset = formEnd(kFarForms[3], kFarFormBits) - 1;
inline constexpr uint32_t kWindow = kLargestOffset - 1;

// Far offsets above this need the 20-bit code.
inline constexpr uint32_t kLargestShortFarOffset = kFarForms[3].base - 1;

namespace detail {
template <unsigned N>
constexpr bool formsFollowOn(const OffsetForm (&forms)[N], unsigned formBits) {
    for (unsigned f = 0; f + 1 < N; ++f)
        if (formEnd(forms[f], formBits) != forms[f + 1].base) return false;
    return forms[0].base == 1 && N == (1u << formBits);
}
}  // namespace detail
static_assert(detail::formsFollowOn(kNearForms, kNearFormBits) &&
                  detail::formsFollowOn(kFarForms, kFarFormBits),
              "within a regime every offset has exactly one code");
static_assert(formEnd(kNearForms[1], kNearFormBits) - 1 == kNearRegimeEnd,
              "every offset valid in the near regime has a near code");
static_assert(kLargestOffset == 279616 && kLargestShortFarOffset == 17472);

struct TokenCode {
    uint64_t bits;
    unsigned width;  // in nibbles
};

// The form of an offset in each regime, as comparisons with the forms' bases
// rather than a loop over the table: the levels' cost model asks for it at
// every candidate. Summed, not branched on: the offsets of successive
// matches fall in any form, so branches on them mispredict often.
inline unsigned nearForm(uint32_t offset) { return offset < kNearForms[1].base ? 0 : 1; }
inline unsigned farForm(uint32_t offset) {
    return unsigned(offset >= kFarForms[1].base) + unsigned(offset >= kFarForms[2].base) +
           unsigned(offset >= kFarForms[3].base);
}

// The width in nibbles of the offset code of a match at output position p.
inline unsigned offsetCodeWidth(uint32_t offset, uint32_t p) {
    return p <= kNearRegimeEnd ? kNearForms[nearForm(offset)].width : kFarForms[farForm(offset)].width;
}

// The offset code of a match at output position p.
inline TokenCode offsetCode(uint32_t offset, uint32_t p) {
    if (p <= kNearRegimeEnd) {
        const unsigned f = nearForm(offset);
        return {uint64_t(offset - kNearForms[f].base) << kNearFormBits | f, kNearForms[f].width};
    }
    const unsigned f = farForm(offset);
    return {uint64_t(offset - kFarForms[f].base) << kFarFormBits | f, kFarForms[f].width};
}

// Length codes: one nibble, length - kShortestMatch, below kFirstByteLength;
// past it the nibble 15 and an 8-bit item, length - kFirstByteLength, whose
// value 255 escapes again to a 16-bit item, length - kFirstWordLength.
inline constexpr uint32_t kShortestMatch = 3;
inline constexpr uint32_t kFirstByteLength = kShortestMatch + 15;
inline constexpr uint32_t kFirstWordLength = kFirstByteLength + 255;
// The 16-bit item's largest value marks a stored run, so the longest match
// is one less than it codes.
inline constexpr uint32_t kStoredRunLength = kFirstWordLength + 65535;
inline constexpr uint32_t kMaxMatch = kStoredRunLength - 1;
static_assert(kFirstByteLength == 18 && kFirstWordLength == 273 && kMaxMatch == 65807);

inline TokenCode lengthCode(uint32_t length) {
    if (length < kFirstByteLength) return {length - kShortestMatch, 1};
    if (length < kFirstWordLength) return {15 | uint64_t(length - kFirstByteLength) << 4, 3};
    return {15 | uint64_t(255) << 4 | uint64_t(length - kFirstWordLength) << 12, 7};
}

}  // namespace kovra
