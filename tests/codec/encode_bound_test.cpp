// KovraEncodeBound is enough by itself: every encoder of the header, at every
// level, succeeds on random and adversarial inputs into a buffer of exactly
// that many bytes, and the stream reads back. KovraMaxEncodedSize alone is
// not, which is why the bound exists.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "generators.h"
#include "support.h"

namespace kovra::test {
namespace {

// Empty input still comes with a pointer: a null one is refused.
const uint8_t *bytesOf(const Bytes &in) {
    static const uint8_t kNoBytes[1] = {};
    return in.empty() ? kNoBytes : in.data();
}

struct Encoder {
    std::string name;
    std::function<int32_t(uint8_t *, uint32_t *, const Bytes &)> run;
};

// Workspaces are made once per encoder and reused: their old content must not
// matter (the levels' contract), and allocating 4.5 MiB per input would make
// the random sweep slow.
std::vector<Encoder> everyEncoder() {
    std::vector<Encoder> encoders;
    encoders.push_back({"KovraEncode", [](uint8_t *dst, uint32_t *len, const Bytes &in) {
                            return KovraEncode(dst, len, bytesOf(in), uint32_t(in.size()));
                        }});
    auto plain = std::make_shared<std::vector<uint32_t>>(KovraEncodeWorkspaceSize() / 4);
    encoders.push_back({"KovraEncodeWithWorkspace", [plain](uint8_t *dst, uint32_t *len, const Bytes &in) {
                            return KovraEncodeWithWorkspace(dst, len, bytesOf(in), uint32_t(in.size()), plain->data());
                        }});
    auto fast = std::make_shared<std::vector<uint64_t>>(KovraEncodeFastWorkspaceSize() / 8 + 1);
    encoders.push_back({"KovraEncodeFastSized", [fast](uint8_t *dst, uint32_t *len, const Bytes &in) {
                            return KovraEncodeFastSized(dst, len, bytesOf(in), uint32_t(in.size()), fast->data(),
                                                        uint32_t(fast->size() * 8));
                        }});
    for (int32_t level = KovraLevelExact; level <= KovraLevelBest; ++level) {
        const uint32_t size = KovraEncodeLevelWorkspaceSize(level);
        auto ws = std::make_shared<std::vector<uint64_t>>(size / 8 + 1);
        encoders.push_back({"level " + std::to_string(level), [ws, level, size](uint8_t *dst, uint32_t *len,
                                                                                const Bytes &in) {
                                return KovraEncodeLevel(dst, len, bytesOf(in), uint32_t(in.size()), level, ws->data(),
                                                        size);
                            }});
    }
    return encoders;
}

// Encodes into a buffer of exactly KovraEncodeBound(n) bytes (so a sanitizer
// sees any store past it), expects success and, for data, the input back.
void expectFitsTheBound(const Encoder &encoder, const Bytes &input, const std::string &what) {
    const uint32_t bound = KovraEncodeBound(uint32_t(input.size()));
    const std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
    uint32_t length = bound;
    ASSERT_EQ(encoder.run(out.get(), &length, input), StatusOk) << encoder.name << ", " << what;
    ASSERT_LE(length, bound);
    if (!input.empty()) {
        ASSERT_TRUE(decodeExact(Bytes(out.get(), out.get() + length)) == input) << encoder.name << ", " << what;
    }
}

TEST(EncodeBound, IsOneByteOverTheOldBoundForEveryInputTheEncodersTake) {
    for (const uint32_t n : {0u, 1u, 8u, 9u, 2176u, 65536u, uint32_t(KovraMaxInput)})
        EXPECT_EQ(KovraEncodeBound(n), KovraMaxEncodedSize(n) + 1) << n;
    // Above the largest input the bound would wrap; 0 says no capacity does.
    EXPECT_EQ(KovraEncodeBound(uint32_t(KovraMaxInput) + 1), 0u);
    EXPECT_EQ(KovraEncodeBound(UINT32_MAX), 0u);
}

// The old bound fails where the new one is needed: nine distinct letters reach
// the output limit at KovraMaxEncodedSize(9) = 44 (and do so at every level,
// since every level writes them as literals through the same writer).
TEST(EncodeBound, TheOldBoundFailsOnLiteralsOnly) {
    const Bytes letters = text("ABCDEFGHI");
    for (const Encoder &encoder : everyEncoder()) {
        uint8_t out[64];
        uint32_t length = KovraMaxEncodedSize(9);
        EXPECT_EQ(encoder.run(out, &length, letters), StatusOutputFull) << encoder.name;
        expectFitsTheBound(encoder, letters, "nine distinct letters");
    }
}

TEST(EncodeBound, SufficesForRandomInputsOfEverySize) {
    const std::vector<Encoder> encoders = everyEncoder();
    uint64_t seed = 27;
    for (int i = 0; i < 5000; ++i) {
        // Short random inputs hold almost no repeat: literals only, the case
        // that needs the bound's last byte, at every length modulo 8.
        const size_t n = 1 + splitmix(seed) % 3000;
        const Bytes input = randomBytes(n, splitmix(seed));
        for (const Encoder &encoder : encoders) {
            expectFitsTheBound(encoder, input, "random input of " + std::to_string(n) + " bytes");
            if (HasFatalFailure()) return;
        }
    }
}

TEST(EncodeBound, SufficesForAdversarialInputs) {
    struct Case {
        const char *name;
        Bytes input;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"no triple twice, 70,000 bytes (one long stored run)", deBruijn3(70000)},
        {"unique triples of 8k + 1 bytes", uniqueTriples(8 * 4000 + 1, 3)},
        {"incompressible, 300,000 bytes", randomBytes(300000, 4)},
        {"text-like", wordSoup(100000, 5)},
        {"colliding triples", bench::hashCollidingTriples(200000, 6)},
        {"colliding triples, runs and noise", bench::collidingTriplesRunsAndNoise(300000, 7)},
        {"shared-prefix records", bench::sharedPrefixRecords(200000, 13, 8)},
        {"long runs", bench::longRuns(200000, 9)},
        {"a run of 65,808 bytes", repeat('x', 65808)},
    };
    const std::vector<Encoder> encoders = everyEncoder();
    for (const Case &c : cases) {
        for (const Encoder &encoder : encoders) {
            expectFitsTheBound(encoder, c.input, c.name);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace kovra::test
