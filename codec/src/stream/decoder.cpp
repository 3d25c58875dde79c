// KovraDecode and KovraDecodedSize: argument checks, the choice of the
// writing path, and the size walk, which runs the decoder's walk with a sink
// that only counts.
#include "kovra32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decode_paths.h"
#include "decode_walk.h"
#include "overlap.h"

namespace kovra {
namespace {

// Counts what a decode with unlimited capacity would produce: a cursor over
// no memory, which moves without writing.
class CountingSink : public OutputCursor {
public:
    CountingSink() : OutputCursor(nullptr, ~uint64_t(0)) {}
    // Unbounded: answered as constants, so that the walk's output tests
    // leave this instance.
    uint64_t room() const { return ~uint64_t(0); }
    bool full() const { return false; }
    bool fits(uint64_t) const { return true; }
    bool warm() const { return true; }
    void literal(uint8_t) { advance(1); }
    void literals(uint64_t, unsigned count) { advance(count); }
    void stored(const uint8_t *, uint32_t n) { advance(n); }
    void match(uint32_t, uint32_t len) { advance(len); }
    void matchCold(uint32_t, uint32_t len) { advance(len); }
};

[[gnu::flatten]] int32_t countDecoded(const uint8_t *src, uint32_t srcLen, uint64_t *size) {
    return decodeInto(CountingSink(), src, srcLen, size);
}

// Follows a decode into a buffer that holds the stream (decoding in place),
// writing nothing, and tells whether the output would ever reach a byte of
// the stream that is still to be read. The walk reads a token's codes before
// it stores anything of the token, every store lies below the output
// position, and every load lies at or after the read position, so the decode
// reads only intact bytes exactly when, after every token, the output ends at
// or before the byte the read position is in.
class InPlaceCheckSink {
public:
    // `gap`: the stream's start minus the output's start, in bytes (>= 0).
    InPlaceCheckSink(uint32_t capacity, const uint8_t *src, uint64_t gap)
        : cap_(capacity), src_(src), gap_(gap) {}

    bool safe() const { return safe_; }
    void watch(const ItemReader &in) { in_ = &in; }

    uint64_t produced() const { return pos_; }
    uint64_t room() const { return cap_ - pos_; }
    bool full() const { return pos_ >= cap_; }
    bool fits(uint64_t n) const { return n <= cap_ - pos_; }
    bool warm() const { return true; }
    void literal(uint8_t) { advance(1); }
    void literals(uint64_t, unsigned count) { advance(count); }
    void match(uint32_t, uint32_t len) { advance(len); }
    void matchCold(uint32_t, uint32_t len) { advance(len); }
    // Called before the reader moves past the run's data.
    void stored(const uint8_t *, uint32_t n) { advance(n, n); }

private:
    void advance(uint64_t n, uint64_t dataAhead = 0) {
        pos_ += n;
        // Before the reader exists only the first byte is taken, and read.
        const uint64_t read = in_ ? uint64_t(in_->bytePointer() - src_) + dataAhead : 1;
        if (pos_ > gap_ + read) safe_ = false;
    }

    uint64_t cap_;
    const uint8_t *src_;
    uint64_t gap_;
    const ItemReader *in_ = nullptr;
    uint64_t pos_ = 0;
    bool safe_ = true;
};

// Buffers that share memory decode correctly only with the stream at or
// after the output's start and far enough ahead that the output never
// catches up with what is still to be read; anything else is refused before
// a byte is written.
bool overlapIsSafe(const uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcLen) {
    if (!buffersOverlap(dst, capacity, src, srcLen)) return true;
    if (src < dst) return false;
    InPlaceCheckSink check(capacity, src, uint64_t(src - dst));
    decodeStream(src, srcLen, check);
    return check.safe();
}

bool runsEverywhere() { return true; }

}  // namespace

constinit const DecoderPath kDecoderPaths[] = {
    {"portable", decodePortable, decodePortableInPieces, runsEverywhere},
#if defined(__x86_64__)
    {"avx2", decodeAvx2, decodeAvx2InPieces, haveAvx2Decoder},
    {"avx512", decodeAvx512, decodeAvx512InPieces, haveAvx512Decoder},
#endif
};
constinit const unsigned kDecoderPathCount = sizeof kDecoderPaths / sizeof kDecoderPaths[0];

namespace {

// The best path this processor runs, unless KOVRA_DECODER names another that
// it runs (to test that one, or to compare them); a name it cannot run is
// passed over.
const DecoderPath *choosePath() {
    const char *forced = std::getenv("KOVRA_DECODER");
    const DecoderPath *best = &kDecoderPaths[0];
    for (const DecoderPath &path : kDecoderPaths) {
        if (!path.runsHere()) continue;
        if (forced && std::strcmp(forced, path.name) == 0) return &path;
        best = &path;
    }
    return best;
}

// The path, chosen once: every call loads it and makes one indirect call
// through it. It is chosen when the library is loaded; the test of null
// covers calls from other static initialisers that run before that.
constinit std::atomic<const DecoderPath *> chosenPath{nullptr};

const DecoderPath &resolvePath() {
    const DecoderPath *path = chosenPath.load(std::memory_order_relaxed);
    if (!path) [[unlikely]] {
        path = choosePath();
        chosenPath.store(path, std::memory_order_relaxed);
    }
    return *path;
}

[[maybe_unused]] const DecoderPath &resolvedAtLoad = resolvePath();

}  // namespace

const DecoderPath &chosenDecoderPath() { return resolvePath(); }

}  // namespace kovra

extern "C" int32_t KovraDecode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                               uint32_t srcLen) {
    if (!dst || !dstLen || !src || srcLen == 0 || *dstLen == 0) return StatusInvalidArgument;
    if (!kovra::overlapIsSafe(dst, *dstLen, src, srcLen)) return StatusInvalidArgument;
    uint32_t produced = 0;
    const int32_t status =
        kovra::resolvePath().decode(dst, *dstLen, src, srcLen, &produced);
    if (status == StatusOk) *dstLen = produced;
    return status;
}

extern "C" int32_t KovraDecodedSize(const uint8_t *src, uint32_t srcLen, uint64_t *size) {
    if (!src || !size || srcLen == 0) return StatusInvalidArgument;
    return kovra::countDecoded(src, srcLen, size);
}

extern "C" int32_t KovraDecodeInPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, size_t bufferSize,
                                       KovraPieceFn receive, void *context, uint64_t *decodedLen) {
    if (!src || srcLen == 0 || !buffer || bufferSize < KovraPiecesBufferMin || !receive || !decodedLen ||
        kovra::buffersOverlap(buffer, bufferSize, src, srcLen))
        return StatusInvalidArgument;
    return kovra::resolvePath().inPieces(src, srcLen, buffer, bufferSize, kovra::pieceLayout(bufferSize), receive, context,
                               decodedLen);
}

extern "C" const char *KovraDecoderPath(void) { return kovra::resolvePath().name; }
