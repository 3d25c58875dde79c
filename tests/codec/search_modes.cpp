#include "search_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "stream/position_hash.h"

namespace kovra::test {

ModeRun encodeInMode(const Bytes &input, uint32_t capacity, SearchMode mode) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    std::memset(workspace.data(), 0x5A, workspace.size() * 8);
    ModeRun run{StatusOk, capacity, {}, {}};
    run.status = encodeWithMode(out.get(), &run.length, input.data(), uint32_t(input.size()), workspace.data(), mode,
                                &run.stats);
    if (run.status == StatusOk) run.stream.assign(out.get(), out.get() + run.length);
    return run;
}

namespace {

ModeRun encodeFast(const Bytes &input, uint32_t capacity) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    std::vector<uint64_t> workspace(KovraEncodeFastWorkspaceSize() / 8 + 1);
    ModeRun run{StatusOk, capacity, {}, {}};
    run.status = KovraEncodeFastSized(out.get(), &run.length, input.data(), uint32_t(input.size()),
                                      workspace.data(), KovraEncodeFastWorkspaceSize());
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
    expectSame(plain, encodeFast(input, capacity), where + ", KovraEncodeFastSized");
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

// Random picks among the distinct three-byte strings with position hash `hash`.
static Bytes collidingTriplesOf(uint32_t hash, size_t n, uint64_t &seed) {
    std::vector<std::array<uint8_t, 3>> triples;
    for (uint32_t b1 = 0; b1 < 256; ++b1)
        for (uint32_t b2 = 0; b2 < 256; ++b2) {
            const uint32_t b0 = (hash + kHashSize - (256 * b1 + (b1 >> 1) + 128 * b2) % kHashSize) % kHashSize;
            if (b0 < 256) triples.push_back({uint8_t(b0), uint8_t(b1), uint8_t(b2)});
        }
    Bytes out;
    while (out.size() < n) {
        const auto &t = triples[splitmix(seed) % triples.size()];
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(n);
    return out;
}

Bytes hashCollidingTriples(size_t n, uint64_t seed) { return collidingTriplesOf(positionHash('a', 'b', 'c'), n, seed); }

static void copyWithin(Bytes &b, size_t from, size_t to, size_t n) { std::copy_n(b.begin() + from, n, b.begin() + to); }

static Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Repeats at 32,766 to 32,770 positions back, where a candidate is just
// inside or just past the span, each with a shorter or a one-byte-shorter
// copy nearer, so that the far one must still be found.
static Bytes spanEdgeRepeats(uint64_t seed) {
    Bytes b = hashCollidingTriples(100000, seed);
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t d = 32766 + i;
        const size_t at = 40000 + i * 11000;
        copyWithin(b, at - d, at, 40);
        copyWithin(b, at - d, at - 3000, i % 2 ? 39 : 30);
        copyWithin(b, at - d, at + 5000 - d, 20);  // a second far candidate nearer than d
    }
    return b;
}

// Repeats at 279,614 to 279,617 back: the last offset a match can have and
// the first it cannot.
static Bytes windowEdgeRepeats(uint64_t seed) {
    Bytes b = wordSoup(300000, seed);
    const Bytes noise = randomBytes(4 * 64, seed + 1);
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t at = 2000 + i * 3000;
        std::copy_n(noise.begin() + i * 64, 64, b.begin() + at);
        copyWithin(b, at, at + 279614 + i, 64);
    }
    return b;
}

// Incompressible stretches that end in stored runs, each followed by repeats
// of the stretch just given up, whose positions sit in the tables from the
// first encoding.
static Bytes storedRunsThenRepeats(uint64_t seed) {
    Bytes b;
    while (b.size() < 250000) {
        const size_t start = b.size();
        const Bytes noise = randomBytes(2000 + splitmix(seed) % 70000, seed);
        b.insert(b.end(), noise.begin(), noise.end());
        const Bytes chains = hashCollidingTriples(splitmix(seed) % 20000, seed);
        b.insert(b.end(), chains.begin(), chains.end());
        for (int k = 0; k < 40; ++k) {
            const size_t from = start + splitmix(seed) % noise.size();
            const size_t n = 3 + splitmix(seed) % std::min<size_t>(300, b.size() - from);
            const Bytes piece(b.begin() + from, b.begin() + from + n);
            b.insert(b.end(), piece.begin(), piece.end());
        }
    }
    return b;
}

// Colliding triples with repeats of earlier stretches at every distance, so
// that matches of many lengths compete in one chain.
static Bytes collidingWithRepeats(uint64_t seed) {
    Bytes b = hashCollidingTriples(120000, seed);
    for (size_t at = 1000; at + 200 < b.size(); at += 50 + splitmix(seed) % 400) {
        const size_t back = 1 + splitmix(seed) % std::min<size_t>(at, 70000);
        copyWithin(b, at - back, at, 3 + splitmix(seed) % 60);
    }
    return b;
}

// Runs of up to 70,000 bytes between colliding triples: a long run inserts
// few positions, so old links stay intact far below the span.
static Bytes runsBetweenChains(uint64_t seed) {
    Bytes b;
    while (b.size() < 260000) {
        const Bytes part = splitmix(seed) % 2 ? repeat(uint8_t(seed), splitmix(seed) % 70000)
                                              : hashCollidingTriples(splitmix(seed) % 40000, seed);
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

// A random block repeated so that its match is 65,805 to 65,809 bytes long:
// cut by the end of the input or by the longest length, with a shorter copy
// nearer.
static Bytes longestMatch(uint32_t repeatLength, bool atEnd, uint64_t seed) {
    const Bytes block = randomBytes(repeatLength, seed);
    Bytes b = concat({block, wordSoup(3000, seed), Bytes(block.begin(), block.begin() + 70000 % repeatLength)});
    b.insert(b.end(), block.begin(), block.end());
    if (!atEnd) {
        const Bytes tail = wordSoup(500, seed + 1);
        b.insert(b.end(), tail.begin(), tail.end());
    }
    return b;
}

// Stretches of colliding triples, each followed by a run as long: a run
// inserts few positions, so the stretch's chain stays intact far below the
// last 32,768 positions, and the next stretch walks it.
static Bytes collidingBetweenRuns(size_t n, size_t stretch, uint64_t seed) {
    Bytes b;
    while (b.size() < n) {
        const Bytes part = collidingTriplesOf(positionHash('a', 'b', 'c'), stretch, seed);
        b.insert(b.end(), part.begin(), part.end());
        b.insert(b.end(), stretch, uint8_t(splitmix(seed)));
    }
    b.resize(n);
    return b;
}

// Colliding triples, a run and incompressible bytes that end in stored runs,
// after which the index is rebuilt with the old chains below it.
static Bytes collidingRunsAndNoise(size_t n, uint64_t seed) {
    Bytes b;
    while (b.size() < n) {
        const Bytes part = collidingTriplesOf(positionHash('a', 'b', 'c'), 16384, seed);
        b.insert(b.end(), part.begin(), part.end());
        b.insert(b.end(), 24576, uint8_t(splitmix(seed)));
        const Bytes noise = randomBytes(8192, splitmix(seed));
        b.insert(b.end(), noise.begin(), noise.end());
    }
    b.resize(n);
    return b;
}

// A lone triple of a second hash whose link slot a triple of the first hash
// takes over 32,768 positions later, with a link into the first hash's old
// stretch; every later walk of the second hash passes the lone triple and
// goes on down that old chain.
static Bytes collidingBehindLostSlots(size_t n, uint64_t seed) {
    const uint32_t first = positionHash('a', 'b', 'c'), second = positionHash('x', 'y', 'z');
    Bytes b;
    auto append = [&b](const Bytes &part) { b.insert(b.end(), part.begin(), part.end()); };
    while (b.size() < n) {
        append(collidingTriplesOf(first, 16384, seed));
        const size_t lone = b.size();
        append(collidingTriplesOf(second, 3, seed));
        b.resize(lone + kHashSize, uint8_t(splitmix(seed)));
        append(collidingTriplesOf(first, 3, seed));
        append(collidingTriplesOf(second, 16384, seed));
    }
    b.resize(n);
    return b;
}

std::vector<HostileInput> hostileInputs() {
    const uint64_t seed = 23;
    return {
        {"colliding triples between 40 KiB runs", collidingBetweenRuns(200000, 40960, seed), false},
        {"colliding triples between 4 KiB runs", collidingBetweenRuns(100000, 4096, seed), false},
        {"colliding triples, runs and noise", collidingRunsAndNoise(150000, seed), true},
        {"colliding triples behind lost link slots", collidingBehindLostSlots(140000, seed), false},
    };
}

std::vector<IndexLimitInput> indexLimitInputs() {
    const uint64_t seed = 99;
    return {
        {"repeats at the span's edge", spanEdgeRepeats(seed), true, false},
        {"repeats at the window's edge", windowEdgeRepeats(seed), false, false},
        {"stored runs then repeats of them", storedRunsThenRepeats(seed), false, true},
        {"colliding triples with repeats", collidingWithRepeats(seed), true, false},
        {"runs between long chains", runsBetweenChains(seed), true, false},
        {"match of 65,805 bytes at the end", longestMatch(65805, true, seed), false, false},
        {"match of 65,807 bytes at the end", longestMatch(65807, true, seed), false, false},
        {"match of 65,808 bytes", longestMatch(65808, false, seed), false, false},
        {"match of 65,809 bytes", longestMatch(65809, false, seed), false, false},
    };
}

}  // namespace kovra::test
