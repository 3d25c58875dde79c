/*
 * Builds the list of inputs for the scale run as names, generator pointers and sizes; no bytes are
 * generated here. The small functions give generators with differing parameters one shared
 * signature, so the list can hold them as plain function pointers, and all but corpusOfSize ignore
 * the corpus they are handed. scaleInputs puts the reference first, then the corpus at growing
 * sizes, then the adversarial inputs at one common size.
 */
#include "scale.h"

#include "generators.h"

namespace kovra::bench {
namespace {

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;
// Fixed, so the seeded generators give the same bytes on each run and figures from two runs can be
// compared.
constexpr uint64_t kSeed = 20240601;
// Larger corpus sizes are measured with the exact encoder alone.
constexpr size_t kLargestForEveryLevel = 1 * MiB;

std::vector<uint8_t> corpusOfSize(const std::vector<uint8_t> &corpus, size_t size)
{
    return repeatToSize(corpus, size);
}
// With one tail byte a record is 4 bytes, "abc" and one more, so at most 256 different records
// exist.
std::vector<uint8_t> prefixThenOne(const std::vector<uint8_t> &, size_t size)
{
    return sharedPrefixRecords(size, 1, kSeed);
}
std::vector<uint8_t> collidingTriples(const std::vector<uint8_t> &, size_t size)
{
    return hashCollidingTriples(size, kSeed);
}
// Stretches longer than the encoder's 32,768 link slots, so every new
// stretch walks the old one's chain below them.
std::vector<uint8_t> collidingBetweenRuns(const std::vector<uint8_t> &, size_t size)
{
    return collidingTriplesBetweenRuns(size, 40 * KiB, kSeed);
}
// Stretches of 4 KiB, as a hostile user sent them: four stretches and their
// runs fill the 32,768 link slots.
std::vector<uint8_t> collidingBetweenShortRuns(const std::vector<uint8_t> &, size_t size)
{
    // Each stretch is followed by a run of equal length, so four pairs take 4 * 8 KiB = 32,768
    // bytes.
    return collidingTriplesBetweenRuns(size, 4 * KiB, kSeed);
}
std::vector<uint8_t> collidingRunsNoise(const std::vector<uint8_t> &, size_t size)
{
    return collidingTriplesRunsAndNoise(size, kSeed);
}
std::vector<uint8_t> collidingBehindLostSlots(const std::vector<uint8_t> &, size_t size)
{
    return collidingTriplesBehindLostSlots(size, kSeed);
}
std::vector<uint8_t> runs(const std::vector<uint8_t> &, size_t size)
{
    return longRuns(size, kSeed);
}
std::vector<uint8_t> noise(const std::vector<uint8_t> &, size_t size)
{
    return randomBytes(size, kSeed);
}

std::string sizeName(size_t size)
{
    // Division drops any remainder: 256 KiB gives "256KiB", but 1.5 MiB would give "1MiB".
    return size >= MiB ? std::to_string(size / MiB) + "MiB" : std::to_string(size / KiB) + "KiB";
}

}  // namespace

std::vector<ScaleInput> scaleInputs(const ScaleOptions &options)
{
    std::vector<size_t> corpusSizes = {64 * KiB, 1 * MiB};
    if (!options.quick) {
        corpusSizes.push_back(16 * MiB);
        corpusSizes.push_back(256 * MiB);
    }
    // everyLevel stays at its default of true here, because each level's cost is compared with
    // that level's own cost on the reference.
    std::vector<ScaleInput> inputs{{kScaleReference, corpusOfSize, 0}};
    for (size_t size : corpusSizes)
        inputs.push_back({"corpus-" + sizeName(size), corpusOfSize, size, size <= kLargestForEveryLevel});

    const size_t hard = options.quick ? 256 * KiB : 1 * MiB;
    // Taking the pointer type from ScaleInput::make ties the table to the struct: a function with
    // another signature does not compile.
    const std::pair<const char *, decltype(ScaleInput::make)> adversarial[] = {
        {"abc+1-random", prefixThenOne},
        {"hash-colliding-triples", collidingTriples},
        {"colliding-triples-between-runs", collidingBetweenRuns},
        {"colliding-triples-between-4KiB-runs", collidingBetweenShortRuns},
        {"colliding-triples-runs-noise", collidingRunsNoise},
        {"colliding-triples-behind-lost-slots", collidingBehindLostSlots},
        {"long-runs", runs},
        {"random", noise},
    };
    for (const auto &[name, make] : adversarial)
        inputs.push_back({std::string(name) + "-" + sizeName(hard), make, hard});
    return inputs;
}

}  // namespace kovra::bench
