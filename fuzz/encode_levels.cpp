// Data to encode at a fuzzer-chosen level and capacity: the first byte picks
// the level (0 to 9), the next two the capacity, the rest is the data as it
// stands or a recipe that builds it (encode_inputs.h). The output buffer is
// exactly the capacity, so a store past it is reported. A success must read
// back byte-exact with the tests' reference decoder and with KovraDecode,
// one byte past KovraMaxEncodedSize must always succeed, and the workspace's
// old content must not change the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode_inputs.h"
#include "fuzz_support.h"

#include "kovra32.h"
#include "reference_decoder.h"

using namespace kovra::fuzz;

namespace {

uint32_t LargestWorkspace() {
    uint32_t largest = 0;
    for (int level = KovraLevelExact; level <= KovraLevelBest; ++level)
        largest = std::max(largest, KovraEncodeLevelWorkspaceSize(level));
    return largest;
}

Encoded EncodeLevel(const uint8_t *src, uint32_t n, int level, uint32_t capacity, uint8_t stale) {
    // One workspace for every run, large enough for any level (level 0, the
    // exact encoder's fast search, may need more than the highest level);
    // each run finds it full of other bytes.
    static std::vector<uint64_t> workspace(LargestWorkspace() / 8 + 1);
    const uint32_t size = KovraEncodeLevelWorkspaceSize(level);
    std::memset(workspace.data(), stale, size);
    Encoded out{StatusOk, capacity, Bytes(new uint8_t[capacity])};
    out.status = KovraEncodeLevel(out.bytes.get(), &out.length, src, n, level, workspace.data(), size);
    Require(out.status == StatusOk || out.status == StatusOutputFull,
            "a level returns StatusOk or StatusOutputFull");
    if (out.status == StatusOk)
        Require(out.length <= capacity, "the stream fits the capacity");
    else
        Require(out.length == capacity, "a failed encode leaves the length variable");
    return out;
}

void RequireReadsBack(const Encoded &e, const uint8_t *input, uint32_t n) {
    const uint64_t size = n ? n : 1;
    const kovra::test::ReferenceResult ref = kovra::test::referenceDecode(e.bytes.get(), e.length, size);
    Require(ref.status == StatusOk && ref.produced == size, "the reference decoder reads the stream");
    Require(n == 0 ? ref.out[0] == 0 : std::memcmp(ref.out.data(), input, n) == 0,
            "the reference decoder reads back the input");
    const Bytes decoded(new uint8_t[size]);
    uint32_t length = uint32_t(size);
    Require(KovraDecode(decoded.get(), &length, e.bytes.get(), e.length) == StatusOk && length == size,
            "KovraDecode reads the stream");
    Require(n == 0 || std::memcmp(decoded.get(), input, n) == 0, "KovraDecode reads back the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    static KindCounts counts;
    const int level = data[0] % 10;
    const std::vector<uint8_t> built = BuildInput(data + 3, size - 3, counts);
    const uint32_t n = uint32_t(built.size());
    const Bytes input = ExactCopy(built.data(), n);
    const uint32_t bound = KovraMaxEncodedSize(n);
    const uint32_t capacity = ChooseCapacity(ReadSelector(data + 1), bound);

    const Encoded small = EncodeLevel(input.get(), n, level, capacity, 0x00);
    const Encoded again = EncodeLevel(input.get(), n, level, capacity, 0xFF);
    Require(again.status == small.status && (small.status != StatusOk || SameStream(again, small)),
            "the output depends only on level, input and capacity");
    if (small.status == StatusOk) RequireReadsBack(small, input.get(), n);

    const Encoded ample = EncodeLevel(input.get(), n, level, bound + 1, 0x5A);
    Require(ample.status == StatusOk, "one byte past the bound always encodes");
    RequireReadsBack(ample, input.get(), n);
    counts.report("encode_levels");
    return 0;
}
