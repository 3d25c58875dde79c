// The progress line of long work: what it tells for each state of the work,
// and when the tool shows it at all.
#include <gtest/gtest.h>

#include "progress.h"

namespace {

using kovra::cli::ProgressState;

// Each case pins the exact text, so rounding and units (1 KB is 1000 bytes) count too. With a
// usable total, the amount, percent, rate and time left follow `consumed`: 250 MB in 2.5 s is
// 100.0 MB/s, and the 750 MB that remain take 7.5 s, shown as 0:08. Without a total the amount and
// rate follow `bytesRead`, as the case with 8 MB read and 4 MB consumed shows. The ratio is
// consumed over produced when encoding and the inverse when decoding: 120 MB from 40 MB is 3.00.
TEST(ProgressLine, TellsBytesRateRatioAndWhatIsLeft) {
    const struct {
        const char *what;
        ProgressState state;
        const char *line;
    } cases[] = {
        {"one file of known size, encoding",
         {.bytesRead = 250'000'000,
          .consumed = 250'000'000,
          .produced = 100'000'000,
          .totalBytes = 1'000'000'000,
          .seconds = 2.5},
         "kovra: 250.0 MB of 1.0 GB (25%), 100.0 MB/s, ratio 2.50, 0:08 left"},
        {"several files, decoding: the ratio is decoded over encoded",
         {.filesDone = 1,
          .totalFiles = 3,
          .bytesRead = 40'000'000,
          .consumed = 40'000'000,
          .produced = 120'000'000,
          .totalBytes = 80'000'000,
          .seconds = 4,
          .decoding = true},
         "kovra: 1/3 files, 40.0 MB of 80.0 MB (50%), 10.0 MB/s, ratio 3.00, 0:04 left"},
        {"a pipe: no size, so no percent and no time left",
         {.bytesRead = 5'500'000'000,
          .consumed = 5'500'000'000,
          .produced = 2'000'000'000,
          .totalBytes = std::nullopt,
          .seconds = 10},
         "kovra: 5.5 GB, 550.0 MB/s, ratio 2.75"},
        {"blocks in flight: the ratio is that of the blocks finished",
         {.bytesRead = 8'000'000,
          .consumed = 4'000'000,
          .produced = 1'000'000,
          .totalBytes = std::nullopt,
          .seconds = 1},
         "kovra: 8.0 MB, 8.0 MB/s, ratio 4.00"},
        {"nothing finished yet: nothing done, no ratio and no time left",
         {.bytesRead = 999, .totalBytes = 4000, .seconds = 1},
         "kovra: 0 B of 4.0 KB (0%), 0 B/s"},
        {"all read, half of it coded: the time left is that of the other half",
         {.bytesRead = 4000, .consumed = 2000, .produced = 1000, .totalBytes = 4000, .seconds = 2},
         "kovra: 2.0 KB of 4.0 KB (50%), 1.0 KB/s, ratio 2.00, 0:02 left"},
        {"an hour and more left",
         {.bytesRead = 1'000'000,
          .consumed = 1'000'000,
          .produced = 1'000'000,
          .totalBytes = 10'000'000'000,
          .seconds = 1},
         "kovra: 1.0 MB of 10.0 GB (0%), 1.0 MB/s, ratio 1.00, 2:46:39 left"},
        {"an input that grew past its size: no percent",
         {.bytesRead = 3000, .consumed = 3000, .produced = 1000, .totalBytes = 2000, .seconds = 1},
         "kovra: 3.0 KB, 3.0 KB/s, ratio 3.00"},
    };
    // The trace puts the case's description into the failure message, since the two lines alone
    // would not tell which rule broke.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kovra::cli::progressText(c.state), c.line);
    }
}

// In a narrow terminal the parts that tell least go first, then the line
// is cut: it never wraps.
TEST(ProgressLine, FitsTheWidthGiven) {
    // The first case of the test above with a file count added, so that the line has every part
    // that can be dropped.
    const ProgressState state{.filesDone = 1,
                              .totalFiles = 3,
                              .bytesRead = 250'000'000,
                              .consumed = 250'000'000,
                              .produced = 100'000'000,
                              .totalBytes = 1'000'000'000,
                              .seconds = 2.5};
    // Width 0 sets no limit. The full line has 77 characters, and each of the next four widths is
    // one less than the line before it needs, so each forces out one more part: the ratio (77 to
    // 65), the rate (to 53), the file count (to 42), then the time left (to 31). At 20 nothing
    // more is dropped and the text is cut mid-part. A change in the length of any part moves these
    // widths.
    const struct {
        size_t width;
        const char *line;
    } cases[] = {
        {0, "kovra: 1/3 files, 250.0 MB of 1.0 GB (25%), 100.0 MB/s, ratio 2.50, 0:08 left"},
        {77, "kovra: 1/3 files, 250.0 MB of 1.0 GB (25%), 100.0 MB/s, ratio 2.50, 0:08 left"},
        {76, "kovra: 1/3 files, 250.0 MB of 1.0 GB (25%), 100.0 MB/s, 0:08 left"},
        {64, "kovra: 1/3 files, 250.0 MB of 1.0 GB (25%), 0:08 left"},
        {52, "kovra: 250.0 MB of 1.0 GB (25%), 0:08 left"},
        {41, "kovra: 250.0 MB of 1.0 GB (25%)"},
        {20, "kovra: 250.0 MB of 1"},
    };
    // The width is enough to name the failing case here, as the state is the same in all of them.
    for (const auto &c : cases)
        EXPECT_EQ(kovra::cli::progressText(state, c.width), c.line) << c.width;
}

// The first argument is the verbosity, where 0 is quiet, and the second tells whether standard
// error is a terminal. An explicit choice overrides the terminal test in both directions; the
// calls without one rely on the default argument.
TEST(ProgressLine, ShownOnlyOnATerminalAndNotWhenQuiet) {
    using Choice = kovra::cli::Options::Progress;
    EXPECT_TRUE(kovra::cli::progressWanted(1, true));
    EXPECT_TRUE(kovra::cli::progressWanted(2, true));
    EXPECT_FALSE(kovra::cli::progressWanted(0, true)) << "-q";
    EXPECT_FALSE(kovra::cli::progressWanted(1, false)) << "standard error is not a terminal";
    EXPECT_TRUE(kovra::cli::progressWanted(1, false, Choice::Always)) << "--progress";
    EXPECT_FALSE(kovra::cli::progressWanted(1, true, Choice::Never)) << "--no-progress";
}

}  // namespace
