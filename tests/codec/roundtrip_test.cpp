// Encoding then decoding gives back the input: real files and generated data
// of many sizes and kinds.
#include <gtest/gtest.h>

#include <cstdio>

#include "support.h"

namespace kovra::test {
namespace {

// Encodes one input, decodes the stream and compares the result with the input, naming the input
// in failures. A failed ASSERT returns from this helper only, so the calling loops go on to their
// next input.
void expectRoundTrip(const Bytes &input, const std::string &what) {
    SCOPED_TRACE(what);
    const Encoded e = encode(input);
    ASSERT_EQ(e.status, StatusOk);
    ASSERT_EQ(decodeExact(e.stream), input);
}

TEST(RoundTrip, CorpusFiles) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
    Bytes all;
    for (const auto &f : files) {
        const Bytes input = readFile(f);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk) << f;
        ASSERT_EQ(decodeExact(e.stream), input) << f;
        std::printf("%-16s %9zu -> %9zu\n", f.filename().c_str(), input.size(), e.stream.size());
        all.insert(all.end(), input.begin(), input.end());
    }
    // Joined together, later files can match text in earlier ones, which the separate runs cannot
    // show.
    expectRoundTrip(all, "all files concatenated");
}

TEST(RoundTrip, GeneratedInputs) {
    uint64_t seed = 1;
    // Runs of these sizes cross the length code's limits: 19 bytes are a literal and a match of
    // 18, the first to need the second field, and 274 bytes reach the third.
    for (size_t n = 1; n <= 300; ++n) {
        expectRoundTrip(randomBytes(n, seed++), "random " + std::to_string(n));
        expectRoundTrip(wordSoup(n, seed++), "words " + std::to_string(n));
        expectRoundTrip(repeat(uint8_t(n), n), "run " + std::to_string(n));
    }
    // Mixtures crossing the regime switch, the stall limits and the window.
    for (size_t n : {2177u, 9000u, 70000u, 140000u, 300000u}) {
        Bytes mixed;
        while (mixed.size() < n) {
            // Each part has at least one byte, so the loop ends. Runs can exceed the longest match
            // of 65,807 and then need more than one.
            const Bytes part = (splitmix(seed) % 3 == 0) ? randomBytes(1 + splitmix(seed) % 9000, seed)
                               : (splitmix(seed) % 2)    ? wordSoup(1 + splitmix(seed) % 20000, seed)
                                                         : repeat(uint8_t(seed), 1 + splitmix(seed) % 70000);
            mixed.insert(mixed.end(), part.begin(), part.end());
        }
        mixed.resize(n);
        expectRoundTrip(mixed, "mixture " + std::to_string(n));
    }
}

}  // namespace
}  // namespace kovra::test
