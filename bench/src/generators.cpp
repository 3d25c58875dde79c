/*
 * Builds test inputs as byte vectors: some repeat a seed buffer, others are made from a seeded
 * generator. The patterned inputs append whole pieces until at least the requested size is
 * reached, then cut the excess. The colliding inputs first list the triples that share one hash
 * value, then draw from that list. All random choices in a call come from one engine, so the order
 * of draws is part of the output: reordering them changes the bytes for a given seed.
 */
#include "generators.h"

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

namespace kovra::bench {
namespace {

// mt19937_64's sequence is fixed by the standard, unlike the distributions,
// so the same seed gives the same bytes everywhere.
class Bytes {
public:
    explicit Bytes(uint64_t seed) : engine_(seed) {}
    // Takes the top 8 of the engine's 64 bits; each byte uses up one whole draw.
    uint8_t next() { return static_cast<uint8_t>(engine_() >> 56); }
    // Uniform enough in [0, n) for the small n used here.
    size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }

private:
    std::mt19937_64 engine_;
};

using Triple = std::array<uint8_t, 3>;

// Every triple whose hash is `hash`: for each (b1, b2) at most one b0 fits.
std::vector<Triple> triplesWithHash(uint32_t hash)
{
    std::vector<Triple> triples;
    for (uint32_t b1 = 0; b1 < 256; ++b1)
        for (uint32_t b2 = 0; b2 < 256; ++b2) {
            // Solves the hash for b0. For hash 5138, b1 = 98 and b2 = 99, the other terms sum to
            // 37809, which is 5041 modulo 32768, leaving b0 = 97. A result of 256 or more is no
            // byte, so that pair gives no triple.
            uint32_t b0 = (hash + 32768u - (256u * b1 + (b1 >> 1) + 128u * b2) % 32768u) % 32768u;
            if (b0 < 256)
                triples.push_back({uint8_t(b0), uint8_t(b1), uint8_t(b2)});
        }
    return triples;
}

// Triples picked at random from `triples` until at least n more bytes are out.
void appendTriples(std::vector<uint8_t> &out, const std::vector<Triple> &triples, Bytes &random, size_t n)
{
    // The end is fixed before the loop grows the vector. Whole triples can overshoot it by up to
    // two bytes: n = 16384 appends 5462 triples, 16386 bytes. The list must not be empty, since
    // below() divides by its size.
    for (const size_t end = out.size() + n; out.size() < end;) {
        const Triple &t = triples[random.below(triples.size())];
        out.insert(out.end(), t.begin(), t.end());
    }
}

}  // namespace

std::vector<uint8_t> repeatToSize(std::span<const uint8_t> seed, size_t size)
{
    // An empty seed would make every take zero and the loop endless.
    if (seed.empty())
        throw std::invalid_argument("cannot repeat an empty buffer");
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        size_t take = std::min(seed.size(), size - out.size());
        out.insert(out.end(), seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

std::vector<uint8_t> sharedPrefixRecords(size_t size, size_t tailLength, uint64_t seed)
{
    Bytes random(seed);
    std::vector<uint8_t> out;
    out.reserve(size);
    const uint8_t prefix[] = {'a', 'b', 'c'};
    while (out.size() < size) {
        out.insert(out.end(), std::begin(prefix), std::end(prefix));
        for (size_t i = 0; i < tailLength; ++i)
            out.push_back(random.next());
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> hashCollidingTriples(size_t size, uint64_t seed)
{
    Bytes random(seed);
    const std::vector<Triple> triples = triplesWithHash(positionHash('a', 'b', 'c'));
    std::vector<uint8_t> out;
    out.reserve(size + 2);
    appendTriples(out, triples, random, size);
    out.resize(size);
    return out;
}

std::vector<uint8_t> collidingTriplesBetweenRuns(size_t size, size_t stretch, uint64_t seed)
{
    Bytes random(seed);
    const std::vector<Triple> triples = triplesWithHash(positionHash('a', 'b', 'c'));
    std::vector<uint8_t> out;
    out.reserve(size + stretch + 2);
    while (out.size() < size) {
        appendTriples(out, triples, random, stretch);
        // next() is evaluated once, so the whole run repeats one byte. A stretch of zero would
        // never let the output grow.
        out.insert(out.end(), stretch, random.next());
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> collidingTriplesRunsAndNoise(size_t size, uint64_t seed)
{
    Bytes random(seed);
    const std::vector<Triple> triples = triplesWithHash(positionHash('a', 'b', 'c'));
    std::vector<uint8_t> out;
    out.reserve(size + 64 * 1024);
    while (out.size() < size) {
        appendTriples(out, triples, random, 16 * 1024);
        out.insert(out.end(), 24 * 1024, random.next());
        for (size_t i = 0; i < 8 * 1024; ++i)
            out.push_back(random.next());
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> collidingTriplesBehindLostSlots(size_t size, uint64_t seed)
{
    constexpr size_t kSlots = 32768;  // the encoder's link table
    constexpr size_t kStretch = 16 * 1024;
    Bytes random(seed);
    const std::vector<Triple> first = triplesWithHash(positionHash('a', 'b', 'c'));
    const std::vector<Triple> second = triplesWithHash(positionHash('x', 'y', 'z'));
    std::vector<uint8_t> out;
    out.reserve(size + 3 * kSlots);
    while (out.size() < size) {
        appendTriples(out, first, random, kStretch);
        const size_t lone = out.size();
        appendTriples(out, second, random, 3);
        // Fills up to exactly kSlots bytes after the lone triple, here 32765 bytes, so the next
        // triple starts at a position equal to lone modulo kSlots.
        out.insert(out.end(), lone + kSlots - out.size(), random.next());
        appendTriples(out, first, random, 3);
        appendTriples(out, second, random, kStretch);
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> longRuns(size_t size, uint64_t seed)
{
    Bytes random(seed);
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        size_t length = 64 + random.below(4096 - 64 + 1);
        // The last run is shortened to fit, so no final cut is needed.
        out.insert(out.end(), std::min(length, size - out.size()), random.next());
    }
    return out;
}

std::vector<uint8_t> randomBytes(size_t size, uint64_t seed)
{
    Bytes random(seed);
    std::vector<uint8_t> out(size);
    std::generate(out.begin(), out.end(), [&] { return random.next(); });
    return out;
}

}  // namespace kovra::bench
