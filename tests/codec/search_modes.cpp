#include "search_modes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "position_hash.h"

namespace kovra::test {

ModeRun encodeInMode(const Bytes &input, uint32_t capacity, SearchMode mode) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    std::memset(workspace.data(), 0x5A, workspace.size() * 8);
    ModeRun run{StatusOk, capacity, {}, {}};
    run.status = encodeWithMode(out.get(), &run.length, input.data(), uint32_t(input.size()),
                                workspace.data(), mode, &run.stats);
    if (run.status == StatusOk) run.stream.assign(out.get(), out.get() + run.length);
    return run;
}

namespace {

ModeRun encodeFast(const Bytes &input, uint32_t capacity) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    ModeRun run{StatusOk, capacity, {}, {}};
    run.status = KovraEncodeFast(out.get(), &run.length, input.data(), uint32_t(input.size()),
                                 workspace.data());
    if (run.status == StatusOk) run.stream.assign(out.get(), out.get() + run.length);
    return run;
}

void expectSame(const Encoded &plain, const ModeRun &run, const std::string &what) {
    EXPECT_EQ(run.status, plain.status) << what;
    EXPECT_EQ(run.length, plain.length) << what;
    EXPECT_TRUE(run.stream == plain.stream) << what;
}

}  // namespace

ModeStats expectEveryModeAgrees(const Bytes &input, uint32_t capacity, const std::string &what) {
    const std::string where = what + ", capacity " + std::to_string(capacity);
    const Encoded plain = encode(input, capacity);
    expectSame(plain, encodeFast(input, capacity), where + ", KovraEncodeFast");
    expectSame(plain, encodeInMode(input, capacity, SearchMode::Plain), where + ", plain walk");
    ModeStats stats;
    const ModeRun adaptive = encodeInMode(input, capacity, SearchMode::Adaptive);
    expectSame(plain, adaptive, where + ", adaptive");
    stats.adaptive = adaptive.stats;
    const ModeRun indexed = encodeInMode(input, capacity, SearchMode::Accelerated);
    expectSame(plain, indexed, where + ", always indexed");
    stats.indexed = indexed.stats;
    return stats;
}

Bytes hashCollidingTriples(size_t n, uint64_t seed) {
    static const std::vector<std::array<uint8_t, 3>> triples = [] {
        std::vector<std::array<uint8_t, 3>> all;
        const uint32_t target = positionHash('a', 'b', 'c');
        for (uint32_t b1 = 0; b1 < 256; ++b1)
            for (uint32_t b2 = 0; b2 < 256; ++b2)
                for (uint32_t b0 = 0; b0 < 256; ++b0)
                    if (positionHash(b0, b1, b2) == target)
                        all.push_back({uint8_t(b0), uint8_t(b1), uint8_t(b2)});
        return all;
    }();
    Bytes out;
    while (out.size() < n) {
        const auto &t = triples[splitmix(seed) % triples.size()];
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(n);
    return out;
}

}  // namespace kovra::test
