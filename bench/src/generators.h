// Inputs made for the scale run: the corpus stretched to a given size, and
// inputs built to be hard for the encoder's match finder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/position_hash.h"

namespace kovra::bench {

// The encoder's position hash of the three bytes at a position.
using kovra::positionHash;

// `seed` repeated and cut to exactly `size` bytes; seed must not be empty.
std::vector<uint8_t> repeatToSize(std::span<const uint8_t> seed, size_t size);

// Records of the same three bytes followed by `tailLength` random bytes: every
// record start hashes alike and agrees on three bytes, but the continuations
// differ.
std::vector<uint8_t> sharedPrefixRecords(size_t size, size_t tailLength, uint64_t seed);

// Random picks among the distinct triples that share one position hash: every
// third position lands in the same chain, and almost no candidate matches.
std::vector<uint8_t> hashCollidingTriples(size_t size, uint64_t seed);

// Stretches of colliding triples (as above) of `stretch` bytes, each followed
// by a run of one byte as long. A run inserts few positions, so the links of the
// stretch before it stay intact, and the next stretch walks that old chain
// more than 32,768 positions back, where a link slot may have been taken over.
std::vector<uint8_t> collidingTriplesBetweenRuns(size_t size, size_t stretch, uint64_t seed);

// Stretches of 16 KiB of colliding triples, each followed by a run of 24 KiB
// and 8 KiB of random bytes: the random bytes end in stored runs, after which
// the encoder's index is rebuilt, and the runs keep the old stretches' chains
// intact below it.
std::vector<uint8_t> collidingTriplesRunsAndNoise(size_t size, uint64_t seed);

// Stretches of 16 KiB of colliding triples of one hash, then a lone triple of
// a second hash, a run up to exactly 32,768 positions after it and a triple
// of the first hash, which takes over the lone triple's link slot with a link
// into the old stretch; then 16 KiB of colliding triples of the second hash,
// at other link slots than the old stretch. Every walk of the second hash
// passes the lone triple and goes on down the first hash's intact chain.
std::vector<uint8_t> collidingTriplesBehindLostSlots(size_t size, uint64_t seed);

// Runs of one random byte, 64 to 4096 bytes long.
std::vector<uint8_t> longRuns(size_t size, uint64_t seed);

// Uniformly random bytes: nothing to find, everything is stored.
std::vector<uint8_t> randomBytes(size_t size, uint64_t seed);

}  // namespace kovra::bench
