// The decoder against a plain reference that follows the format one nibble
// and one byte at a time, on streams of random bytes (which hit every token
// kind, every failure and every cut) and on encoder output. The decoder's
// fast paths must give the same result, the same bytes, and leave the same
// bytes untouched.
#include <gtest/gtest.h>

#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kovra::test {
namespace {

struct Reference {
    int32_t status;
    Bytes out;  // bytes produced before the end or the failing token
};

Reference referenceDecode(const Bytes &s, uint64_t capacity) {
    uint64_t pos = 2;  // nibble index
    const uint64_t end = 2 * s.size();
    auto nibble = [&]() { const uint8_t b = s[pos / 2]; return uint32_t((pos++ & 1) ? b >> 4 : b & 15); };
    auto item = [&](unsigned n) { uint32_t v = 0; for (unsigned i = 0; i < n; ++i) v |= nibble() << (4 * i); return v; };
    Reference r{StatusOk, {s[0]}};
    while (end - pos >= 2) {
        uint32_t flags = item(2);
        for (int k = 0; k < 8 && end - pos >= 2 && r.out.size() < capacity; ++k, flags = (flags << 1) & 0xFF) {
            if (!(flags & 0x80)) { r.out.push_back(uint8_t(item(2))); continue; }
            const bool far = r.out.size() > 2176;
            const uint64_t start = pos;
            const uint32_t first = nibble();
            const unsigned width = far ? 2 + (first & 3) : 2 + (first & 1);
            if (end - start < width + 1) return {StatusTruncatedOffset, r.out};
            const uint32_t code = first | (item(width - 1) << 4);
            uint32_t len = nibble() + 3;
            if (len == 18) {
                if (end - pos < 2) return {StatusTruncatedLength, r.out};
                len = item(2) + 18;
                if (len == 273) {
                    if (end - pos < 4) return {StatusTruncatedLongLength, r.out};
                    len = item(4) + 273;
                }
            }
            if (len == 65535 + 273) {
                const uint32_t units = ((code >> (4 * width - 6)) & 63) * 128 + (flags & 0x7F) + 4;
                if (r.out.size() + 8 * units > capacity) return {StatusStoredRunOverflow, r.out};
                if (pos & 1) ++pos;
                if (end - pos < 16 * uint64_t(units)) return {StatusTruncatedLongLength, r.out};
                for (uint32_t i = 0; i < 8 * units; ++i) r.out.push_back(uint8_t(item(2)));
                break;
            }
            static const uint32_t farBase[4] = {1, 65, 1089, 17473};
            const uint32_t offset = far ? (code >> 2) + farBase[first & 3] : (code >> 1) + ((first & 1) ? 129 : 1);
            if (offset > r.out.size()) return {StatusOffsetBeforeStart, r.out};
            if (r.out.size() + len > capacity) return {StatusMatchOverflow, r.out};
            for (uint32_t i = 0; i < len; ++i) r.out.push_back(r.out[r.out.size() - offset]);
        }
        if (r.out.size() >= capacity) break;
    }
    return r;
}

void expectSameAsReference(const Bytes &stream, uint32_t capacity) {
    const Reference ref = referenceDecode(stream, capacity);
    std::vector<uint8_t> buf(size_t(capacity) + 32, 0xA5);
    uint32_t len = capacity;
    const int32_t status = KovraDecode(buf.data(), &len, stream.data(), uint32_t(stream.size()));
    ASSERT_EQ(status, ref.status) << "stream " << toHex(Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 64)));
    ASSERT_EQ(len, status == StatusOk ? ref.out.size() : capacity);
    ASSERT_TRUE(std::equal(ref.out.begin(), ref.out.end(), buf.begin()));
    for (size_t i = ref.out.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;

    uint64_t size = 0;
    const int32_t walk = KovraDecodedSize(stream.data(), uint32_t(stream.size()), &size);
    const Reference unlimited = referenceDecode(stream, ~uint64_t(0));
    ASSERT_EQ(walk, unlimited.status);
    ASSERT_EQ(size, unlimited.out.size());
}

TEST(ReferenceDecoder, RandomStreamsDecodeAlike) {
    uint64_t seed = 5;
    for (int i = 0; i < 20000; ++i) {
        const size_t n = 1 + splitmix(seed) % (i % 10 == 0 ? 3000 : 200);
        Bytes stream = randomBytes(n, seed);
        // Mostly-literal flags and small codes make longer valid stretches.
        if (i % 2) for (size_t j = 1; j < n; j += 9) stream[j] &= uint8_t(splitmix(seed));
        const uint32_t capacity = uint32_t(1 + splitmix(seed) % (8 * n + 100));
        expectSameAsReference(stream, capacity);
        if (HasFatalFailure()) return;
    }
}

TEST(ReferenceDecoder, EncodedStreamsAtEveryKindOfCapacity) {
    uint64_t seed = 9;
    for (int i = 0; i < 60; ++i) {
        const size_t n = 1 + splitmix(seed) % 60000;
        const Bytes input = (i % 3 == 0) ? wordSoup(n, seed) : (i % 3 == 1) ? randomBytes(n, seed) : repeat(uint8_t(i), n);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        for (uint32_t capacity : {uint32_t(n), uint32_t(n - n / 3), uint32_t(1 + splitmix(seed) % n), uint32_t(n + 100)}) {
            expectSameAsReference(e.stream, std::max<uint32_t>(capacity, 1));
            if (HasFatalFailure()) return;
        }
    }
}

// Bytes past those produced are the caller's: the decoder may not even read
// and rewrite them unchanged. Under AddressSanitizer they are made
// unaddressable, so any touch fails the test; elsewhere this is a plain
// round trip with room to spare.
TEST(ReferenceDecoder, LeavesTheBytesAfterTheOutputUntouched) {
    uint64_t seed = 21;
    for (int i = 0; i < 200; ++i) {
        const size_t n = 1 + splitmix(seed) % 5000;
        const Bytes input = (i % 2) ? wordSoup(n, seed) : randomBytes(n, seed);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        std::vector<uint8_t> buf(n + 64);
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(buf.data() + n, 64);
#endif
        uint32_t len = uint32_t(buf.size());
        const int32_t status = KovraDecode(buf.data(), &len, e.stream.data(), uint32_t(e.stream.size()));
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(buf.data() + n, 64);
#endif
        ASSERT_EQ(status, StatusOk);
        ASSERT_EQ(len, n);
        ASSERT_TRUE(std::equal(input.begin(), input.end(), buf.begin()));
    }
}

}  // namespace
}  // namespace kovra::test
