// The encoder against a plain reference written straight from the encoding
// rules: every byte read through a bounds check, items written one nibble at a
// time, the chain walk with no shortcut. The library's encoder takes shortcuts
// for speed (word loads and stores, an early end to the walk, an index in
// place of long walks); its bytes and status must be the same for every input
// and capacity.
#include <gtest/gtest.h>

#include <algorithm>

#include "search_modes.h"
#include "support.h"

namespace kovra::test {
namespace {

// Encodes an input in one pass as the yardstick for the library's bytes. run() asks search() for a
// match at each position, writes a literal or a match, and after eight tokens lets groupEnd()
// either go on or have stored() replace everything since the last checkpoint with raw bytes.
// Nibbles go out at q_ and phase_, while f_ and fPhase_ mark the place kept for the group's flag
// byte. Use an object for one run() only: nothing resets its tables and counters.
class ReferenceEncoder {
public:
    ReferenceEncoder(const Bytes &in, uint32_t capacity)
        : in_(in),
          n_(uint32_t(in.size())),
          cap_(capacity),
          out_(capacity, 0),
          head_(32768, -1),
          link_(32768, -1) {}

    // Returns the status; the stream is in stream() on StatusOk.
    int32_t run() {
        // The first byte goes out raw, ahead of any flag byte. Empty input writes 0 here and then
        // a flag byte of 255, a stream of two bytes.
        if (!store(0, n_ ? in_[0] : 0)) return StatusOutputFull;
        f_ = 1;
        fPhase_ = 0;
        q_ = 2;
        phase_ = 0;
        head_[hash(0)] = 0;
        uint32_t p = 1;
        while (p < n_) {
            auto [len, off] = search(p);
            // Past offset 17,472 a match of 3 costs 5 nibbles of offset and 1 of length, the same
            // 6 nibbles as three literals.
            const bool literal = len < 3 || (p > 2176 && off > 17472 && len == 3);
            const uint32_t covered = literal ? 1 : len;
            if (literal ? !writeLiteral(in_[p]) : !writeMatch(off, len, p)) return StatusOutputFull;
            if (bit_ == 0) {
                const int end = groupEnd(p, covered);
                if (end == kFull) return StatusOutputFull;
                if (end == kStored) {
                    // Resumes right after the stored bytes, which can be behind p: with t_ at 515
                    // the run holds 512 bytes. Positions already inserted stay in the tables.
                    p = ic_;
                    continue;
                }
            }
            // Only the first 56 positions of a match become candidates for later searches.
            for (uint32_t i = 0; i < std::min<uint32_t>(covered, 56); ++i) insert(p + i);
            p += covered;
        }
        // Unused flags are set to ones: after three tokens bit_ is 16, so the low five bits are
        // filled.
        flags_ |= bit_ | (bit_ - 1);
        if (!writeFlagByte()) return StatusOutputFull;
        length_ = q_ + phase_;
        return StatusOk;
    }

    Bytes stream() const { return Bytes(out_.begin(), out_.begin() + length_); }

private:
    enum { kGoOn, kFull, kStored };

    uint32_t at(uint64_t i) const { return i < n_ ? in_[i] : 0; }
    // Only three bytes count: the one bit of the fourth that survives the mask is dropped by the
    // modulo. "abc" gives 25185 + 12721 = 37906, so 5138.
    uint32_t hash(uint32_t p) const {
        const uint32_t word16 = at(p) | at(p + 1) << 8;
        const uint32_t word32 = word16 | at(p + 2) << 16 | at(p + 3) << 24;
        return (word16 + ((word32 >> 9) & 0xFFFF)) % 32768;
    }
    void insert(uint32_t q) {
        const int32_t x = head_[hash(q)];
        link_[q % 32768] = x;
        head_[hash(q)] = int32_t(q);
    }

    // Returns length and offset, or length 1 when nothing of 3 or more is found. Four bytes equal
    // to their predecessors are taken as a run at offset 1 without walking the chain.
    std::pair<uint32_t, uint32_t> search(uint32_t p) const {
        if (n_ - p >= 4 && at(p) == at(p - 1) && at(p + 1) == at(p) && at(p + 2) == at(p + 1) &&
            at(p + 3) == at(p + 2)) {
            uint32_t count = 0;
            const uint32_t most = std::min<uint32_t>(n_ - p - 4, 65803);
            while (count < most && at(p + 4 + count) == at(p + 3 + count)) ++count;
            return {4 + count, 1};
        }
        const int32_t w = p >= 279615 ? int32_t(p - 279615) : 0;
        uint32_t L = 1, o = 0, c = 1;
        bool accepted = false;
        int32_t prev = int32_t(p);
        int32_t x = head_[hash(p)];
        // Positions must fall strictly. After a stored run the head may be p itself or later, and
        // a reused link_ slot may point forward; either ends the walk.
        while (x >= w && x < prev) {
            prev = x;
            const uint32_t ux = uint32_t(x);
            // A longer match must agree at the last byte of the best one and the byte after it, so
            // other candidates are passed over unmeasured.
            if (at(ux + c) == at(p + c) && at(ux + c + 1) == at(p + c + 1)) {
                uint32_t l = 0;
                const uint32_t most = std::min<uint32_t>(n_ - p, 65807);
                while (l < most && at(ux + l) == at(p + l)) ++l;
                const uint32_t off = p - ux;
                // Candidates get farther away, so one extra byte must be worth its offset. With o
                // at 10, a match one longer needs an offset up to 72, or up to 1,152 once p is
                // past 2176. The accepted test keeps o - 1 from wrapping while o is 0.
                const bool replace = l > L && (l >= L + 2 || (accepted && l == L + 1 && off - 1 < 8 * (o - 1)) ||
                                               (accepted && l == L + 1 && p > 2176 && off - 1 < 128 * (o - 1)));
                if (replace) {
                    L = l;
                    o = off;
                    c = l - 1;
                    accepted = true;
                    if (l >= 65807) break;
                }
            }
            x = link_[ux % 32768];
        }
        return {L, o};
    }

    bool store(uint64_t i, uint8_t v) {
        if (i >= cap_) return false;
        out_[i] = v;
        return true;
    }
    bool nibble(uint32_t v) {
        if (phase_ == 0) {
            if (!store(q_, uint8_t(v))) return false;
            phase_ = 1;
        } else {
            if (!store(q_, uint8_t((out_[q_] & 0x0F) | (v << 4)))) return false;
            ++q_;
            phase_ = 0;
        }
        return true;
    }
    bool item(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            if (!nibble((v >> (4 * i)) & 15)) return false;
        return true;
    }
    bool writeLiteral(uint8_t b) {
        if (!item(b, 2)) return false;
        bit_ >>= 1;
        return true;
    }
    // The low bit of the offset code, or the low two past position 2176, tells its width. At p =
    // 5000 an offset of 100 becomes 4 * 35 + 1 = 141 in three nibbles.
    bool writeMatch(uint32_t o, uint32_t L, uint32_t p) {
        bool ok;
        if (p <= 2176)
            ok = o <= 128 ? item(2 * (o - 1), 2) : item(2 * (o - 129) + 1, 3);
        else if (o <= 64)
            ok = item(4 * (o - 1), 2);
        else if (o <= 1088)
            ok = item(4 * (o - 65) + 1, 3);
        else if (o <= 17472)
            ok = item(4 * (o - 1089) + 2, 4);
        else
            ok = item(4 * (o - 17473) + 3, 5);
        if (!ok) return false;
        // 15 and 255 are escapes to the next wider field: length 300 is written as 15, 255, 27.
        if (L <= 17)
            ok = item(L - 3, 1);
        else if (L <= 272)
            ok = item(15, 1) && item(L - 18, 2);
        else
            ok = item(15, 1) && item(255, 2) && item(L - 273, 4);
        if (!ok) return false;
        flags_ |= bit_;
        bit_ >>= 1;
        return true;
    }
    // In phase 1 the flag byte straddles two bytes, low half first, and the neighbouring nibbles
    // belong to tokens and must survive.
    bool writeFlagByte() {
        if (fPhase_ == 0) return store(f_, uint8_t(flags_));
        return store(f_, uint8_t((out_[f_] & 0x0F) | ((flags_ & 15) << 4))) &&
               store(uint64_t(f_) + 1, uint8_t((out_[f_ + 1] & 0xF0) | (flags_ >> 4)));
    }
    // s_ counts literal-only groups since the checkpoint (ic_, oc_), and t_ is the input they
    // span. A group with a match moves the checkpoint if m exceeds r, unless s_ has passed 63,
    // when the stretch is stored instead.
    int groupEnd(uint32_t p, uint32_t L) {
        if (s_ > 0 && t_ > 65528) return stored();
        // Unsigned: a last match longer than p - ic_ wraps to a huge m, which passes the m > r
        // test.
        const uint32_t m = p - ic_ - L;
        const uint32_t r = q_ - oc_;
        if (flags_ != 0) {
            if (s_ > 255) return stored();
            if (m > r) {
                if (s_ > 63) return stored();
                s_ = 0;
                ic_ = p + L;
                oc_ = q_;
                ocPhase_ = phase_;
            }
        } else if (s_ > 0 || r > m + 4) {
            t_ = p - ic_;
            ++s_;
        }
        if (!writeFlagByte()) return kFull;
        f_ = q_;
        fPhase_ = phase_;
        ++q_;
        // Clears what a rewind may have left here, as a final group without tokens never writes
        // the high nibble.
        if (phase_ == 1 && !store(q_, 0)) return kFull;
        flags_ = 0;
        bit_ = 128;
        return uint64_t(q_) + 33 >= cap_ ? kFull : kGoOn;
    }
    // Rewinds to the checkpoint and writes a marker, then u units of 8 raw bytes. The marker
    // starts on the flag byte's place: its top bit says match and its low 7 bits carry part of v.
    // At least 64 literal groups precede a call, so u is 63 or more and v cannot wrap.
    int stored() {
        const uint32_t u = std::min<uint32_t>(t_ / 8, 8195);
        const uint32_t v = u - 4;
        q_ = oc_;
        phase_ = ocPhase_;
        // The length fields spell 65,808, one more than search() ever returns, which sets the
        // marker apart from a match. It takes 11 nibbles, so a twelfth is added when needed to
        // start the raw bytes on a whole byte.
        if (!(item(128 + v % 128, 2) && item(4 * ((v / 128) % 64), 2) && item(15, 1) && item(255, 2) &&
              item(65535, 4) && (phase_ == 0 || item(15, 1))))
            return kFull;
        for (uint32_t i = 0; i < 8 * u; ++i)
            if (!store(q_ + i, in_[ic_ + i])) return kFull;
        q_ += 8 * u;
        f_ = oc_ = q_;
        fPhase_ = ocPhase_ = phase_ = 0;
        ++q_;
        ic_ += 8 * u;
        flags_ = 0;
        bit_ = 128;
        s_ = 0;
        t_ = 0;
        return kStored;
    }

    const Bytes &in_;
    uint32_t n_, cap_;
    Bytes out_;
    std::vector<int32_t> head_, link_;
    uint32_t q_ = 0, phase_ = 0, f_ = 0, fPhase_ = 0, flags_ = 0, bit_ = 128;
    uint32_t ic_ = 1, oc_ = 1, ocPhase_ = 0, s_ = 0, t_ = 0, length_ = 0;
};

// KovraEncode, and the encoder's indexed search both where it switches the
// index on by itself and where the index is held on throughout.
void expectSameAsReference(const Bytes &input, uint32_t capacity, const std::string &what) {
    ReferenceEncoder ref(input, capacity);
    const int32_t status = ref.run();
    const Encoded e = encode(input, capacity);
    ASSERT_EQ(e.status, status) << what << ", capacity " << capacity;
    if (status == StatusOk) {
        ASSERT_TRUE(e.stream == ref.stream()) << what << ", capacity " << capacity;
    }
    for (SearchMode mode : {SearchMode::Adaptive, SearchMode::Accelerated}) {
        const ModeRun run = encodeInMode(input, capacity, mode);
        ASSERT_EQ(run.status, status) << what << ", capacity " << capacity << ", mode " << int(mode);
        if (status == StatusOk) {
            ASSERT_TRUE(run.stream == ref.stream()) << what << ", capacity " << capacity << ", mode " << int(mode);
        }
    }
}

TEST(ReferenceEncoder, CorpusFilesGiveTheSameBytes) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
    for (const auto &f : files) {
        const Bytes input = readFile(f);
        expectSameAsReference(input, KovraMaxEncodedSize(uint32_t(input.size())) + 1, f.filename());
    }
}

TEST(ReferenceEncoder, InputsAroundTheIndexLimitsGiveTheSameBytes) {
    for (const IndexLimitInput &c : indexLimitInputs())
        expectSameAsReference(c.input, KovraMaxEncodedSize(uint32_t(c.input.size())) + 1, c.name);
}

TEST(ReferenceEncoder, GeneratedInputsGiveTheSameBytes) {
    uint64_t seed = 17;
    for (int i = 0; i < 400; ++i) {
        // May be 0, so empty input is covered. The long sizes all fall on case 0, as 20 is a
        // multiple of 5.
        const size_t n = splitmix(seed) % (i % 20 == 0 ? 400000 : 5000);
        Bytes input;
        switch (i % 5) {
        case 0: input = randomBytes(n, seed); break;
        case 1: input = wordSoup(n, seed); break;
        case 2: input = uniqueTriples(n, seed); break;
        case 3:  // random data with short repeats: stored runs in both phases
            input = randomBytes(n, seed);
            for (size_t at = 300; at + 20 < n; at += 100 + splitmix(seed) % 900)
                std::copy_n(input.begin() + at - 250, 4 + splitmix(seed) % 8, input.begin() + at);
            break;
        default:  // runs and text, mixed
            while (input.size() < n) {
                const Bytes part = (splitmix(seed) % 2) ? repeat(uint8_t(seed), splitmix(seed) % 300)
                                                        : wordSoup(splitmix(seed) % 500, seed);
                input.insert(input.end(), part.begin(), part.end());
            }
            input.resize(n);
        }
        expectSameAsReference(input, KovraMaxEncodedSize(uint32_t(n)) + 1, "input " + std::to_string(i));
        // And at capacities around where the output limit starts to bite.
        const uint32_t full = KovraMaxEncodedSize(uint32_t(n));
        // Ranges from 0 to full + 1, so both statuses can be expected here.
        expectSameAsReference(input, uint32_t(splitmix(seed) % (full + 2)), "input " + std::to_string(i));
        // A failed ASSERT leaves only the helper, so the loop has to stop itself.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace kovra::test
