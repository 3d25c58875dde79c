// Data to encode, as it stands or built from a recipe (encode_inputs.h). At
// the documented bound plus one byte the encoder must always succeed; at the
// bound itself it may run out of room, but whatever it returns with StatusOk
// must be the same stream. The adaptive search of KovraEncodeFast, and the
// encoder with its index held on wherever it can be, must give the plain
// walk's stream. Every stream
// must decode back to the input, and its size walk must give the input's
// length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode_inputs.h"
#include "fast_paths.h"
#include "fuzz_support.h"
#include "kovra32.h"

using namespace kovra::fuzz;

namespace {

void RequireDecodesTo(const Encoded &stream, const uint8_t *expected, uint32_t expectedLen) {
    const Bytes src = ExactCopy(stream.bytes.get(), stream.length);

    uint64_t walkSize = 0;
    Require(KovraDecodedSize(src.get(), stream.length, &walkSize) == StatusOk, "an encoded stream walks without error");
    Require(walkSize == expectedLen, "the size walk gives the input's length");

    uint32_t length = expectedLen;
    const Bytes out(new uint8_t[expectedLen]);
    Require(KovraDecode(out.get(), &length, src.get(), stream.length) == StatusOk, "an encoded stream decodes");
    Require(length == expectedLen, "the decode gives the input's length");
    Require(std::memcmp(out.get(), expected, expectedLen) == 0, "the decode gives the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static KindCounts counts;
    const std::vector<uint8_t> built = BuildInput(data, size, counts);
    const uint32_t n = uint32_t(built.size());
    const Bytes input = ExactCopy(built.data(), n);
    const uint32_t bound = KovraMaxEncodedSize(n);

    const Encoded atBound = EncodeExact(input.get(), n, bound);
    const Encoded spare = EncodeExact(input.get(), n, bound + 1);
    Require(spare.status == StatusOk, "one byte past the bound always encodes");
    if (atBound.status == StatusOk)
        Require(SameStream(atBound, spare), "a successful encode does not depend on the capacity");

    RequireEverySearchAgrees(input.get(), n, bound + 1, spare, counts);
    counts.report("roundtrip");

    // Empty data has no encoding of its own: its stream decodes to one zero.
    static const uint8_t kZero = 0;
    if (n == 0)
        RequireDecodesTo(spare, &kZero, 1);
    else
        RequireDecodesTo(spare, input.get(), n);
    return 0;
}
