// Streams built token by token from the fuzzer's bytes (literals, matches of
// every code width and length form, stored runs at every token index, cuts
// inside every kind of item), decoded through the public API and through
// each writing path the processor runs, and compared with the plain
// reference decoder: result, length variable, bytes produced,
// bytes after them untouched, and the size walk. Random bytes would almost
// never hold a stored run, least of all one far from the end of the input.
//
// Input: three bytes choosing the capacity, then the generator's choices.
// With KOVRA_FUZZ_STATS set in the environment, a count of what the streams
// held is printed at exit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_check.h"
#include "stream/decode_paths.h"
#include "fuzz_support.h"
#include "reference_decoder.h"
#include "stream_generator.h"

using namespace kovra::fuzz;
using namespace kovra::test;

namespace {

// The most output one token can produce: a match of 65,807 bytes.
constexpr uint64_t kLongestToken = 65807;
constexpr uint64_t kMaxCapacity = uint64_t(1) << 20;

void RequireAgreement(const std::string &failure, const char *what) {
    if (failure.empty()) return;
    std::fprintf(stderr, "%s: %s\n", what, failure.c_str());
    Require(false, "the decoder agrees with the reference decoder");
}

// Capacities where the decoder's output tests change their verdict: around
// the whole output, around the start of any token (so that it ends at or
// crosses the capacity), anywhere up to a few times the stream's size, and
// room for every token including a failing one.
uint32_t ChooseCapacity(uint32_t selector, const GeneratedStream &g, uint64_t walkSize) {
    const uint32_t v = selector >> 2;
    int64_t c;
    switch (selector & 3) {
    case 0: c = int64_t(walkSize) + int64_t(v % 33) - 16; break;
    case 1:
        c = g.tokenStarts.empty() ? int64_t(walkSize)
                                  : int64_t(g.tokenStarts[v % g.tokenStarts.size()]) + int64_t((v >> 14) % 24) - 3;
        break;
    case 2: c = 1 + int64_t(v % (4 * g.stream.size() + 64)); break;
    default: c = int64_t(walkSize + kLongestToken); break;
    }
    return uint32_t(std::clamp<int64_t>(c, 0, int64_t(kMaxCapacity)));
}

// Every writing path this processor runs, each called directly.
const std::vector<const kovra::DecoderPath *> &RunnablePaths() {
    static const std::vector<const kovra::DecoderPath *> paths = [] {
        std::vector<const kovra::DecoderPath *> p;
        for (unsigned i = 0; i < kovra::kDecoderPathCount; ++i)
            if (kovra::kDecoderPaths[i].runsHere()) p.push_back(&kovra::kDecoderPaths[i]);
        return p;
    }();
    return paths;
}

// What decoding in pieces handed on.
struct Pieces {
    std::vector<uint8_t> bytes;
    uint64_t pieces = 0;
};

int32_t TakePiece(void *context, const uint8_t *piece, size_t length) {
    auto &p = *static_cast<Pieces *>(context);
    Require(length > 0, "a piece holds bytes");
    p.bytes.insert(p.bytes.end(), piece, piece + length);
    ++p.pieces;
    return StatusOk;
}

// Decoding in pieces against the size walk (result and count) and the
// reference (the bytes handed on start its output; all of it on success):
// through the public call, and through this path's own call with a history
// just longer than the stream's longest offset and the near regime, so that
// even these short outputs move it again and again. Returns the pieces the
// second one handed on.
uint64_t CheckPieces(const GeneratedStream &g, const WalkCheck &walk, uint64_t longestOffset, uint32_t selector) {
    if (g.stream.empty() || walk.size > kMaxCapacity) return 0;
    const ReferenceResult whole = referenceDecode(g.stream, walk.size + kLongestToken);
    const auto check = [&](const Pieces &p, int32_t status, uint64_t count, const char *what) {
        const bool agrees = status == walk.status && count == walk.size && p.bytes.size() <= count &&
                            std::equal(p.bytes.begin(), p.bytes.end(), whole.out.begin()) &&
                            (status != StatusOk || p.bytes.size() == count);
        if (!agrees)
            std::fprintf(stderr, "%s: status %d, count %llu, %zu bytes handed on; the walk: status %d, size %llu\n",
                         what, status, static_cast<unsigned long long>(count), p.bytes.size(), walk.status,
                         static_cast<unsigned long long>(walk.size));
        Require(agrees, "decoding in pieces agrees with the walk and the reference");
    };
    static std::vector<uint8_t> buffer(KovraPiecesBufferMin);
    Pieces viaApi;
    uint64_t count = 0;
    int32_t status = KovraDecodeInPieces(g.stream.data(), uint32_t(g.stream.size()), buffer.data(), buffer.size(),
                                         TakePiece, &viaApi, &count);
    check(viaApi, status, count, "KovraDecodeInPieces");

    const uint64_t keep = std::max<uint64_t>(longestOffset, kovra::kNearRegimeEnd + 1) + (selector >> 20) % 64;
    const kovra::PieceLayout layout{keep + 1 + (selector >> 8) % 4096, keep};
    uint64_t pieces = 0;
    for (const kovra::DecoderPath *path : RunnablePaths()) {
        Pieces small;
        status = path->inPieces(g.stream.data(), uint32_t(g.stream.size()), buffer.data(),
                                layout.handOnAt + kovra::kPieceGroupRoom, layout, TakePiece, &small, &count);
        check(small, status, count, (std::string("decoding in pieces through a short history on ") + path->name).c_str());
        pieces = small.pieces;
    }
    return pieces;
}

struct Tally {
    TokenStats tokens;
    uint64_t inputs = 0;
    uint64_t farStoredRunAfterFirstToken = 0;  // inputs with one, k >= 1, >= 256 bytes left
    uint64_t uncut = 0;
    uint64_t cutInside[size_t(ItemKind::kCount)] = {};
    uint64_t decodeResults[8] = {};  // at the chosen capacity, by resultIndex()
    uint64_t piecesMoved = 0;        // inputs whose short-history decode moved its history

    void print() const {
        std::fprintf(stderr, "== what the decode target fed the decoder\n");
        std::fprintf(stderr, "inputs %llu; with a stored run at token index >= 1 and >= 256 bytes left: %llu\n",
                     static_cast<unsigned long long>(inputs),
                     static_cast<unsigned long long>(farStoredRunAfterFirstToken));
        std::fprintf(stderr,
                     "streams not cut %llu; cut inside or just before:", static_cast<unsigned long long>(uncut));
        for (size_t k = 0; k < size_t(ItemKind::kCount); ++k)
            std::fprintf(stderr, " %s %llu%s", itemKindName(ItemKind(k)), static_cast<unsigned long long>(cutInside[k]),
                         k + 1 < size_t(ItemKind::kCount) ? "," : "\n");
        std::fprintf(stderr,
                     "results at the chosen capacity (ok, truncated offset, length, long length, offset "
                     "before start, stored-run overflow, match overflow, invalid argument):");
        for (uint64_t n : decodeResults) std::fprintf(stderr, " %llu", static_cast<unsigned long long>(n));
        std::fprintf(stderr, "\ndecoded in pieces with the history moved at least once: %llu",
                     static_cast<unsigned long long>(piecesMoved));
        std::fprintf(stderr, "\nthe size walks:\n");
        tokens.print(stderr);
    }
};

Tally *StatsTally() {
    static Tally *tally = [] {
        if (!std::getenv("KOVRA_FUZZ_STATS")) return static_cast<Tally *>(nullptr);
        static Tally t;
        std::atexit([] { t.print(); });
        return &t;
    }();
    return tally;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint32_t selector = data[0] | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
    ChoiceSource choices(data + 3, size - 3);
    GeneratorLimits limits;
    limits.maxOutput = 72 << 10;  // room for the largest stored run, little more
    const GeneratedStream g = generateStream(choices, limits);

    TokenStats seen;
    const WalkCheck walk = checkSizeWalk(g.stream, &seen);
    RequireAgreement(walk.failure, "KovraDecodedSize");

    const uint64_t pieces = CheckPieces(g, walk, seen.longestOffset, selector);

    const uint32_t capacity = ChooseCapacity(selector, g, walk.size);
    const DecodeCheck decode = checkDecode(g.stream, capacity);
    RequireAgreement(decode.failure, "KovraDecode");
    // The paths take only what KovraDecode's argument checks let through.
    for (const kovra::DecoderPath *path : RunnablePaths()) {
        if (capacity == 0 || g.stream.empty()) break;
        const auto onPath = [path](uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen) {
            uint32_t produced = 0;
            const int32_t status = path->decode(dst, *dstLen, src, srcLen, &produced);
            if (status == StatusOk) *dstLen = produced;
            return status;
        };
        RequireAgreement(checkDecode(g.stream, capacity, onPath).failure, path->name);
    }
    // The walk's size is the capacity that holds the whole output exactly.
    if (walk.status == StatusOk && walk.size != capacity && walk.size <= kMaxCapacity)
        RequireAgreement(checkDecode(g.stream, uint32_t(walk.size)).failure, "KovraDecode at the walk's size");

    // In place: the stream at the end of the output's buffer, as far ahead as
    // the capacity leaves it, or just before the output's start. Refused or
    // alike, and never refused with the margin the header promises.
    if (capacity > 0 && !g.stream.empty()) {
        const int64_t gap = (selector >> 22) == 3 ? -1 : int64_t(capacity) - int64_t(g.stream.size());
        RequireAgreement(checkDecodeInPlace(g.stream, gap, capacity).failure, "KovraDecode in place");
    }
    if (walk.status == StatusOk && walk.size >= 1 && walk.size <= kMaxCapacity) {
        const uint32_t roomy = uint32_t(walk.size + g.stream.size() / 4 + 16);
        const InPlaceCheck c = checkDecodeInPlace(g.stream, int64_t(roomy) - int64_t(g.stream.size()), roomy);
        RequireAgreement(c.failure, "KovraDecode in place with the promised margin");
        Require(!c.refused, "a stream at the end of a buffer with the promised margin decodes in place");
    }

    if (Tally *t = StatsTally()) {
        t->tokens.add(seen);
        ++t->inputs;
        for (int k = 1; k < 8; ++k)
            if (seen.storedRuns[k][FarFromEnd]) {
                ++t->farStoredRunAfterFirstToken;
                break;
            }
        ++t->decodeResults[resultIndex(decode.status)];
        t->piecesMoved += pieces > 1;
        if (g.cut)
            ++t->cutInside[size_t(g.cutItem)];
        else
            ++t->uncut;
    }
    return 0;
}
