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
// stretch before it stay intact, and the next stretch, past the 32,768
// positions where the encoder's index answers, walks that old chain.
std::vector<uint8_t> collidingTriplesBetweenRuns(size_t size, size_t stretch, uint64_t seed);

// Runs of one random byte, 64 to 4096 bytes long.
std::vector<uint8_t> longRuns(size_t size, uint64_t seed);

// Uniformly random bytes: nothing to find, everything is stored.
std::vector<uint8_t> randomBytes(size_t size, uint64_t seed);

}  // namespace kovra::bench
