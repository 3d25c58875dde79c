// Helpers for the codec tests: reading streams back token by token (an
// independent reader, used as an oracle for the encoder's choices), encoding
// and decoding with exactly sized buffers, generators of test inputs, and the
// corpus. Streams are built with the shared StreamBuilder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kovra32.h"
#include "stream_builder.h"

namespace kovra::test {

Bytes fromHex(const std::string &hex);
std::string toHex(const Bytes &b);
Bytes text(const std::string &s);
Bytes repeat(uint8_t value, size_t n);

struct Token {
    enum Kind { Literal, Match, StoredRun } kind;
    uint64_t outputPos;              // output position where the token starts
    uint32_t offset = 0;             // matches
    uint32_t length = 1;             // bytes produced
    unsigned codeBits = 0;           // width of the offset code
    bool startsInHighPhase = false;  // the token's group flag byte, for stored runs
};

// Lists the tokens of a well-formed stream (as the encoder writes it).
std::vector<Token> tokensOf(const Bytes &stream);

struct Encoded {
    int32_t status;
    uint32_t length;  // the length variable after the call
    Bytes stream;     // the stream on success
};

// Encodes with the given capacity into an exactly sized output buffer.
Encoded encode(const Bytes &input, uint32_t capacity);
Encoded encode(const Bytes &input);  // capacity KovraMaxEncodedSize(n) + 1

// Decodes with an exact capacity found by KovraDecodedSize and checks both
// calls agree; fails the current test otherwise.
Bytes decodeExact(const Bytes &stream);

uint64_t splitmix(uint64_t &state);
Bytes randomBytes(size_t n, uint64_t seed);
// The start of the lexicographically least de Bruijn sequence of order 3
// over the byte values: no three-byte string occurs twice.
Bytes deBruijn3(size_t n);
// Random bytes in which no three-byte string occurs twice.
Bytes uniqueTriples(size_t n, uint64_t seed);
// Text-like data with repeats at many distances.
Bytes wordSoup(size_t n, uint64_t seed);

std::filesystem::path corpusDir();
std::vector<std::filesystem::path> corpusFiles();
Bytes readFile(const std::filesystem::path &p);

}  // namespace kovra::test
