#include "report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kovra::bench {
namespace {

Measurement sample(std::string codec, int level, std::string input)
{
    Measurement m;
    m.codec = std::move(codec);
    m.level = level;
    m.label = m.codec;
    if (level != 0) {
        m.label += '-';
        m.label += std::to_string(level);
    }
    m.input = std::move(input);
    m.bytes = 1000000;
    m.compressedBytes = 400000;
    m.compressSeconds = 0.004;    // 250 MB/s
    m.decompressSeconds = 0.001;  // 1000 MB/s
    return m;
}

// The keys and their order are what scripts read; names with quotes,
// backslashes or control characters must stay valid JSON.
TEST(Report, JsonHasTheAgreedKeysAndEscapesNames)
{
    const Measurement results[] = {sample("zstd", 19, "all"), sample("kovra", 0, "odd \"name\"\\\n\x01")};
    std::ostringstream out;
    writeJson(out, results);
    EXPECT_EQ(out.str(),
              "[\n"
              " {\"codec\": \"zstd\", \"level\": 19, \"threads\": 1, \"input\": \"all\", \"bytes\": 1000000, "
              "\"ratio\": 2.5000, \"compress_mbps\": 250.00, \"decompress_mbps\": 1000.00},\n"
              " {\"codec\": \"kovra\", \"level\": 0, \"threads\": 1, \"input\": \"odd \\\"name\\\"\\\\\\n\\u0001\", "
              "\"bytes\": 1000000, \"ratio\": 2.5000, \"compress_mbps\": 250.00, "
              "\"decompress_mbps\": 1000.00}\n"
              "]\n");
}

TEST(Report, ScaleTableComparesEncodeCostWithTheReference)
{
    Measurement reference = sample("kovra", 0, "corpus-1MiB");
    Measurement hard = sample("kovra", 0, "hard-1MiB");
    hard.compressSeconds = reference.compressSeconds * 12.5;
    const Measurement results[] = {reference, hard};
    std::ostringstream out;
    writeScaleTable(out, results, "corpus-1MiB");
    EXPECT_NE(out.str().find("| corpus-1MiB | 1,000,000 | 2.500 | 250 | 1000 | 4.00 | 1.00x |"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("| hard-1MiB | 1,000,000 | 2.500 | 20.0 | 1000 | 50.00 | 12.50x |"), std::string::npos)
        << out.str();
}

// Each codec against its own cost on the reference, not another codec's; an
// input a codec skipped shows "-" and cannot be its worst; the reference
// never counts as a worst input, and a worst above the limit is marked.
TEST(Report, EncodeCostTableComparesEachCodecWithItsOwnReference)
{
    Measurement exactAll = sample("kovra", 0, "all");  // 4 ns/byte
    Measurement levelAll = sample("kovra-level", 9, "all");
    levelAll.compressSeconds = 0.1;  // 100 ns/byte
    Measurement exactBig = sample("kovra", 0, "corpus-16MiB");
    exactBig.compressSeconds = 0.005;  // 1.25x
    Measurement exactHard = sample("kovra", 0, "hard|1MiB");
    exactHard.compressSeconds = 0.05;  // 12.5x
    Measurement levelHard = sample("kovra-level", 9, "hard|1MiB");
    levelHard.compressSeconds = 0.23;  // 2.3x
    Measurement levelEasy = sample("kovra-level", 9, "easy");
    levelEasy.compressSeconds = 0.05;  // 0.5x
    const Measurement results[] = {exactAll, levelAll, exactBig, exactHard, levelHard, levelEasy};
    std::ostringstream out;
    writeEncodeCostTable(out, results, "all", 10);
    EXPECT_EQ(out.str(),
              "| Input | kovra | kovra-level-9 |\n"
              "|---|---:|---:|\n"
              "| all | 1.00x | 1.00x |\n"
              "| corpus-16MiB | 1.25x | - |\n"
              "| hard\\|1MiB | 12.50x | 2.30x |\n"
              "| easy | - | 0.50x |\n"
              "\n"
              "- kovra: worst 12.50x (hard\\|1MiB), more than 10x\n"
              "- kovra-level-9: worst 2.30x (hard\\|1MiB)\n");
}

// Framed KOVRA's ratio against the bare stream's on the same input, and each
// many-thread row's speed against the one-thread row of its codec.
TEST(Report, FrameNotesCompareWithTheBareStreamAndOneThread)
{
    Measurement bare = sample("kovra", 0, "all");
    Measurement one = sample("kovra-frame", 0, "all");
    one.label = "kovra-frame 1 thread";
    one.compressedBytes = 402000;  // ratio 2.4876, 0.50 % below 2.5
    Measurement two = one;
    two.label = "kovra-frame 2 threads";
    two.threads = 2;
    two.compressSeconds = one.compressSeconds / 1.8;
    two.decompressSeconds = one.decompressSeconds / 1.5;
    Measurement elsewhere = two;  // no one-thread row on this input
    elsewhere.input = "other";
    const Measurement results[] = {bare, one, two, elsewhere};
    std::ostringstream out;
    writeFrameNotes(out, results);
    EXPECT_EQ(out.str(),
              "- kovra-frame 1 thread on all: ratio 2.488, -0.50 % against the bare stream's 2.500\n"
              "- kovra-frame 2 threads on all: encode 1.80x, decode 1.50x the speed on 1 thread\n");
}

}  // namespace
}  // namespace kovra::bench
