// Arbitrary bytes as a stream. The first two input bytes choose the output
// capacity, the rest is the stream. Checks the decoder's contract and that the
// size walk agrees with it: the walk's size or failure point predicts what a
// decode at any capacity returns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "kovra32.h"

using namespace kovra::fuzz;

namespace {

// The most output one token can produce: a match of 65,807 bytes (a stored
// run holds at most 65,560).
constexpr uint64_t kLongestToken = 65807;
// Larger claimed sizes (a hostile stream can claim gigabytes) get no
// reference decode, to keep each run fast and small.
constexpr uint64_t kReferenceLimit = uint64_t(1) << 20;
// What the output buffer holds before a decode: bytes past those produced
// must still hold it afterwards.
constexpr uint8_t kUntouched = 0xA5;

struct Decoded {
    int32_t status;
    uint32_t length;  // the length variable after the call
    uint32_t capacity;
    Bytes bytes;      // exactly the capacity
};

Decoded DecodeExact(const uint8_t *src, uint32_t srcLen, uint32_t capacity) {
    Decoded out{StatusOk, capacity, capacity, Bytes(new uint8_t[capacity])};
    std::memset(out.bytes.get(), kUntouched, capacity);
    out.status = KovraDecode(out.bytes.get(), &out.length, src, srcLen);
    Require(IsDecoderStatus(out.status), "the decoder returns one of its codes");
    if (out.status == StatusOk)
        Require(out.length <= capacity, "the decoded length is within the capacity");
    else
        Require(out.length == capacity, "a failed decode leaves the length variable");
    return out;
}

void RequireUntouchedFrom(const Decoded &d, uint64_t from) {
    if (from >= d.capacity) return;
    // All equal to their neighbour and the first one untouched: one memcmp
    // instead of an instrumented byte loop.
    const uint8_t *rest = d.bytes.get() + from;
    const size_t n = d.capacity - from;
    Require(rest[0] == kUntouched && std::memcmp(rest, rest + 1, n - 1) == 0,
            "nothing is written past the bytes produced");
}

// Half the selector's range scales with the stream's size (0 to 4 times it);
// the other half lands within 16 bytes of the walk's size, where the output
// checks change their verdict.
uint32_t ChooseCapacity(uint16_t selector, uint32_t srcLen, uint64_t walkSize) {
    const uint32_t v = selector & 0x7FFF;
    if ((selector & 0x8000) && walkSize <= kReferenceLimit) {
        const int64_t c = int64_t(walkSize) + int64_t(v % 33) - 16;
        return c < 0 ? 0 : uint32_t(c);
    }
    return uint32_t(v % (uint64_t(srcLen) * 4 + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint16_t selector = ReadSelector(data);
    const uint32_t srcLen = uint32_t(size - 2);
    const Bytes src = ExactCopy(data + 2, srcLen);

    uint64_t walkSize = 0;
    const int32_t walk = KovraDecodedSize(src.get(), srcLen, &walkSize);
    Require(IsDecoderStatus(walk) && !IsOutputOverflow(walk),
            "the size walk returns a decoder code other than an overflow");

    const uint32_t capacity = ChooseCapacity(selector, srcLen, walkSize);
    if (srcLen == 0) {
        Require(walk == StatusInvalidArgument, "an empty stream is an invalid argument");
        const Decoded d = DecodeExact(src.get(), srcLen, capacity);
        Require(d.status == StatusInvalidArgument, "an empty stream is an invalid argument");
        RequireUntouchedFrom(d, 0);
        return 0;
    }
    Require(walk != StatusInvalidArgument, "a non-empty stream is a valid argument");
    Require(walkSize >= 1, "the first byte is always produced");

    // Reference: on success, a buffer of exactly the walk's size; on failure,
    // one with room for the failing token, so that it fails the same way.
    Decoded reference{};
    const uint64_t referenceCapacity = walk == StatusOk ? walkSize : walkSize + kLongestToken;
    const bool haveReference = referenceCapacity <= kReferenceLimit;
    if (haveReference) {
        reference = DecodeExact(src.get(), srcLen, uint32_t(referenceCapacity));
        Require(reference.status == walk, "the decode fails as the size walk does");
        if (walk == StatusOk)
            Require(reference.length == walkSize, "the decode produces the walk's size");
        RequireUntouchedFrom(reference, walkSize);
    }

    const Decoded d = DecodeExact(src.get(), srcLen, capacity);
    if (capacity == 0) {
        Require(d.status == StatusInvalidArgument, "a zero capacity is an invalid argument");
        return 0;
    }

    // How many bytes the decode produced, when the walk tells it exactly.
    bool producedKnown = false;
    uint64_t produced = 0;
    if (walk == StatusOk && capacity >= walkSize) {
        Require(d.status == StatusOk && d.length == walkSize,
                "room for the whole output gives the walk's size");
    } else if (walk != StatusOk && capacity > walkSize) {
        // The decode reaches the failing token. A stored run whose data runs
        // past the input may also be reported as too long for the capacity.
        Require(d.status == walk ||
                    (walk == StatusTruncatedLongLength && d.status == StatusStoredRunOverflow),
                "the decode fails at the token where the walk failed");
        producedKnown = true;
        produced = walkSize;
    } else {
        // The capacity runs out first: either exactly at a token's end, or a
        // token is refused for passing it.
        Require((d.status == StatusOk && d.length == capacity) || IsOutputOverflow(d.status),
                "a capacity below the output fills up or reports an overflow");
    }
    if (d.status == StatusOk) {
        producedKnown = true;
        produced = d.length;
    }
    if (producedKnown) {
        RequireUntouchedFrom(d, produced);
        if (haveReference)
            Require(std::memcmp(d.bytes.get(), reference.bytes.get(), produced) == 0,
                    "every capacity decodes the same bytes");
    }
    return 0;
}
