/*
 * Builds repeatable test data and drives the frame library through its one-shot and streaming
 * calls, so that tests compare plain vectors and status codes. Both generators draw on one seeded
 * mixer, so the same size and seed give the same bytes again. The streaming helpers feed a piece,
 * collect what came out and advance by what was taken, then end the frame or ask the reader for
 * its final verdict. Small byte builders let a test assemble an expected frame by hand.
 */
#include "frame_support.h"

#include <algorithm>
#include <memory>

// The tests compute the checksums themselves from xxHash, to check the
// documented layout independently of the library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kovra::frametest {

namespace {

// Advances the caller's state and returns a mix of it, so repeated calls on one variable give a
// fixed sequence for a given start.
uint64_t SplitMix(uint64_t &s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

Bytes RandomBytes(size_t n, uint64_t seed) {
    Bytes b(n);
    for (auto &x : b) x = uint8_t(SplitMix(seed) >> 56);
    return b;
}

Bytes Words(size_t n, uint64_t seed) {
    static const char *const kWords[] = {"frame ",  "block ", "the ",   "of ",   "checksum ",
                                         "stream ", "a ",     "data\n", "size ", "KOVRA "};
    Bytes b;
    // The loop stops at the first word that reaches n, so it overshoots by at most 8 bytes (the
    // longest word has 9) and never outgrows this reserve.
    b.reserve(n + 16);
    while (b.size() < n) {
        const char *w = kWords[SplitMix(seed) % 10];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

KovraFrameParams Params(uint32_t blockSize, uint32_t flags, uint64_t contentSize) {
    KovraFrameParams p;
    p.blockSize = blockSize;
    p.flags = flags;
    p.contentSize = contentSize;
    return p;
}

Result Compress(const Bytes &data, const KovraFrameParams *params) {
    Result r{StatusOk, Bytes(KovraFrameCompressBound(data.size(), params))};
    size_t len = r.bytes.size();
    r.status = KovraFrameCompress(r.bytes.data(), &len, data.data(), data.size(), params);
    r.bytes.resize(r.status == StatusOk ? len : 0);
    return r;
}

Result Decompress(const Bytes &frame) {
    // One buffer for every call on a thread: the tests that damage each byte
    // of a frame decode thousands of times, and the threads test decodes on
    // many threads at once.
    thread_local Bytes room(kDecompressRoom);
    size_t len = room.size();
    const int32_t status = KovraFrameDecompress(room.data(), &len, frame.data(), frame.size());
    // The result is copied out because the next call on this thread overwrites the buffer.
    return {status, status == StatusOk ? Bytes(room.begin(), room.begin() + len) : Bytes{}};
}

Result WriteStreaming(const Bytes &data, const KovraFrameParams *params, size_t inPiece, size_t outPiece) {
    Result r{StatusOk, {}};
    std::unique_ptr<KovraFrameWriter, decltype(&KovraFrameWriterFree)> w(KovraFrameWriterCreate(params, &r.status),
                                                                         KovraFrameWriterFree);
    if (!w) return r;
    Bytes out(outPiece);
    size_t pos = 0;
    while (pos < data.size()) {
        size_t in = std::min(inPiece, data.size() - pos), room = outPiece;
        r.status = KovraFrameWrite(w.get(), out.data(), &room, data.data() + pos, &in);
        if (r.status != StatusOk) return r;
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + room);
        pos += in;
    }
    // Runs at least once, so that empty input still gets its header and end; small output pieces
    // need many rounds.
    do {
        size_t room = outPiece;
        r.status = KovraFrameWriterEnd(w.get(), out.data(), &room);
        if (r.status != StatusOk) return r;
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + room);
    } while (KovraFrameWriterPending(w.get()) != 0);
    return r;
}

Result ReadStreaming(const Bytes &frame, size_t inPiece, size_t outPiece) {
    Result r{StatusOk, {}};
    std::unique_ptr<KovraFrameReader, decltype(&KovraFrameReaderFree)> reader(KovraFrameReaderCreate(&r.status),
                                                                              KovraFrameReaderFree);
    if (!reader) return r;
    Bytes out(outPiece);
    size_t pos = 0;
    for (;;) {
        // When all input is taken but the last call filled the output, in becomes 0 and the loop
        // goes on, to drain what the reader may still hold.
        size_t in = std::min(inPiece, frame.size() - pos), room = outPiece;
        r.status = KovraFrameRead(reader.get(), out.data(), &room, frame.data() + pos, &in);
        if (r.status != StatusOk) return r;
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + room);
        pos += in;
        // Done once all input is taken and a call leaves output room unused.
        if (pos == frame.size() && room < outPiece) break;
        if (in == 0 && room == 0 && outPiece != 0 && pos != frame.size()) {
            r.status = -1;  // no progress: a fault in the reader
            return r;
        }
    }
    // Running out of input is no error to the loop above, so a frame cut short shows up here.
    r.status = KovraFrameReaderFinish(reader.get());
    return r;
}

uint64_t Xxh64(const uint8_t *p, size_t n, uint64_t seed) { return XXH64(p, n, seed); }

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Le64(uint64_t v) { return Cat({Le32(uint32_t(v)), Le32(uint32_t(v >> 32))}); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace kovra::frametest
