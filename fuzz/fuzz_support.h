// Helpers shared by the fuzz targets: a check that stops the run in every
// build type, buffers of exactly the requested size (so that AddressSanitizer
// reports the first byte read or written past them), and the capacity
// selector that targets read from the front of their input and the capacity
// it picks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kovra32.h"

namespace kovra::fuzz {

// assert() would vanish from an optimised build; a fuzz check must not.
inline void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

using Bytes = std::unique_ptr<uint8_t[]>;

// new[] of exactly n bytes: a zero-sized array too is a distinct allocation
// that AddressSanitizer guards.
inline Bytes ExactCopy(const uint8_t *data, size_t n) {
    Bytes copy(new uint8_t[n]);
    if (n != 0) std::memcpy(copy.get(), data, n);
    return copy;
}

inline uint16_t ReadSelector(const uint8_t *data) { return static_cast<uint16_t>(data[0] | (data[1] << 8)); }

// An output capacity for an input whose encoded size is at most `bound`.
// Half the selector's range spreads over every capacity from 0 to one past
// the bound; the other half lies in the 64 capacities just below that, where
// the last group ends and the finish decide.
inline uint32_t ChooseCapacity(uint16_t selector, uint32_t bound) {
    const uint32_t v = selector & 0x7FFF;
    const uint64_t top = uint64_t(bound) + 1;
    if (selector & 0x8000) return uint32_t(top - (v % 64 > top ? top : v % 64));
    return uint32_t(v % (top + 1));
}

struct Encoded {
    int32_t status;
    uint32_t length;  // the length variable after the call
    Bytes bytes;      // exactly the capacity
};

// Encodes into a buffer of exactly `capacity` bytes and checks the contract
// that holds for every call: one of the encoder's two results, and the length
// variable left alone on failure and within the capacity on success.
inline Encoded EncodeExact(const uint8_t *src, uint32_t srcLen, uint32_t capacity) {
    Encoded out{StatusOk, capacity, Bytes(new uint8_t[capacity])};
    out.status = KovraEncode(out.bytes.get(), &out.length, src, srcLen);
    Require(out.status == StatusOk || out.status == StatusOutputFull,
            "the encoder returns StatusOk or StatusOutputFull");
    if (out.status == StatusOk)
        Require(out.length <= capacity, "the stream fits the capacity");
    else
        Require(out.length == capacity, "a failed encode leaves the length variable");
    return out;
}

inline bool SameStream(const Encoded &a, const Encoded &b) {
    return a.length == b.length && std::memcmp(a.bytes.get(), b.bytes.get(), a.length) == 0;
}

}  // namespace kovra::fuzz
