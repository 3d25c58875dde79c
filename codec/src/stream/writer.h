// The encoder's output writer: lays literals and matches on the nibble grid in
// groups of eight under a flag byte, watches at every group end whether the
// output since the last checkpoint grows faster than the input it covers, and
// then replaces that stretch with a stored run. It is also where the output
// limit is enforced: every store lies below the capacity.
#pragma once

#include <cstdint>

#include "items.h"

namespace kovra {

enum class GroupEnd { GoOn, StoredRun, OutputFull };

class Writer {
public:
    // cutStalls: the encoder levels' writer, which also ends a stall that
    // holds no match at all (see groupEnd); the exact encoder's does not.
    Writer(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen, bool cutStalls = false)
        : dst_(dst),
          cap_(capacity),
          src_(src),
          srcLen_(srcLen),
          cutStalls_(cutStalls) {}

    // Output byte 0 is input byte 0 (0 for empty input); the first flag byte
    // is reserved at index 1. False when the output is full.
    bool start();

    bool literal(uint8_t b) {
        if (!item(b, 2)) return false;
        bit_ >>= 1;
        return true;
    }

    // Token slots left in the group: 1 to 8.
    uint32_t slotsLeft() const { return uint32_t(__builtin_ctz(bit_)) + 1; }

    // k literals (1 .. slotsLeft()) taken from s, copied as one 8-byte word
    // shifted onto the nibble grid. A literal is two nibbles, so the phase
    // stays as it is. Near the end of the input or of the output it falls
    // back to one item at a time.
    bool literals(const uint8_t *s, uint32_t k) {
        if (s + 8 > src_ + srcLen_ || uint64_t(q_) + 9 > cap_) {
            for (uint32_t i = 0; i < k; ++i)
                if (!literal(s[i])) return false;
            return true;
        }
        // Bytes past the k literals are don't-care, as in item(): the ninth
        // byte is written in either phase, so that the phase, which changes
        // with every odd-width match, is not branched on.
        const uint64_t v = load64le(s);
        store64le(dst_ + q_, (v << (4 * phase_)) | heldNibble());
        dst_[q_ + 8] = uint8_t(v >> 60);
        q_ += k;
        bit_ >>= k;
        return true;
    }

    // The offset code and the length code, laid down as one field.
    bool match(uint32_t offset, uint32_t length, uint32_t p) {
        const TokenCode o = offsetCode(offset, p), l = lengthCode(length);
        if (!item(o.bits | l.bits << (4 * o.width), o.width + l.width)) return false;
        flags_ |= bit_;
        bit_ >>= 1;
        return true;
    }

    bool groupComplete() const { return bit_ == 0; }

    // Run after the eighth token of a group, which began at input position p
    // and covers `covered` input bytes. On StoredRun, `resume` is the input
    // position at which encoding continues.
    GroupEnd groupEnd(uint32_t p, uint32_t covered, uint32_t &resume);

    // The levels' writer, at the end of the input: a stall still open there
    // is replaced by a stored run when that is smaller, as the exact
    // encoder's matches would have ended it sooner; short inputs that do not
    // compress would otherwise grow by an eighth. On StoredRun the input
    // from `resume` on is still to be written.
    GroupEnd cutFinalStall(uint32_t &resume);

    // Completes the last flag byte and gives the stream length.
    bool finish(uint32_t &length);

private:
    // Writes an item, or consecutive items as one field, of n nibbles
    // (1..12), least significant first. In phase 0 a half byte no item
    // reaches is 0; in phase 1 the low half of the byte at q_ keeps what it
    // holds.
    bool item(uint64_t v, unsigned n) {
        const uint32_t touched = (phase_ + n + 1) >> 1;
        if (uint64_t(q_) + touched > cap_) return false;
        const uint64_t bits = v << (4 * phase_) | heldNibble();
        if (uint64_t(q_) + 8 <= cap_) {
            // Bytes past the field are don't-care: later items or the final
            // length overwrite or exclude them.
            store64le(dst_ + q_, bits);
        } else {
            for (uint32_t i = 0; i < touched; ++i) dst_[q_ + i] = uint8_t(bits >> (8 * i));
        }
        const uint32_t end = phase_ + n;
        q_ += end >> 1;
        phase_ = end & 1;
        return true;
    }

    // In phase 1 the low half of dst_[q_], which the next store keeps; else
    // 0. A mask, not a branch: q_ < cap_ whenever it is read, and in phase 0
    // the byte's (don't-care) content is masked away.
    uint32_t heldNibble() const { return dst_[q_] & (0x0Fu & (0u - phase_)); }

    bool writeFlags();
    bool reserveFlag();
    GroupEnd storedRun(uint32_t &resume);

    uint8_t *dst_;
    uint32_t cap_;
    const uint8_t *src_;
    uint32_t srcLen_;
    bool cutStalls_;

    uint32_t q_ = 0;      // next output byte
    uint32_t phase_ = 0;  // 1: the low half of dst_[q_] is written
    uint32_t f_ = 0;      // where the group's flag byte goes
    uint32_t fPhase_ = 0;
    uint32_t flags_ = 0;  // flag bits collected for the group
    uint32_t bit_ = 128;  // flag bit of the next token; 0 when the group is full

    // Checkpoint: the output from oc_ on can be replaced by a stored run of
    // the input from ic_ on.
    uint32_t ic_ = 1;
    uint32_t oc_ = 1;
    uint32_t ocPhase_ = 0;
    uint32_t stalls_ = 0;  // groups of eight literals counted since the checkpoint
    uint32_t span_ = 0;    // input from ic_ to the last token of the last counted group
};

}  // namespace kovra
