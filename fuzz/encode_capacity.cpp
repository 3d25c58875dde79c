// Data to encode at a small capacity: the first two input bytes choose the
// capacity, the rest is the data as it stands or a recipe that builds it
// (encode_inputs.h). The buffer is exactly the capacity, so any store at or
// past it is reported. A success must give the same stream as an encode with
// ample room, and the caller-workspace entry point, the adaptive search of
// KovraEncodeFast and the encoder with its index held on must agree with
// KovraEncode at every capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode_inputs.h"
#include "fast_paths.h"
#include "fuzz_support.h"
#include "kovra32.h"

using namespace kovra::fuzz;

namespace {

Encoded EncodeWithWorkspaceExact(const uint8_t *src, uint32_t srcLen, uint32_t capacity) {
    // Stale bytes in the workspace must not change the result.
    const Bytes workspace(new uint8_t[KovraEncodeWorkspaceSize()]);
    std::memset(workspace.get(), 0x5A, KovraEncodeWorkspaceSize());
    Encoded out{StatusOk, capacity, Bytes(new uint8_t[capacity])};
    out.status = KovraEncodeWithWorkspace(out.bytes.get(), &out.length, src, srcLen, workspace.get());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static KindCounts counts;
    const std::vector<uint8_t> built = BuildInput(data + 2, size - 2, counts);
    const uint32_t n = uint32_t(built.size());
    const Bytes input = ExactCopy(built.data(), n);
    const uint32_t bound = KovraMaxEncodedSize(n);
    const uint32_t capacity = ChooseCapacity(ReadSelector(data), bound);

    const Encoded small = EncodeExact(input.get(), n, capacity);

    const Encoded withWorkspace = EncodeWithWorkspaceExact(input.get(), n, capacity);
    Require(withWorkspace.status == small.status && withWorkspace.length == small.length,
            "the workspace entry point returns what KovraEncode returns");
    if (small.status == StatusOk)
        Require(SameStream(withWorkspace, small), "the workspace entry point writes the same stream");

    RequireEverySearchAgrees(input.get(), n, capacity, small, counts);
    counts.report("encode_capacity");

    if (small.status == StatusOk) {
        const Encoded ample = EncodeExact(input.get(), n, bound + 1);
        Require(ample.status == StatusOk, "one byte past the bound always encodes");
        Require(SameStream(small, ample), "a successful encode does not depend on the capacity");
    }
    return 0;
}
