/*
 * Checks measure() with codecs whose behaviour is known in advance, so its counting, ordering and
 * verification can be tested without real compression. FakeCodec copies its input and can be told
 * to damage its output, drift in size or log its calls. fewCalls makes the time budget negligible,
 * so the number of calls is set by minRuns alone and faults can be aimed at a given call.
 */
#include "measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace kovra::bench {
namespace {

// A codec that copies, with a hook to break its output in a chosen way.
class FakeCodec final : public Codec {
public:
    using Fault = std::function<size_t(std::span<uint8_t> dst, size_t length, int call)>;

    // The log is borrowed, not owned: it must outlive the codec, and several codecs may share one
    // to record their common order.
    FakeCodec(std::string name, std::vector<std::string> *log = nullptr, Fault decompressFault = {},
              bool growsEachRun = false)
        : Codec(std::move(name), 0),
          log_(log),
          fault_(std::move(decompressFault)),
          growsEachRun_(growsEachRun)
    {
    }
    // The 64 spare bytes keep the size claimed by a growing codec within the bound for its first
    // 65 calls.
    size_t compressBound(size_t n) const override { return n + 64; }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        if (log_)
            log_->push_back(name());
        std::memcpy(dst.data(), src.data(), src.size());
        // A growing codec claims 0, 1, 2 and so on extra bytes but writes only the copy.
        return src.size() + (growsEachRun_ ? compressCalls_++ : 0);
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // Clamped to dst, so the extra bytes a growing codec claims are never written and its
        // decompressed data stays right; the changing size is then its only fault.
        size_t length = std::min(src.size(), dst.size());
        // A fault replaces the copy entirely and must fill dst itself. Its call number counts from
        // 0.
        if (fault_)
            return fault_(dst, length, decompressCalls_++);
        std::memcpy(dst.data(), src.data(), length);
        return length;
    }

private:
    std::vector<std::string> *log_;
    Fault fault_;
    bool growsEachRun_;
    size_t compressCalls_ = 0;
    int decompressCalls_ = 0;
};

Input sampleInput()
{
    Input input{"sample", std::vector<uint8_t>(4096)};
    // i / 256 shifts each block of 256 bytes by one, so blocks differ: byte 0 is 0 and byte 256 is
    // 1.
    for (size_t i = 0; i < input.data.size(); ++i)
        input.data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return input;
}

TimingPlan fewCalls(int runs, int rounds)
{
    TimingPlan plan;
    plan.secondsPerDirection = 1e-9;  // every codec makes exactly minRuns calls
    plan.minRuns = runs;
    plan.rounds = rounds;
    return plan;
}

std::vector<std::unique_ptr<Codec>> one(std::unique_ptr<Codec> codec)
{
    // A braced list would copy its elements, which unique_ptr does not allow, so the codec is
    // moved in.
    std::vector<std::unique_ptr<Codec>> codecs;
    codecs.push_back(std::move(codec));
    return codecs;
}

TEST(Measure, ReportsSizesAndRunsOfACorrectCodec)
{
    Input input = sampleInput();
    auto codecs = one(std::make_unique<FakeCodec>("copy"));
    auto results = measure(codecs, input, fewCalls(4, 2));
    ASSERT_EQ(results.size(), 1u);
    const Measurement &m = results[0];
    EXPECT_EQ(m.input, "sample");
    EXPECT_EQ(m.bytes, input.data.size());
    EXPECT_EQ(m.compressedBytes, input.data.size());
    EXPECT_DOUBLE_EQ(m.ratio(), 1.0);
    // minRuns is the total over all rounds: 4 runs in 2 rounds make 4 calls, not 8.
    EXPECT_EQ(m.compressRuns, 4);
    EXPECT_EQ(m.decompressRuns, 4);
    EXPECT_GT(m.compressSeconds, 0);
    EXPECT_GT(m.decompressSeconds, 0);
}

// Every kind of wrong result must stop the run, on whichever call it happens.
TEST(Measure, RejectsEveryWrongDecompression)
{
    struct Case {
        const char *what;
        FakeCodec::Fault fault;
    };
    const Input input = sampleInput();
    // The faults capture input by reference, so it has to stay alive while they are used.
    const Case cases[] = {
        {"one byte flipped on the third call",
         [&](std::span<uint8_t> dst, size_t length, int call) {
             std::memcpy(dst.data(), input.data.data(), length);
             // Calls count from 0, so 2 is the third of the four; checking just the first or last
             // result would miss it.
             if (call == 2)
                 dst[1000] ^= 0x10;
             return length;
         }},
        {"claims one byte fewer",
         [&](std::span<uint8_t> dst, size_t length, int) {
             std::memcpy(dst.data(), input.data.data(), length);
             return length - 1;
         }},
        {"writes nothing after the first call but claims success",
         [&](std::span<uint8_t> dst, size_t length, int call) {
             // Later calls leave dst as it was. If the first result were still there it would pass
             // as correct, so measure() must not leave it in place between calls.
             if (call == 0)
                 std::memcpy(dst.data(), input.data.data(), length);
             return length;
         }},
        {"leaves the last byte unwritten",
         [&](std::span<uint8_t> dst, size_t length, int) {
             // The missing byte is 4095 * 7 + 15 = 28680, which is 8 modulo 256, so a buffer
             // filled with zeros does not hide the gap.
             std::memcpy(dst.data(), input.data.data(), length - 1);
             return length;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new codec for each case restarts the call number at 0.
        auto codecs = one(std::make_unique<FakeCodec>("broken", nullptr, c.fault));
        EXPECT_THROW(measure(codecs, input, fewCalls(4, 2)), VerificationError);
    }
}

TEST(Measure, RejectsACompressedSizeThatChangesBetweenRuns)
{
    // The claimed sizes are 4096, 4097 and 4098, although each decompression is correct.
    auto codecs = one(std::make_unique<FakeCodec>("drifting", nullptr, FakeCodec::Fault{}, true));
    EXPECT_THROW(measure(codecs, sampleInput(), fewCalls(3, 1)), VerificationError);
}

TEST(Measure, PassesOnTheCodecsOwnError)
{
    class Failing final : public Codec {
    public:
        Failing() : Codec("failing", 0) {}
        size_t compressBound(size_t n) const override { return n; }
        size_t compress(std::span<uint8_t>, std::span<const uint8_t>) override { fail("no room"); }
        size_t decompress(std::span<uint8_t>, std::span<const uint8_t>) override { return 0; }
    };
    auto codecs = one(std::make_unique<Failing>());
    // Caught by hand because the message is checked as well as the type: it must carry the codec's
    // name before its own text.
    try {
        measure(codecs, sampleInput(), fewCalls(3, 1));
        FAIL() << "no exception";
    } catch (const CodecError &e) {
        EXPECT_STREQ(e.what(), "failing: no room");
    }
}

// Round by round, every codec takes its turn before any codec goes again.
TEST(Measure, InterleavesTheCodecs)
{
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Codec>> codecs;
    codecs.push_back(std::make_unique<FakeCodec>("a", &log));
    codecs.push_back(std::make_unique<FakeCodec>("b", &log));
    measure(codecs, sampleInput(), fewCalls(4, 3));
    // Four runs do not divide evenly into three rounds, yet the turns still alternate strictly,
    // with four calls for each codec.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "a", "b"}));
}

TEST(Measure, RefusesAnEmptyInput)
{
    auto codecs = one(std::make_unique<FakeCodec>("copy"));
    EXPECT_THROW(measure(codecs, Input{"empty", {}}, fewCalls(1, 1)), std::invalid_argument);
}

}  // namespace
}  // namespace kovra::bench
