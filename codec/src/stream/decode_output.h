// Where a decoding sink stands in its output, shared by every sink (see
// decode_walk.h) so that the walk's tests mean the same on every path: the
// bytes produced, the capacity, and the one place the position moves.
#pragma once

#include <cstdint>
#include <cstring>

namespace kovra {

class OutputCursor {
public:
    OutputCursor(uint8_t *dst, uint64_t capacity) : dst_(dst), cap_(capacity) {}

    uint64_t produced() const { return pos_; }
    uint64_t room() const { return cap_ - pos_; }
    bool full() const { return pos_ >= cap_; }
    bool fits(uint64_t n) const { return n <= cap_ - pos_; }

protected:
    // Where the next byte goes.
    uint8_t *next() const { return dst_ + pos_; }
    // The n bytes from the next on, which the token being decoded then writes
    // (the walk has checked that they fit).
    uint8_t *take(uint64_t n) {
        uint8_t *at = next();
        advance(n);
        return at;
    }
    // Moves past n bytes without touching memory (a sink that only counts).
    void advance(uint64_t n) { pos_ += n; }

    // Moves the last `keep` bytes produced (keep <= produced()) to the start
    // of the buffer and goes on from there, for a sink that hands its output
    // on in pieces; gives how far the position moved back.
    uint64_t slideBack(uint64_t keep) {
        const uint64_t by = pos_ - keep;
        std::memmove(dst_, dst_ + by, keep);
        pos_ = keep;
        return by;
    }

private:
    uint8_t *dst_;
    uint64_t cap_;
    uint64_t pos_ = 0;
};

}  // namespace kovra
