// The frame readers on frames built from a recipe. Random bytes would almost
// never pass a header checksum, so the input describes a frame (or several)
// part by part: header fields, blocks of each kind with true or altered sizes,
// the end, and cuts or junk after it; checksums are computed to match unless
// the recipe asks for its own values. Checks that the one-shot reader, the
// incremental reader fed in pieces and the block-level calls agree; that the
// incremental reader and the threaded decoder (kovra32_threads.h) name the
// same frame, block and offsets for a failure, and hand over the same
// content before it; that no
// call reads or writes outside its buffers (exact-size buffers under
// AddressSanitizer); and that a frame that reads back is written again, byte
// for byte, by the one-shot writer and the incremental writer alike. Frames
// may carry an index after their end, true or altered; the seeker maps the
// same bytes and reads back what the one-shot reader gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fuzz_support.h"
#include "kovra32_frame.h"
#include "kovra32_seek.h"
#include "kovra32_threads.h"

using namespace kovra::fuzz;

namespace {

using Vec = std::vector<uint8_t>;

constexpr uint32_t kLargestFill = 1 << 17;

// How often each kind of part and each outcome occurs, printed at exit.
std::map<std::string, uint64_t> &Counts() {
    // Never destroyed: it is printed by an exit handler.
    static auto *counts = new std::map<std::string, uint64_t>;
    return *counts;
}
void Count(const std::string &what) { ++Counts()[what]; }

void PrintCounts() {
    std::fprintf(stderr, "== frame_read input kinds and outcomes\n");
    for (const auto &[what, n] : Counts()) std::fprintf(stderr, "  %-40s %llu\n", what.c_str(), (unsigned long long)n);
}

void Put32(Vec &v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Put64(Vec &v, uint64_t x) {
    Put32(v, uint32_t(x));
    Put32(v, uint32_t(x >> 32));
}
uint64_t Get64(const uint8_t *p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
    return x;
}

// Slightly off, or far off, from a true value.
uint32_t Skew(FuzzedDataProvider &in, uint32_t value, const char *what) {
    // Choices are laid out so that an input used up (which reads as zeros)
    // means the true value.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 5: Count(std::string(what) + ": +1"); return value + 1;
    case 6: Count(std::string(what) + ": -1"); return value - 1;
    case 7: Count(std::string(what) + ": any"); return in.ConsumeIntegral<uint32_t>();
    default: Count(std::string(what) + ": true"); return value;
    }
}

struct Recipe {
    Vec bytes;
    bool fixChecks;
};

// Data for a block: a short pattern repeated (so that small recipes make
// blocks up to the block size) or bytes taken as they are.
Vec BlockData(FuzzedDataProvider &in, uint32_t blockSize) {
    const Vec pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    if (pattern.empty()) return {0};
    uint32_t n = uint32_t(pattern.size());
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 1: n = in.ConsumeIntegralInRange<uint32_t>(1, std::min<uint32_t>(4096, blockSize)); break;
    case 2: n = in.ConsumeIntegralInRange<uint32_t>(1, blockSize); break;
    case 3: n = blockSize; break;  // a full block
    default: break;
    }
    Vec data(n);
    for (uint32_t i = 0; i < n; ++i)
        data[i] = uint8_t(pattern[i % pattern.size()] + (i / pattern.size()) * (pattern[0] & 1));
    return data;
}

void AppendBlock(FuzzedDataProvider &in, Vec &out, uint32_t flags, uint32_t fill, bool fixChecks,
                 XXH64_state_t &content, uint64_t &total, Vec &entries) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    Vec payload, decoded;
    bool raw = false;
    if (kind == 0) {  // data stored raw
        Count("block: raw");
        decoded = payload = BlockData(in, fill);
        raw = true;
    } else if (kind == 1) {  // data encoded by the codec
        Count("block: encoded");
        decoded = BlockData(in, fill);
        payload.resize(KovraMaxEncodedSize(uint32_t(decoded.size())) + 1);
        uint32_t len = uint32_t(payload.size());
        Require(KovraEncode(payload.data(), &len, decoded.data(), uint32_t(decoded.size())) == StatusOk,
                "the codec encodes at its bound");
        payload.resize(len);
    } else if (kind == 2) {  // any bytes as a stream, with a claimed size
        Count("block: arbitrary stream");
        payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 512));
        if (payload.empty()) payload.push_back(0);
        decoded.resize(in.ConsumeIntegralInRange<uint32_t>(1, fill));
        uint32_t len = uint32_t(decoded.size());
        if (KovraDecode(decoded.data(), &len, payload.data(), uint32_t(payload.size())) == StatusOk)
            decoded.resize(len);
    } else {  // any bytes in place of a block
        Count("block: arbitrary bytes");
        const Vec junk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
        out.insert(out.end(), junk.begin(), junk.end());
        return;
    }
    Vec header;
    Put32(header, Skew(in, (raw ? 0x80000000u : 0) | uint32_t(payload.size()), "stored size"));
    Put32(header, Skew(in, uint32_t(decoded.size()), "decoded size"));
    out.insert(out.end(), header.begin(), header.end());
    entries.insert(entries.end(), header.begin(), header.end());
    if (flags & KovraFrameBlockChecksums) {
        const uint32_t check = uint32_t(XXH64(payload.data(), payload.size(), Get64(header.data())));
        Put32(out, fixChecks ? check : in.ConsumeIntegral<uint32_t>());
    }
    out.insert(out.end(), payload.begin(), payload.end());
    XXH64_update(&content, decoded.data(), decoded.size());
    total += decoded.size();
}

// The index after the end: the entries of the blocks written (their first 8
// bytes), their count, the check and the mark, each true or altered.
void AppendIndex(FuzzedDataProvider &in, Vec &out, Vec entries, bool fixChecks) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 7);
    if (kind == 7) {
        Count("index: missing or cut");
        const size_t keep = in.ConsumeIntegralInRange<size_t>(0, entries.size() + 11);
        entries.resize(std::min(keep, entries.size()));
        out.insert(out.end(), entries.begin(), entries.end());
        return;
    }
    if (kind == 6 && !entries.empty()) {
        Count("index: an entry changed");
        entries[in.ConsumeIntegralInRange<size_t>(0, entries.size() - 1)] ^= in.ConsumeIntegralInRange<uint8_t>(1, 255);
    } else if (kind == 5) {
        Count("index: entries dropped or doubled");
        if (!entries.empty() && in.ConsumeBool())
            entries.resize(entries.size() - 8);
        else
            entries.insert(entries.end(), entries.begin(), entries.begin() + std::min<ptrdiff_t>(8, entries.size()));
    } else {
        Count("index: true");
    }
    const size_t start = out.size();
    out.insert(out.end(), entries.begin(), entries.end());
    Put32(out, Skew(in, uint32_t(entries.size() / 8), "index count"));
    const uint32_t check = uint32_t(XXH64(out.data() + start, out.size() - start, 0));
    Put32(out, fixChecks ? check : in.ConsumeIntegral<uint32_t>());
    out.insert(out.end(), {'K', 'V', 'I', 'X'});
}

void AppendFrame(FuzzedDataProvider &in, Vec &out, bool fixChecks) {
    // Now and then one header field takes any value: each is judged in turn,
    // so one at a time reaches every verdict.
    const int wild = in.ConsumeIntegralInRange<int>(0, 15) - 12;  // 1 to 3: a field
    const uint8_t version = wild == 1 ? in.ConsumeIntegral<uint8_t>() : 1;
    const uint8_t flags = wild == 2 ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegralInRange<uint8_t>(0, 7);
    // Mostly the smallest blocks, so that recipes can fill them.
    const uint8_t blockLog =
        wild == 3 ? in.ConsumeIntegral<uint8_t>()
                  : (in.ConsumeIntegralInRange<int>(0, 7) != 7 ? 16 : in.ConsumeIntegralInRange<uint8_t>(16, 26));
    static const char *const kHeaderKinds[] = {"header: valid fields", "header: any version", "header: any flags",
                                               "header: any block size code"};
    Count(kHeaderKinds[wild > 0 ? wild : 0]);
    const uint32_t blockSize = blockLog >= 16 && blockLog <= 26 ? uint32_t(1) << blockLog : 1u << 16;
    // Blocks of large frames are filled only in part, to keep runs fast.
    const uint32_t fill = std::min(blockSize, kLargestFill);

    // The blocks come first, so that the header can state their true size.
    XXH64_state_t content;
    XXH64_reset(&content, 0);
    Vec blocks, entries;
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) AppendBlock(in, blocks, flags, fill, fixChecks, content, total, entries);

    const size_t start = out.size();
    out.insert(out.end(), {0x8B, 'K', 'V', 'F', version, flags, blockLog});
    if (flags & KovraFrameContentSize) {
        const bool exact = in.ConsumeIntegralInRange<int>(0, 3) != 3;
        Count(exact ? "content size: true" : "content size: off");
        Put64(out, exact ? total : total + in.ConsumeIntegralInRange<int64_t>(-2, 2));
    }
    const uint32_t check = uint32_t(XXH64(out.data() + start + 4, out.size() - start - 4, 0));
    Put32(out, fixChecks ? check : in.ConsumeIntegral<uint32_t>());
    out.insert(out.end(), blocks.begin(), blocks.end());

    Put32(out, in.ConsumeIntegralInRange<int>(0, 31) != 31 ? 0 : in.ConsumeIntegral<uint32_t>());
    Put64(out, fixChecks ? XXH64_digest(&content) : in.ConsumeIntegral<uint64_t>());
    if (flags & KovraFrameIndex) AppendIndex(in, out, entries, fixChecks);
}

Recipe Build(FuzzedDataProvider &in) {
    Recipe r{{}, in.ConsumeIntegralInRange<int>(0, 7) != 7};
    Count(r.fixChecks ? "checks: computed" : "checks: from the input");
    const int frames = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < frames; ++i) AppendFrame(in, r.bytes, r.fixChecks);
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 5:
        Count("after: cut short");
        r.bytes.resize(in.ConsumeIntegralInRange<size_t>(0, r.bytes.size()));
        break;
    case 6: {
        Count("after: junk");
        const Vec junk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 16));
        r.bytes.insert(r.bytes.end(), junk.begin(), junk.end());
        break;
    }
    case 7: {
        Count("after: one byte changed");
        if (!r.bytes.empty())
            r.bytes[in.ConsumeIntegralInRange<size_t>(0, r.bytes.size() - 1)] ^=
                in.ConsumeIntegralInRange<uint8_t>(1, 255);
        break;
    }
    default: Count("after: nothing"); break;
    }
    return r;
}

struct Read {
    int32_t status;
    Vec bytes;
    KovraFrameLocation where{};
};

// One-shot, into a buffer of exactly `capacity` bytes.
Read OneShot(const Vec &frame, size_t capacity) {
    const Bytes src = ExactCopy(frame.data(), frame.size());
    const Bytes dst(new uint8_t[capacity]);
    size_t len = capacity;
    const int32_t status = KovraFrameDecompress(dst.get(), &len, src.get(), frame.size());
    if (status != StatusOk) {
        Require(len == capacity, "a failed decompress leaves the length variable");
        return {status, {}};
    }
    Require(len <= capacity, "the content fits the capacity");
    return {status, Vec(dst.get(), dst.get() + len)};
}

// Incremental, input and output in exactly sized pieces.
Read Streamed(const Vec &frame, size_t inPiece, size_t outPiece) {
    int32_t status = StatusOk;
    std::unique_ptr<KovraFrameReader, decltype(&KovraFrameReaderFree)> r(KovraFrameReaderCreate(&status),
                                                                         KovraFrameReaderFree);
    Require(r != nullptr, "a reader is created");
    Read result{StatusOk, {}};
    // Buffers of exactly the pieces' sizes; the input piece is made anew
    // only when the reader has taken some of it.
    const Bytes dst(new uint8_t[outPiece]);
    Bytes src;
    size_t pos = 0, srcAt = SIZE_MAX;
    for (;;) {
        const size_t n = std::min(inPiece, frame.size() - pos);
        if (srcAt != pos) {
            src = ExactCopy(frame.data() + pos, n);
            srcAt = pos;
        }
        size_t in = n, out = outPiece;
        result.status = KovraFrameRead(r.get(), dst.get(), &out, src.get(), &in);
        Require(in <= n && out <= outPiece, "the reader stays within its pieces");
        result.bytes.insert(result.bytes.end(), dst.get(), dst.get() + out);
        if (result.status != StatusOk) {
            Require(KovraFrameReaderFailure(r.get(), &result.where) == result.status, "the failure is the error");
            return result;
        }
        pos += in;
        if (pos == frame.size() && out < outPiece) break;
        Require(in != 0 || out != 0, "the reader makes progress while it has input or output");
    }
    result.status = KovraFrameReaderFinish(r.get());
    Require(KovraFrameReaderFailure(r.get(), &result.where) == StatusOk, "no error before the input ends");
    return result;
}

// The threaded decoder, its input given in pieces.
struct Pieces {
    const Vec *frame;
    size_t pos, piece;
    Vec out;
};

int32_t ReadPiece(void *context, uint8_t *buffer, size_t capacity, size_t *got) {
    auto &p = *static_cast<Pieces *>(context);
    *got = std::min({capacity, p.piece, p.frame->size() - p.pos});
    std::memcpy(buffer, p.frame->data() + p.pos, *got);
    p.pos += *got;
    return 0;
}

int32_t WritePiece(void *context, const uint8_t *data, size_t len) {
    auto &p = *static_cast<Pieces *>(context);
    p.out.insert(p.out.end(), data, data + len);
    return 0;
}

// `threads` 0: one thread, each block decoded on a thread of its own while
// the calling thread reads and verifies the next (overlapIo).
Read Threaded(const Vec &frame, unsigned threads, size_t inPiece) {
    Pieces pieces{&frame, 0, inPiece, {}};
    KovraThreadsIo io{};
    io.context = &pieces;
    io.read = ReadPiece;
    io.write = WritePiece;
    KovraThreadsDecodeParams params = KovraThreadsDefaultDecodeParams();
    params.threads = threads == 0 ? 1 : threads;
    params.overlapIo = threads == 0;
    Read result;
    result.status = KovraThreadsDecode(&params, &io, nullptr, &result.where);
    result.bytes = std::move(pieces.out);
    return result;
}

// Both name the same place. The incremental reader knows of a cut only when
// told that the input is over. The two judge a cut part that also breaks the
// content size in opposite orders (as the file layer's reader always has):
// the incremental reader gathers a block whole before it checks its size
// against the content size, where the threaded decoder checks the size
// first; at a cut end, the incremental reader checks the content size
// first, the threaded decoder reads the end whole first. Such a frame is
// truncated for one and of the wrong size for the other, at the same place.
void SameFailure(const Read &streamed, const Read &threaded) {
    const auto either = [&](int32_t a, int32_t b) {
        return (streamed.status == a && threaded.status == b) || (streamed.status == b && threaded.status == a);
    };
    const bool cutAndOversized = either(StatusFrameTruncated, StatusFrameContentSize);
    if (streamed.status != threaded.status && !cutAndOversized)
        std::fprintf(stderr, "incremental: 0x%x, threaded: 0x%x\n", unsigned(streamed.status),
                     unsigned(threaded.status));
    Require(streamed.status == threaded.status || cutAndOversized, "the threaded decoder gives the same verdict");
    if (streamed.status == StatusOk) {
        Require(threaded.bytes == streamed.bytes, "the threaded decoder gives the same content");
        return;
    }
    const KovraFrameLocation &a = streamed.where, &b = threaded.where;
    Require(a.part == b.part && a.frame == b.frame && a.block == b.block, "both name the same part");
    Require(a.inputOffset == b.inputOffset && a.contentOffset == b.contentOffset, "both name the same offsets");
    Require(threaded.bytes.size() == b.contentOffset, "the content before the failure is handed over");
    Require(std::equal(threaded.bytes.begin(), threaded.bytes.end(), streamed.bytes.begin(), streamed.bytes.end()) ||
                std::equal(streamed.bytes.begin(), streamed.bytes.end(), threaded.bytes.begin()),
            "both hand over the same content");
}

// The input before the failing part, as the one-shot decoder sees it: whole
// frames that decode to the content before the failure when the part is the
// header of a frame after the first, else a frame cut short.
void PlaceAgreesWithOneShot(const Vec &frame, const Read &streamed, const Read &threaded) {
    const KovraFrameLocation &where = streamed.where;
    if (streamed.status == StatusOk) return;
    Require(where.inputOffset <= frame.size(), "the failure lies within the input");
    const Vec before(frame.begin(), frame.begin() + ptrdiff_t(where.inputOffset));
    const Read prefix = OneShot(before, where.contentOffset);
    if (where.part == KovraFramePartHeader && where.frame > 1) {
        Require(prefix.status == StatusOk, "the frames before a failing header decode");
        Require(prefix.bytes.size() == where.contentOffset, "the content offset is what they decode to");
        Require(std::equal(prefix.bytes.begin(), prefix.bytes.end(), threaded.bytes.begin(), threaded.bytes.end()),
                "and that is the content handed over before the failure");
    } else {
        Require(prefix.status == StatusFrameTruncated, "the input before a failing part is a cut frame");
    }
}

// Writes the content again with the first frame's parameters, one-shot and
// in pieces, and checks that both give the same frame, which reads back.
void WriteAgain(const Vec &content, const KovraFrameParams &params, size_t inPiece, size_t outPiece) {
    KovraFrameParams p = params;
    p.contentSize = content.size();
    Vec frame(KovraFrameCompressBound(content.size(), &p));
    size_t len = frame.size();
    Require(KovraFrameCompress(frame.data(), &len, content.data(), content.size(), &p) == StatusOk,
            "the one-shot writer writes within its bound");
    frame.resize(len);

    int32_t status = StatusOk;
    std::unique_ptr<KovraFrameWriter, decltype(&KovraFrameWriterFree)> w(KovraFrameWriterCreate(&p, &status),
                                                                         KovraFrameWriterFree);
    Require(w != nullptr, "a writer is created");
    Vec streamed;
    size_t pos = 0;
    const Bytes out(new uint8_t[outPiece]);
    while (pos < content.size()) {
        size_t in = std::min(inPiece, content.size() - pos), room = outPiece;
        Require(KovraFrameWrite(w.get(), out.get(), &room, content.data() + pos, &in) == StatusOk, "write");
        streamed.insert(streamed.end(), out.get(), out.get() + room);
        pos += in;
    }
    do {
        size_t room = outPiece;
        Require(KovraFrameWriterEnd(w.get(), out.get(), &room) == StatusOk, "end");
        streamed.insert(streamed.end(), out.get(), out.get() + room);
    } while (KovraFrameWriterPending(w.get()) != 0);
    Require(streamed == frame, "the incremental writer writes what the one-shot writer does");
    const Read back = OneShot(frame, content.size());
    Require(back.status == StatusOk && back.bytes == content, "a frame written again reads back");
}

// The seeker over the same bytes, read through a callback on an exact copy.
struct SeekInput {
    Bytes bytes;
    size_t size;
};

int32_t ReadAt(void *context, uint64_t offset, uint8_t *buffer, size_t len, size_t *got) {
    const auto &s = *static_cast<const SeekInput *>(context);
    Require(offset <= s.size && len <= s.size - offset, "the seeker reads within the input");
    std::memcpy(buffer, s.bytes.get() + offset, len);
    *got = len;
    return 0;
}

bool IsFrameStatus(int32_t s);

// A frame that the one-shot reader takes is mapped and read back whole and
// in a range by the seeker; any other input may be refused, with a frame code.
void Seek(FuzzedDataProvider &in, const Vec &frame, const Read &whole) {
    SeekInput input{ExactCopy(frame.data(), frame.size()), frame.size()};
    const KovraFrameSource source{&input, ReadAt, frame.size()};
    int32_t status = StatusOk;
    std::unique_ptr<KovraFrameSeeker, decltype(&KovraFrameSeekerFree)> seeker(
        KovraFrameSeekerCreate(&source, &status, nullptr), KovraFrameSeekerFree);
    Require(IsFrameStatus(status), "the seeker returns a frame code");
    if (whole.status == StatusOk)
        Require(seeker != nullptr || (frame.empty() && status == StatusFrameTruncated), "the seeker maps a good frame");
    if (!seeker) {
        Count("seeker: refused");
        return;
    }
    KovraFrameSeekerInfo info{};
    KovraFrameSeekerGetInfo(seeker.get(), &info);
    Count(info.fromIndex ? "seeker: from the index" : "seeker: walked");
    const size_t size = size_t(std::min<uint64_t>(info.contentSize, 3 * 4 * kLargestFill));
    const size_t from = in.ConsumeIntegralInRange<size_t>(0, size);
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, size - from + 1);
    const Bytes out(new uint8_t[n + 1]);
    size_t len = n;
    status = KovraFrameSeekerRead(seeker.get(), from, out.get(), &len, nullptr);
    Require(IsFrameStatus(status), "a seeker's read returns a frame code");
    if (whole.status != StatusOk) return;
    Require(info.contentSize == whole.bytes.size(), "the seeker's content is the frame's");
    Require(status == StatusOk && len == std::min(n, whole.bytes.size() - from), "a good frame reads at any offset");
    Require(std::equal(out.get(), out.get() + len, whole.bytes.begin() + ptrdiff_t(from)),
            "the seeker gives the frame's content");
}

bool IsFrameStatus(int32_t s) {
    return s == StatusOk || s == StatusInvalidArgument || (s >= StatusFrameNoMagic && s <= StatusFrameContentLimit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(PrintCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Tiny pieces now and then: they reach every gathering path, but cost a
    // call per byte or two.
    const auto piece = [&in] {
        return in.ConsumeIntegralInRange<int>(0, 3) == 3 ? in.ConsumeIntegralInRange<size_t>(1, 16)
                                                         : in.ConsumeIntegralInRange<size_t>(1, 1 << 18);
    };
    const size_t inPiece = piece();
    const size_t outPiece = piece();
    const Recipe recipe = Build(in);

    // Ample room: 4 blocks of the largest size the recipes fill, per frame.
    constexpr size_t kRoom = size_t(3) * 4 * kLargestFill;
    const Read whole = OneShot(recipe.bytes, kRoom);
    Require(IsFrameStatus(whole.status), "the one-shot reader returns a frame code");
    Count(std::string("outcome: ") + KovraFrameStatusText(whole.status));

    const Read streamed = Streamed(recipe.bytes, inPiece, outPiece);
    Require(IsFrameStatus(streamed.status), "the incremental reader returns a frame code");
    if (whole.status != StatusFrameOutputTooSmall) {
        if (streamed.status != whole.status)
            std::fprintf(stderr, "one-shot: 0x%x, incremental: 0x%x\n", unsigned(whole.status),
                         unsigned(streamed.status));
        Require(streamed.status == whole.status, "both readers give the same verdict");
        if (whole.status == StatusOk) Require(streamed.bytes == whole.bytes, "both readers give the same content");
    }
    if (whole.status != StatusFrameOutputTooSmall) {
        const Read threaded = Threaded(recipe.bytes, in.ConsumeIntegralInRange<unsigned>(0, 3), inPiece);
        SameFailure(streamed, threaded);
        PlaceAgreesWithOneShot(recipe.bytes, streamed, threaded);
        Seek(in, recipe.bytes, whole);
    }
    if (whole.status != StatusOk) return 0;

    // The exact size is enough; one byte less is not.
    Require(OneShot(recipe.bytes, whole.bytes.size()).status == StatusOk, "the exact capacity suffices");
    if (!whole.bytes.empty())
        Require(OneShot(recipe.bytes, whole.bytes.size() - 1).status == StatusFrameOutputTooSmall,
                "one byte less is too small");

    KovraFrameParams params;
    size_t headerLen = 0;
    Require(KovraFrameReadHeader(&params, &headerLen, recipe.bytes.data(), recipe.bytes.size()) == StatusOk,
            "a frame that reads has a header");
    // Encoding is the slow part of a run: large contents are written again
    // only now and then.
    if (whole.bytes.size() <= kLargestFill || in.ConsumeIntegralInRange<int>(0, 7) == 7) {
        Count("written again");
        WriteAgain(whole.bytes, params, inPiece, outPiece);
    }
    return 0;
}
