// Buffers that share memory: every encoder refuses them before it writes a
// byte, and the decoder decodes in place exactly when its output never
// reaches stream bytes still to be read, refusing every other overlap with
// nothing written. ctest runs this on both decoding paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "stream_generator.h"
#include "support.h"

namespace kovra::test {
namespace {

using EncodeCall = std::function<int32_t(uint8_t *, uint32_t *, const uint8_t *, uint32_t, void *)>;

struct Encoder {
    const char *name;
    uint32_t workspaceSize;
    EncodeCall call;
};

std::vector<Encoder> encoders() {
    return {
        {"KovraEncode", 0,
         [](uint8_t *d, uint32_t *l, const uint8_t *s, uint32_t n, void *) { return KovraEncode(d, l, s, n); }},
        {"KovraEncodeWithWorkspace", KovraEncodeWorkspaceSize(), KovraEncodeWithWorkspace},
        {"KovraEncodeFastSized", KovraEncodeFastWorkspaceSize(),
         [](uint8_t *d, uint32_t *l, const uint8_t *s, uint32_t n, void *w) {
             return KovraEncodeFastSized(d, l, s, n, w, KovraEncodeFastWorkspaceSize());
         }},
    };
}

// One arena holding the output, the input and the workspace at chosen
// offsets, filled with a pattern so that any write shows.
struct Layout {
    const char *name;
    size_t dstAt, srcAt, workspaceAt;
    bool refused;
};

TEST(SharedBuffers, EveryEncoderRefusesThemBeforeWriting) {
    const Bytes input = wordSoup(3000, 7);
    const uint32_t n = uint32_t(input.size());
    const uint32_t cap = KovraMaxEncodedSize(n) + 1;
    const size_t ws = (cap + n + 64) & ~size_t(7);  // the workspace's place when it is apart
    const size_t arenaSize = ws + KovraEncodeFastWorkspaceSize();
    const std::vector<Layout> layouts = {
        {"input is the output (encoding in place)", 0, 0, ws, true},
        {"input at the end of the output's capacity", 0, cap - n, ws, true},
        {"output starting inside the input", n / 2, 0, ws, true},
        {"last byte of the capacity is the input's first", 0, cap - 1, ws, true},
        {"workspace over the input's last bytes", 0, cap, (cap + n - 1) & ~size_t(7), true},
        {"workspace over the output's first byte", 64, cap + 64, 0, true},
        {"apart, the input right after the capacity", 0, cap, ws, false},
    };
    for (const Encoder &e : encoders()) {
        for (const Layout &l : layouts) {
            SCOPED_TRACE(std::string(e.name) + ": " + l.name);
            const bool sharesWorkspace = l.workspaceAt != ws;
            if (sharesWorkspace && !e.workspaceSize) continue;  // its tables are its own
            // 8-aligned, for the fast encoder's workspace.
            std::unique_ptr<uint64_t[]> words(new uint64_t[arenaSize / 8 + 1]);
            uint8_t *arena = reinterpret_cast<uint8_t *>(words.get());
            for (size_t i = 0; i < arenaSize; ++i) arena[i] = uint8_t(i * 131 + 7);
            std::copy(input.begin(), input.end(), arena + l.srcAt);
            const Bytes before(arena, arena + arenaSize);

            uint32_t len = cap;
            const int32_t status =
                e.call(arena + l.dstAt, &len, arena + l.srcAt, n, e.workspaceSize ? arena + l.workspaceAt : nullptr);
            if (l.refused) {
                EXPECT_EQ(status, StatusInvalidArgument);
                EXPECT_EQ(len, cap);
                EXPECT_TRUE(Bytes(arena, arena + arenaSize) == before) << "the call wrote into its buffers";
            } else {
                ASSERT_EQ(status, StatusOk);
                EXPECT_EQ(decodeExact(Bytes(arena + l.dstAt, arena + l.dstAt + len)), input);
            }
        }
    }
}

// The decoder with `stream` placed `gap` bytes after the output's start in
// one buffer, against a decode of the same stream between separate buffers
// with the same capacity: either the same result and bytes, or a refusal
// that wrote nothing. Returns whether it was refused.
bool decodeInPlaceLikeApart(const Bytes &stream, int64_t gap, uint32_t capacity) {
    const uint32_t srcLen = uint32_t(stream.size());
    const int64_t dstAt = gap < 0 ? -gap : 0;
    const int64_t srcAt = gap < 0 ? 0 : gap;
    Bytes buffer(size_t(std::max<int64_t>(dstAt + capacity, srcAt + srcLen)), 0xA5);
    std::copy(stream.begin(), stream.end(), buffer.begin() + srcAt);
    const Bytes before = buffer;

    Bytes apart(capacity, 0xA5);
    uint32_t apartLen = capacity;
    const int32_t apartStatus = KovraDecode(apart.data(), &apartLen, stream.data(), srcLen);

    uint32_t len = capacity;
    const int32_t status = KovraDecode(buffer.data() + dstAt, &len, buffer.data() + srcAt, srcLen);
    if (status == StatusInvalidArgument) {
        EXPECT_EQ(len, capacity);
        EXPECT_TRUE(buffer == before) << "a refused decode wrote into the buffer";
        return true;
    }
    EXPECT_EQ(status, apartStatus);
    EXPECT_EQ(len, apartLen);
    if (status == StatusOk) {
        EXPECT_TRUE(std::equal(apart.begin(), apart.begin() + apartLen, buffer.begin() + dstAt))
            << "decoding in place gave other bytes";
    }
    return false;
}

// The margin the header promises: a stream at the end of a buffer of its
// decoded size plus this is always decoded in place.
uint32_t promisedMargin(const Bytes &stream) { return uint32_t(stream.size() / 4 + 16); }

// Stream at the end of the buffer: the gap is the capacity less the stream.
bool decodeAtTheEnd(const Bytes &stream, uint32_t capacity) {
    return decodeInPlaceLikeApart(stream, int64_t(capacity) - int64_t(stream.size()), capacity);
}

TEST(DecodeInPlace, EncoderOutputAtTheEndOfItsBufferWithThePromisedMargin) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"word soup", wordSoup(200000, 3)},
        {"random bytes (stored runs)", randomBytes(100000, 4)},
        {"zeros (long matches)", repeat(0, 300000)},
        {"unique triples (literals)", deBruijn3(50000)},
    };
    for (const auto &file : corpusFiles()) inputs.emplace_back(file.filename().string(), readFile(file));
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        const Encoded e = encode(input);
        ASSERT_EQ(e.status, StatusOk);
        EXPECT_FALSE(decodeAtTheEnd(e.stream, uint32_t(input.size()) + promisedMargin(e.stream)));
    }
}

// Any stream, at any gap: never other bytes than a decode between separate
// buffers; refusals only where the output would catch up with the input, and
// never with the promised margin.
TEST(DecodeInPlace, GeneratedStreamsAtEveryGapDecodeAlikeOrAreRefused) {
    uint64_t seed = 11;
    GeneratorLimits limits;
    limits.maxOutput = 1 << 15;
    int refusedSomewhere = 0, checked = 0;
    for (int i = 0; i < 600; ++i) {
        const Bytes choices = randomBytes(16 + splitmix(seed) % 600, seed);
        ChoiceSource source(choices.data(), choices.size());
        const GeneratedStream g = generateStream(source, limits);
        if (g.stream.empty()) continue;
        SCOPED_TRACE("stream " + std::to_string(i) + ": " + toHex(Bytes(g.stream.begin(),
                                                                          g.stream.begin() + std::min<size_t>(g.stream.size(), 64))));
        uint64_t size = 0;
        const bool valid = KovraDecodedSize(g.stream.data(), uint32_t(g.stream.size()), &size) == StatusOk;
        const uint32_t decoded = uint32_t(std::max<uint64_t>(size, 1));
        if (valid && size >= 1) {
            ++checked;
            EXPECT_FALSE(decodeAtTheEnd(g.stream, decoded + promisedMargin(g.stream)));
        }
        for (const int64_t gap : {int64_t(-1), int64_t(0), int64_t(1), int64_t(2), int64_t(3), int64_t(7),
                                  int64_t(16), int64_t(g.stream.size() / 8), int64_t(decoded) - int64_t(g.stream.size()),
                                  int64_t(decoded) + 8 - int64_t(g.stream.size())}) {
            SCOPED_TRACE("gap " + std::to_string(gap));
            const uint32_t capacity = uint32_t(std::max<int64_t>(1, std::max<int64_t>(gap, 0) + int64_t(g.stream.size())));
            const bool refused = decodeInPlaceLikeApart(g.stream, gap, capacity);
            if (gap < 0) {
                EXPECT_TRUE(refused) << "a stream before its output was decoded";
            }
            refusedSomewhere += refused;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(refusedSomewhere, 100);
}

TEST(DecodeInPlace, ExactLimits) {
    // Literals take at least as many bytes as they give, so a stream of
    // literals and stored runs decodes over itself; a match gives more than
    // it takes, so a stream of one cannot.
    const Encoded literals = encode(deBruijn3(20000));
    ASSERT_EQ(literals.status, StatusOk);
    EXPECT_FALSE(decodeInPlaceLikeApart(literals.stream, 0, uint32_t(literals.stream.size())));
    const Encoded stored = encode(randomBytes(20000, 9));
    ASSERT_EQ(stored.status, StatusOk);
    EXPECT_FALSE(decodeInPlaceLikeApart(stored.stream, 0, uint32_t(stored.stream.size())));
    const Encoded zeros = encode(repeat(0, 20000));
    ASSERT_EQ(zeros.status, StatusOk);
    EXPECT_TRUE(decodeInPlaceLikeApart(zeros.stream, 0, 20000));
    // The output starting one byte into the stream overwrites it at once.
    EXPECT_TRUE(decodeInPlaceLikeApart(literals.stream, -1, 20000));
}

}  // namespace
}  // namespace kovra::test
