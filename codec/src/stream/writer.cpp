#include "writer.h"

#include <cstring>


namespace kovra {
namespace {

// A stored run carries 4 to 8195 units of 8 bytes.
constexpr uint32_t kMaxUnits = 8195;
// Past this span a stall is always cut short with a stored run, so that the
// unit count stays in range.
constexpr uint32_t kMaxSpan = 65528;
// The levels' writer ends a stall after this many groups of eight literals
// even when no group with a match comes: a level's search finds almost no
// matches in data that does not compress (where the exact encoder finds the
// short ones that end its stalls), so without this such data would grow by
// an eighth until the span limit.
constexpr uint32_t kLevelStallGroups = 1023;

}  // namespace

bool Writer::start() {
    if (cap_ < 1) return false;
    dst_[0] = srcLen_ ? src_[0] : 0;
    f_ = 1;
    fPhase_ = 0;
    q_ = 2;
    phase_ = 0;
    return true;
}

// Writes the flag bits where the group's flag byte was reserved, leaving the
// other half bytes as they are.
bool Writer::writeFlags() {
    if (fPhase_ == 0) {
        if (f_ >= cap_) return false;
        dst_[f_] = uint8_t(flags_);
        return true;
    }
    if (uint64_t(f_) + 1 >= cap_) return false;
    dst_[f_] = uint8_t((dst_[f_] & 0x0F) | ((flags_ & 0x0F) << 4));
    dst_[f_ + 1] = uint8_t((dst_[f_ + 1] & 0xF0) | (flags_ >> 4));
    return true;
}

bool Writer::reserveFlag() {
    f_ = q_;
    fPhase_ = phase_;
    ++q_;
    if (phase_) {
        // Its low half takes the flag byte's high nibble, its high half the
        // next item.
        if (q_ >= cap_) return false;
        dst_[q_] = 0;
    }
    flags_ = 0;
    bit_ = 128;
    return true;
}

GroupEnd Writer::groupEnd(uint32_t p, uint32_t covered, uint32_t &resume) {
    if (stalls_ > 0 && span_ > kMaxSpan) return storedRun(resume);
    if (cutStalls_ && flags_ == 0 && stalls_ > kLevelStallGroups) return storedRun(resume);

    // Deliberately not the input consumed since the checkpoint: the last
    // token is left out and its length subtracted once more. All modulo 2^32.
    const uint32_t measured = p - ic_ - covered;
    const uint32_t produced = q_ - oc_;
    if (flags_ != 0) {
        if (stalls_ > 255) return storedRun(resume);
        if (measured > produced) {
            if (stalls_ > 63) return storedRun(resume);
            // The group paid for itself: restart the watch where the next
            // flag byte goes.
            stalls_ = 0;
            span_ = 0;
            ic_ = p + covered;
            oc_ = q_;
            ocPhase_ = phase_;
        }
    } else if (stalls_ > 0 || produced > measured + 4) {
        span_ = p - ic_;
        ++stalls_;
    }

    if (!writeFlags() || !reserveFlag()) return GroupEnd::OutputFull;
    if (uint64_t(q_) + 33 >= cap_) return GroupEnd::OutputFull;
    return GroupEnd::GoOn;
}

// Gives up everything written since the checkpoint and carries the input from
// ic_ on verbatim instead, as the only token of a group at oc_.
GroupEnd Writer::storedRun(uint32_t &resume) {
    uint32_t units = span_ / 8;
    if (units > kMaxUnits) units = kMaxUnits;  // the rest is encoded afterwards
    const uint32_t v = units - 4;
    const uint32_t bytes = 8 * units;

    q_ = oc_;
    phase_ = ocPhase_;
    const bool header = item(128 + (v % 128), 2) && item(4 * ((v / 128) % 64), 2) && item(15, 1) &&
                        item(255, 2) && item(65535, 4) && (phase_ == 0 || item(15, 1));
    if (!header || uint64_t(q_) + bytes > cap_) return GroupEnd::OutputFull;
    std::memcpy(dst_ + q_, src_ + ic_, bytes);
    q_ += bytes;

    f_ = oc_ = q_;
    fPhase_ = ocPhase_ = phase_ = 0;
    ++q_;
    ic_ += bytes;
    flags_ = 0;
    bit_ = 128;
    stalls_ = 0;
    span_ = 0;
    resume = ic_;
    return GroupEnd::StoredRun;
}

GroupEnd Writer::cutFinalStall(uint32_t &resume) {
    if (!cutStalls_ || stalls_ == 0 || span_ < 64) return GroupEnd::GoOn;
    // Header and padding, the units' bytes, and what follows them again as
    // literals, against what the stall holds now.
    const uint32_t units = span_ / 8 < kMaxUnits ? span_ / 8 : kMaxUnits;
    const uint32_t rest = srcLen_ - ic_ - 8 * units;
    const uint64_t stored = 7 + 8 * uint64_t(units) + rest + rest / 8 + 1;
    if (stored >= q_ - oc_) return GroupEnd::GoOn;
    return storedRun(resume);
}

bool Writer::finish(uint32_t &length) {
    // Flag bits past the last token govern nothing; they are set to 1.
    flags_ |= bit_ | (bit_ - 1);
    if (!writeFlags()) return false;
    length = q_ + phase_;
    return true;
}

}  // namespace kovra
