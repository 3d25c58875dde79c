/*
 * Makes inputs, runs them through the codec and takes the streams apart again. The random
 * generators draw from splitmix, so a seed fixes their data. Encoding and decoding call the C
 * interface with buffers sized from the lengths they pass on, and decoding takes two calls because
 * the first one finds the size to allocate. The token reader uses its own nibble cursor, not the
 * codec's decoder. A failed encode comes back as a status with an empty stream.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kovra::test {

Bytes fromHex(const std::string &hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes &b) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }

namespace {

// Walks a stream in half bytes, low half first, so the byte 0x0A reads as 10 and then 0. Reads are
// not bounds checked: the caller asks left() or relies on a well-formed stream.
class NibbleCursor {
public:
    explicit NibbleCursor(const Bytes &b) : b_(b) {}
    uint64_t left() const { return 2 * b_.size() - pos_; }
    bool high() const { return pos_ & 1; }
    uint32_t read(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            const uint8_t byte = b_[pos_ / 2];
            v |= uint32_t((pos_ & 1) ? byte >> 4 : byte & 15) << (4 * i);
        }
        return v;
    }
    void align() { pos_ += pos_ & 1; }
    void skipBytes(uint64_t n) { pos_ += 2 * n; }

private:
    const Bytes &b_;
    // Starts at the second byte: the first is the opening literal, which has no flag bit.
    uint64_t pos_ = 2;
};

}  // namespace

// Tracks the output position because the offset codes change their layout with it. In 68 07 65 6C
// 6C 6F 20 0A 0E the flags 07 give five literals, then a match with code 0x0A, offset 5 + 1 = 6,
// and length 14 + 3 = 17. The nibble left over is padding, which is why the loops ask for two. The
// opening literal is not listed.
std::vector<Token> tokensOf(const Bytes &stream) {
    std::vector<Token> tokens;
    NibbleCursor in(stream);
    uint64_t out = 1;
    while (in.left() >= 2) {
        const bool groupHigh = in.high();
        uint32_t flags = in.read(2);
        for (int k = 0; k < 8 && in.left() >= 2; ++k, flags = (flags << 1) & 0xFF) {
            if (!(flags & 0x80)) {
                in.read(2);
                tokens.push_back({Token::Literal, out});
                ++out;
                continue;
            }
            const bool far = out > 2176;
            const uint32_t first = in.read(1);
            const unsigned form = far ? first & 3 : first & 1;
            const unsigned width = form + 2;
            const uint32_t code = first | (in.read(width - 1) << 4);
            uint32_t len = in.read(1) + 3;
            // A nibble covers lengths 3 to 17, a byte 18 to 272, and 16 bits 273 to 65,807; the
            // top 16-bit value marks a stored run instead.
            if (len == 18) {
                len = in.read(2) + 18;
                if (len == 273) len = in.read(4) + 273;
            }
            if (len == 65535 + 273) {
                // The top six bits of the offset code count 128 units each, and the group's unused
                // flag bits add the rest, plus 4. With those bits spent the group ends, and a new
                // flag byte follows the raw bytes.
                const uint32_t units = ((code >> (4 * width - 6)) & 63) * 128 + (flags & 0x7F) + 4;
                in.align();
                in.skipBytes(8 * units);
                Token t{Token::StoredRun, out, 0, 8 * units, 4 * width};
                t.startsInHighPhase = groupHigh;
                tokens.push_back(t);
                out += 8 * units;
                break;
            }
            static constexpr uint32_t farBase[4] = {1, 65, 1089, 17473};
            // Each form starts where the shorter one ends. Near offsets reach 128, then 2,176; far
            // ones reach 64, 1,088, 17,472 and 279,616.
            const uint32_t offset = far ? (code >> 2) + farBase[form] : (code >> 1) + (form ? 129 : 1);
            tokens.push_back({Token::Match, out, offset, len, 4 * width});
            out += len;
        }
    }
    return tokens;
}

Encoded encode(const Bytes &input, uint32_t capacity) {
    // Exactly sized buffers, so that the sanitizers see any access past them.
    std::vector<uint8_t> in(input);
    std::unique_ptr<uint8_t[]> out(new uint8_t[std::max<uint32_t>(capacity, 1)]);
    uint32_t len = capacity;
    // Empty input still comes with a pointer: a null one is refused.
    static const uint8_t kNoBytes[1] = {};
    const int32_t status = KovraEncode(out.get(), &len, in.empty() ? kNoBytes : in.data(), uint32_t(in.size()));
    Encoded e{status, len, {}};
    if (status == StatusOk) e.stream.assign(out.get(), out.get() + len);
    return e;
}

// The extra byte matters: nine literals do not fit in the bare bound.
Encoded encode(const Bytes &input) { return encode(input, KovraMaxEncodedSize(uint32_t(input.size())) + 1); }

Bytes decodeExact(const Bytes &stream) {
    uint64_t size = 0;
    EXPECT_EQ(KovraDecodedSize(stream.data(), uint32_t(stream.size()), &size), StatusOk);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    uint32_t len = uint32_t(size);
    EXPECT_EQ(KovraDecode(out.get(), &len, stream.data(), uint32_t(stream.size())), StatusOk);
    EXPECT_EQ(len, size);
    return Bytes(out.get(), out.get() + len);
}

uint64_t splitmix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Bytes randomBytes(size_t n, uint64_t seed) {
    Bytes b(n);
    for (auto &x : b) x = uint8_t(splitmix(seed) >> 56);
    return b;
}

Bytes deBruijn3(size_t n) {
    // Lyndon words of length dividing 3, in lexicographic order, concatenated.
    Bytes out;
    const int k = 256;
    int a[4] = {0, 0, 0, 0};
    int t = 1, p = 1;
    // Iterative form of the recursive generator.
    while (out.size() < n) {
        // Words whose period divides 3 are written, cut to one period: 0, then 0 0 1, 0 0 2 and so
        // on. 0 1 0 has period 2 and is passed over.
        if (3 % p == 0)
            for (int j = 1; j <= p && out.size() < n; ++j) out.push_back(uint8_t(a[j]));
        // next pre-necklace
        t = 3;
        while (t > 0 && a[t] == k - 1) --t;
        if (t == 0) break;
        ++a[t];
        for (int j = t + 1; j <= 3; ++j) a[j] = a[j - t];
        p = t;
    }
    return out;
}

Bytes uniqueTriples(size_t n, uint64_t seed) {
    std::vector<bool> seen(1u << 24);
    Bytes b;
    while (b.size() < n) {
        const uint8_t next = uint8_t(splitmix(seed) >> 56);
        if (b.size() >= 2) {
            const uint32_t triple = (uint32_t(b[b.size() - 2]) << 16) | (uint32_t(b.back()) << 8) | next;
            // Draws another byte, so n must leave the last two bytes some unused successor.
            if (seen[triple]) continue;
            seen[triple] = true;
        }
        b.push_back(next);
    }
    return b;
}

Bytes wordSoup(size_t n, uint64_t seed) {
    static const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",  "lazy ",   "dog ",
                                  "and ", "runs ",  "away ",  "\n",   "KOVRA ", "codec ", "nibble ", "stream "};
    Bytes b;
    while (b.size() < n) {
        const char *w = words[splitmix(seed) % 16];
        for (const char *c = w; *c && b.size() < n; ++c) b.push_back(uint8_t(*c));
        // May overshoot n by one byte, which the resize below cuts off.
        if (splitmix(seed) % 7 == 0) b.push_back(uint8_t(splitmix(seed)));
    }
    b.resize(n);
    return b;
}

std::filesystem::path corpusDir() {
    if (const char *env = std::getenv("KOVRA_CORPUS")) return env;
    return KOVRA_CORPUS_DIR;
}

std::vector<std::filesystem::path> corpusFiles() {
    std::vector<std::filesystem::path> files;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(corpusDir(), ec))
        if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

Bytes readFile(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace kovra::test
