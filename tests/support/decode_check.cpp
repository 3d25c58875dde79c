/*
 * Each check hands the same stream to the codec and to referenceDecode, and adds every difference
 * to a text that becomes `failure`, so one run can report several. checkSizeWalk and checkDecode
 * give the codec a heap copy of the input, while checkDecodeInPlace lays input and output in one
 * buffer. Output memory is filled with a marker before the call. checkDecode runs the reference
 * first, because its byte count decides which part of the output is off limits during the codec's
 * call.
 */
#include "decode_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "kovra32.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOVRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own #if because a preprocessor without __has_feature could not
// parse it in the condition above.
#define KOVRA_TEST_ASAN 1
#endif
#endif
#ifdef KOVRA_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kovra::test {
namespace {

constexpr uint8_t kUntouched = 0xA5;

// Bytes the call must neither read nor write: poisoned under AddressSanitizer
// for the call's duration, and filled with a marker in every build.
class Forbidden {
public:
    Forbidden(uint8_t *p, size_t n) : p_(p), n_(n) {
#ifdef KOVRA_TEST_ASAN
        ASAN_POISON_MEMORY_REGION(p_, n_);
#endif
    }
    // The poison must be lifted before the caller's own comparisons read these bytes.
    ~Forbidden() {
#ifdef KOVRA_TEST_ASAN
        ASAN_UNPOISON_MEMORY_REGION(p_, n_);
#endif
    }
    // A copy's destructor would lift the poison while the first object still needs it.
    Forbidden(const Forbidden &) = delete;
    Forbidden &operator=(const Forbidden &) = delete;

private:
    uint8_t *p_;
    size_t n_;
};

// A vector may own spare capacity past its size, which would hide a small overread; this block
// ends at the last byte. An empty stream still gets a non-null pointer, and memcpy is skipped
// since data() may then be null.
std::unique_ptr<uint8_t[]> exactCopy(const Bytes &b) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size()]);
    if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
    return copy;
}

}  // namespace

WalkCheck checkSizeWalk(const Bytes &stream, TokenStats *stats) {
    const auto src = exactCopy(stream);
    WalkCheck w;
    w.status = KovraDecodedSize(src.get(), uint32_t(stream.size()), &w.size);
    // Counting without keeping bytes lets a short stream that claims gigabytes be checked without
    // that memory.
    const ReferenceResult ref = referenceDecode(src.get(), stream.size(), ~uint64_t(0), false, stats);
    std::ostringstream why;
    if (w.status != ref.status) why << "size walk returned " << w.status << ", reference " << ref.status << "; ";
    // On StatusInvalidArgument nothing was walked and the size is not set.
    if (ref.status != StatusInvalidArgument && w.size != ref.produced)
        why << "size walk gave " << w.size << " bytes, reference " << ref.produced << "; ";
    w.failure = why.str();
    return w;
}

DecodeCheck checkDecode(const Bytes &stream, uint32_t capacity, const DecodeCall &decode) {
    const auto src = exactCopy(stream);
    const ReferenceResult ref = referenceDecode(src.get(), stream.size(), capacity);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity]);
    std::memset(dst.get(), kUntouched, capacity);
    uint32_t len = capacity;
    int32_t status;
    {
        // Clamped so the subtraction below cannot wrap. With capacity 10 and 4 bytes produced,
        // bytes 4 to 9 are poisoned until the block closes.
        const uint64_t produced = std::min<uint64_t>(ref.produced, capacity);
        Forbidden after(dst.get() + produced, capacity - produced);
        status = decode(dst.get(), &len, src.get(), uint32_t(stream.size()));
    }
    std::ostringstream why;
    if (status != ref.status) why << "returned " << status << ", reference " << ref.status << "; ";
    // Only success may change the length variable; after any other result it must still hold the
    // capacity.
    const uint64_t expectedLen = ref.status == StatusOk ? ref.produced : capacity;
    if (len != expectedLen) why << "length variable " << len << ", expected " << expectedLen << "; ";
    // Whole-range comparisons first: the fuzz targets run this instrumented.
    const size_t produced = std::min<size_t>(ref.out.size(), capacity);
    // The loop runs only after a mismatch, to name the first differing byte.
    if (produced > 0 && std::memcmp(dst.get(), ref.out.data(), produced) != 0)
        for (size_t i = 0; i < produced; ++i)
            if (dst[i] != ref.out[i]) {
                why << "byte " << i << " is " << int(dst[i]) << ", reference " << int(ref.out[i]) << "; ";
                break;
            }
    const uint8_t *after = dst.get() + produced;
    const size_t afterLen = capacity - produced;
    // If the first byte is the marker and every byte equals its successor, all are markers. A tail
    // of one byte compares zero pairs, so the first test alone decides.
    if (afterLen > 0 && (after[0] != kUntouched || std::memcmp(after, after + 1, afterLen - 1) != 0))
        for (size_t i = 0; i < afterLen; ++i)
            if (after[i] != kUntouched) {
                why << "byte " << produced + i << " after the " << produced << " produced was written; ";
                break;
            }
    return {why.str(), ref.status};
}

InPlaceCheck checkDecodeInPlace(const Bytes &stream, int64_t gap, uint32_t capacity) {
    const int64_t srcLen = int64_t(stream.size());
    // One of the two positions is always 0: gap 3 puts the output at 0 and the stream at 3, gap -3
    // the reverse. With capacity 10 and 5 stream bytes, gap 3 needs max(10, 8) = 10 bytes and gap
    // 8 needs 13.
    const int64_t dstAt = gap < 0 ? -gap : 0, srcAt = gap < 0 ? 0 : gap;
    const size_t size = size_t(std::max(dstAt + int64_t(capacity), srcAt + srcLen));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::memset(buffer.get(), kUntouched, size);
    if (srcLen > 0) std::memcpy(buffer.get() + srcAt, stream.data(), stream.size());
    const Bytes before(buffer.get(), buffer.get() + size);
    uint32_t len = capacity;
    const int32_t status = KovraDecode(buffer.get() + dstAt, &len, buffer.get() + srcAt, uint32_t(srcLen));

    InPlaceCheck c;
    std::ostringstream why;
    // An empty stream or zero capacity earns this status from the reference too, so those cases go
    // on to the ordinary comparison.
    if (status == StatusInvalidArgument && !stream.empty() && capacity > 0) {
        c.refused = true;
        if (len != capacity) why << "a refusal changed the length variable to " << len << "; ";
        if (std::memcmp(buffer.get(), before.data(), size) != 0) why << "a refusal wrote into the buffer; ";
        c.failure = why.str();
        return c;
    }
    // Reads the caller's stream, since decoding may have overwritten the copy in the buffer.
    const ReferenceResult ref = referenceDecode(stream, capacity);
    if (status != ref.status) why << "in place returned " << status << ", reference " << ref.status << "; ";
    const uint64_t expectedLen = ref.status == StatusOk ? ref.produced : capacity;
    if (len != expectedLen) why << "length variable " << len << ", expected " << expectedLen << "; ";
    const size_t produced = std::min<size_t>(ref.out.size(), capacity);
    if (produced > 0 && std::memcmp(buffer.get() + dstAt, ref.out.data(), produced) != 0)
        why << "decoding in place gave other bytes than the reference; ";
    c.failure = why.str();
    return c;
}

}  // namespace kovra::test
