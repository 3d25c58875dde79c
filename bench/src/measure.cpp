/*
 * Runs a set of codecs over one input and reduces each codec's calls to a single Measurement. Each
 * codec gets a Trial that owns its buffers, its run counts and its best time in each direction.
 * The order is fixed: firstRun sets the reference stream and the first timings, plannedRuns turns
 * those timings into call counts, and the rounds then spend those counts through compressOnce and
 * decompressOnce. A wrong result throws out of measure, so no partial results are returned.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kovra::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Never zero, so that a speed is always finite even for a call shorter than
// the clock's resolution.
double secondsSince(Clock::time_point start)
{
    return std::max(std::chrono::duration<double>(Clock::now() - start).count(), 1e-9);
}

// The state of one codec on the input being measured.
class Trial {
public:
    Trial(Codec &codec, const Input &input)
        : codec_(codec),
          input_(input),
          stream_(codec.compressBound(input.data.size())),
          scratch_(stream_.size()),
          decoded_(input.data.size())
    {
    }

    // The first compression keeps its stream for every later decompression.
    void firstRun()
    {
        auto start = Clock::now();
        streamSize_ = codec_.compress(stream_, input_.data);
        noteCompress(secondsSince(start));
        // Cuts the buffer from the worst-case bound to the bytes written, so that decompressors
        // are handed the stream alone. scratch_ keeps the full bound for the later compressions.
        stream_.resize(streamSize_);
        codec_.checkDecodedSize(stream_, input_.data.size());
        // Gives bestDecompress_ a real value, which measure needs before it can plan the remaining
        // decompressions.
        decompressOnce();
    }

    // Writes to scratch_, so the stream that decompressOnce reads stays the one from firstRun.
    // Needs firstRun to have set streamSize_.
    void compressOnce()
    {
        auto start = Clock::now();
        size_t size = codec_.compress(scratch_, input_.data);
        noteCompress(secondsSince(start));
        if (size != streamSize_)
            fail("compressed to " + std::to_string(size) + " bytes after " + std::to_string(streamSize_) +
                 " bytes before");
    }

    void decompressOnce()
    {
        // Filling the buffer before the clock starts, and verifying after it has been read, keeps
        // both out of the measured time.
        poisonOutput();
        auto start = Clock::now();
        size_t size = codec_.decompress(decoded_, stream_);
        noteDecompress(secondsSince(start));
        verify(size);
    }

    // Calls each direction makes in all, the first run included.
    int plannedRuns(double bestSeconds, const TimingPlan &plan) const
    {
        // With 0.15 s per direction, a best call of 0.02 s gives 7.5 and so 7 runs, one of 0.1 s
        // gives 1.5 and is raised to a minRuns of 3, and one of a microsecond is cut to maxRuns.
        // Clamping comes before the cast, so a huge quotient cannot overflow the int.
        double fitting = plan.secondsPerDirection / bestSeconds;
        // std::clamp needs its low bound not to exceed its high one; when the plan has them
        // crossed, minRuns wins.
        int most = std::max(plan.minRuns, plan.maxRuns);
        return static_cast<int>(std::clamp(fitting, double(plan.minRuns), double(most)));
    }

    Measurement result() const
    {
        Measurement m;
        m.codec = codec_.name();
        m.level = codec_.level();
        m.label = codec_.label();
        m.threads = codec_.threads();
        m.input = input_.name;
        m.bytes = input_.data.size();
        m.compressedBytes = streamSize_;
        m.compressSeconds = bestCompress_;
        m.decompressSeconds = bestDecompress_;
        m.compressRuns = compressRuns_;
        m.decompressRuns = decompressRuns_;
        return m;
    }

    double bestCompress() const { return bestCompress_; }
    double bestDecompress() const { return bestDecompress_; }

private:
    // Every output byte starts out different from the byte expected there, so
    // a decoder that skips a byte cannot pass by luck.
    void poisonOutput()
    {
        std::transform(input_.data.begin(), input_.data.end(), decoded_.begin(),
                       [](uint8_t b) { return static_cast<uint8_t>(~b); });
    }

    void verify(size_t size) const
    {
        if (size != input_.data.size())
            fail("decompressed " + std::to_string(size) + " bytes instead of " + std::to_string(input_.data.size()));
        // decoded_ has the input's length from construction on, so the two ranges end together.
        auto [wrong, expected] = std::mismatch(decoded_.begin(), decoded_.end(), input_.data.begin());
        if (wrong != decoded_.end())
            fail("decompressed data differs from the input at byte " + std::to_string(wrong - decoded_.begin()));
    }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw VerificationError(codec_.label() + " on " + input_.name + ": " + what);
    }

    void noteCompress(double seconds)
    {
        bestCompress_ = std::min(bestCompress_, seconds);
        ++compressRuns_;
    }
    void noteDecompress(double seconds)
    {
        bestDecompress_ = std::min(bestDecompress_, seconds);
        ++decompressRuns_;
    }

    Codec &codec_;
    const Input &input_;
    // Must stay declared before scratch_, whose initialiser reads this vector's size.
    std::vector<uint8_t> stream_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> decoded_;
    size_t streamSize_ = 0;
    // Infinity lets the first call's time replace it without a special case.
    double bestCompress_ = std::numeric_limits<double>::infinity();
    double bestDecompress_ = std::numeric_limits<double>::infinity();
    int compressRuns_ = 0;
    int decompressRuns_ = 0;
};

// Of `total` calls, how many fall in round `round` of `rounds`.
int callsInRound(int total, int round, int rounds)
{
    // The remainder goes to the earliest rounds: 14 calls in 5 rounds fall as 3, 3, 3, 3, 2, which
    // adds up to the total again.
    return total / rounds + (round < total % rounds ? 1 : 0);
}

}  // namespace

std::vector<Measurement> measure(std::span<const std::unique_ptr<Codec>> codecs, const Input &input,
                                 const TimingPlan &plan)
{
    if (input.data.empty())
        throw std::invalid_argument("cannot measure the empty input " + input.name);

    std::vector<Trial> trials;
    trials.reserve(codecs.size());
    for (const auto &codec : codecs)
        trials.emplace_back(*codec, input);
    for (Trial &trial : trials)
        trial.firstRun();

    // The first run sizes the rest; both directions continue round-robin.
    struct Plan {
        int compressCalls, decompressCalls;
    };
    std::vector<Plan> plans;
    // The first run already counts as one call in each direction, hence the - 1.
    for (const Trial &trial : trials)
        plans.push_back(
            {trial.plannedRuns(trial.bestCompress(), plan) - 1, trial.plannedRuns(trial.bestDecompress(), plan) - 1});

    // At least one round, because callsInRound divides by this number.
    int rounds = std::max(plan.rounds, 1);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < trials.size(); ++i) {
            for (int n = callsInRound(plans[i].compressCalls, round, rounds); n > 0; --n)
                trials[i].compressOnce();
            for (int n = callsInRound(plans[i].decompressCalls, round, rounds); n > 0; --n)
                trials[i].decompressOnce();
        }
    }

    std::vector<Measurement> results;
    for (const Trial &trial : trials)
        results.push_back(trial.result());
    return results;
}

}  // namespace kovra::bench
