// Decoding in pieces through a buffer of bounded size: a decoding sink of
// any path, whose output, after each group, is handed on once it passes a
// mark, and whose last bytes then move to the buffer's start as the history
// that later matches copy from.
//
// The sink's position after a move is its distance from the buffer's start,
// not from the output's, and the walk's tests of it stay right: a match is
// refused only when its offset passes the position, and the history kept
// is at least the longest offset, so no offset that the whole output allows
// is refused; the near regime has ended long before the first move. The room
// left after the mark holds any group (at most seven longest matches and a
// stored run, under kAmpleRoom), so the walk stays in its stage with ample
// room and makes no output test per token.
#pragma once

#include <cstdint>

#include "decode_walk.h"
#include "kovra32.h"

namespace kovra {

// Where a buffer is handed on and how much of it is kept.
struct PieceLayout {
    uint64_t handOnAt;  // hand on once this much of the buffer is filled
    uint64_t keep;      // the history moved back to its start
};

// The history kept: at least the longest offset, 279,616.
inline constexpr uint64_t kPieceHistory = 288 << 10;
// Room past the mark: any group, and the fast paths' stores.
inline constexpr uint64_t kPieceGroupRoom = kAmpleRoom + 64;

inline PieceLayout pieceLayout(uint64_t bufferSize) {
    return {bufferSize - kPieceGroupRoom, kPieceHistory};
}

// The pieces' receiver, as the public header declares it.
using PieceFn = int32_t (*)(void *context, const uint8_t *piece, size_t length);

template <class Sink>
class InPieces : public Sink {
public:
    InPieces(uint8_t *buffer, uint64_t size, PieceLayout layout, PieceFn receive, void *context)
        : Sink(buffer, size), buffer_(buffer), layout_(layout), receive_(receive), context_(context) {}

    int32_t betweenGroups() {
        if (this->produced() < layout_.handOnAt) return StatusOk;
        if (const int32_t stop = handOn()) return stop;
        const uint64_t by = this->slideBack(layout_.keep);
        // A sink that remembers positions of its own moves them too.
        if constexpr (requires { this->movedBack(by); }) this->movedBack(by);
        before_ += by;
        handedOn_ = layout_.keep;
        return StatusOk;
    }

    // Hands on what is left, after the walk's last group.
    int32_t finish() { return handOn(); }

    // Bytes produced since the start of the output.
    uint64_t total() const { return before_ + this->produced(); }

private:
    int32_t handOn() {
        const uint64_t end = this->produced();
        if (end == handedOn_) return StatusOk;
        const int32_t stop = receive_(context_, buffer_ + handedOn_, size_t(end - handedOn_));
        handedOn_ = end;
        return stop;
    }

    uint8_t *buffer_;
    PieceLayout layout_;
    PieceFn receive_;
    void *context_;
    uint64_t before_ = 0;    // bytes moved out of the buffer's front
    uint64_t handedOn_ = 0;  // buffer bytes already handed on
};

// The one wrapper of every path's decode in pieces.
template <class Sink>
[[gnu::always_inline]] inline int32_t decodeInPiecesWith(const uint8_t *src, uint32_t srcLen, uint8_t *buffer,
                                                          uint64_t bufferSize, PieceLayout layout, PieceFn receive,
                                                          void *context, uint64_t *produced) {
    InPieces<Sink> out(buffer, bufferSize, layout, receive, context);
    int32_t status = decodeStream(src, srcLen, out);
    if (status == StatusOk) status = out.finish();
    *produced = out.total();
    return status;
}

}  // namespace kovra
