/*
 * Turns the command line into the Options that the rest of the tool works from, or into an exit
 * code when there is nothing to run. parseCommandLine first looks at the raw arguments for forms
 * the parser would misread. It then lets CLI11 fill Options and Flags through bound variables, and
 * derives the mode, level, sizes and thread split from what was given. Flags keeps the option
 * handles, so that later steps can ask whether an option was given and which of several came last.
 * The order matters: conflictIn judges values that the steps before it have set, and the thread
 * split needs the final list of inputs.
 */
#include "options.h"

#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iostream>
#include <string_view>
#include <thread>

#include "folders.h"
#include "kovra/files.h"
#include "kovra/frame_stream.h"
#include "kovra32.h"
#include "kovra32_frame.h"

namespace kovra::cli {
namespace {

constexpr const char *kDescription =
    "Encodes each FILE to FILE.kovra, or decodes FILE.kovra back to FILE.\n"
    "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
    "Writes frames, which carry checksums; --bare writes bare streams. An empty file\n"
    "decodes to an empty file, and with --bare an empty file encodes to one.";

// Some figures here restate code and must change with it. The memory formula is that of
// framedMemory: with 4 block threads and 4 MiB blocks, (2 x 4 + 2) x 4 MiB = 40 MiB. Exit status 2
// is what usageError returns.
constexpr const char *kFooter =
    "Examples:\n"
    "  kovra notes.txt              encode to notes.txt.kovra, keeping notes.txt\n"
    "  kovra -d --rm *.kovra        decode each file, removing it once decoded\n"
    "  tar c dir | kovra > dir.tar.kovra\n"
    "  tar -I kovra -cf dir.tar.kovra dir    and  tar -I kovra -xf dir.tar.kovra\n"
    "  kovra -c a b > ab.kovra      frames joined: decodes to a, then b\n"
    "  kovra -r dir                 encode every file below dir\n"
    "  kovra --bare small.bin       one bare stream, for readers of the codec alone\n"
    "\n"
    "Frames and bare streams: by default a file becomes a frame: any size, read and\n"
    "written in pieces, a checksum on every block and on the content, so that damage\n"
    "and truncation are found, as gzip, xz and zstd find them. --bare writes one bare\n"
    "stream instead, the codec's own format: less than 2 GiB, no header and no\n"
    "checksum (-t finds streams that are malformed or cut inside a token, not one cut\n"
    "exactly between tokens). -d, -t and -l recognise frames by their first bytes;\n"
    "with --bare they read every input as one bare stream.\n"
    "\n"
    "Which level to choose (time and size against the default, -3, on a mixed corpus):\n"
    "  level      time     size      for\n"
    "  -1         0.5x     +15 %     scratch data, fast links\n"
    "  -2         0.7x     +3 %      much data and little time\n"
    "  -3         1x       1x        every day: smaller than --exact at 4x its speed\n"
    "  -4 .. -6   1.6-6x   -1..-3 %  files written once and read often\n"
    "  -7 .. -9   9-90x    -5..-9 %  archives, data sent to many\n"
    "  --exact    4x       +6 %      KovraEncode's bytes, as earlier versions wrote them\n"
    "Every level's output is read by every reader of the format.\n"
    "\n"
    "Threads: -T N works on up to N files at once; the N threads are shared out among\n"
    "them, so one framed file gets all N for its blocks.\n"
    "Memory: files worked on at once hold at most --memory bytes of data between them\n"
    "(their inputs and outputs), plus the data of the one file whose result is next\n"
    "in line, which never waits for the others. A bare stream is held whole (and its\n"
    "output too when encoded; decoded, the output goes through 3 MiB of buffers); a\n"
    "framed file holds (2 x T + 2) x the block size, T being its block threads,\n"
    "whatever its size (about 40 MiB with the default 4 MiB blocks and -T 4).\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n"
    "Output to standard output cannot be taken back: decoding a damaged frame writes\n"
    "the blocks before the damage, then fails; in a frame without block checksums\n"
    "that can include damaged blocks, found only by the content checksum at its end.\n"
    "A bare stream is checked for its size beside the decode: to standard output a\n"
    "malformed one, or one past --max-size, may write part of its output first.\n"
    "On a terminal, long work shows its progress on standard error (not with -q).\n"
    "Installed under two more names: kovracat is kovra -dc, unkovra is kovra -d.";

// Options registered with the same group string are listed under one heading in the help, so these
// texts are both the keys and the headings.
constexpr const char *kModes = "Modes (encode by default)";
constexpr const char *kOutput = "Output";
constexpr const char *kLevels = "Encoder levels (default -3; the last one given counts)";
constexpr const char *kLimits = "Work and limits";
constexpr const char *kMessages = "Messages";

// The tool's own version and that of the codec library it was linked with.
std::string versionText() {
    return std::string("kovra ") + KOVRA_VERSION + "\nkovra32 library " + KovraVersion();
}

// Handles and raw texts that live beside Options during parsing. The CLI::App owns the options
// pointed to, so the handles are good only while it lives, and those without an initializer hold
// nothing usable until addOptions has run.
struct Flags {
    CLI::Option *decode, *test, *list, *bench, *output, *toStdout, *remove, *keep;
    CLI::Option *encode = nullptr, *progress = nullptr, *noProgress = nullptr;
    CLI::Option *frame, *bare, *blockSize;
    // The index is the level itself: levelAsked returns the position found here as the level, so
    // the order must not change.
    CLI::Option *levels[10] = {};  // [0] --exact, then -1 .. -9
    // Filled from levelAsked after the parse, for conflictIn: options.level alone cannot tell a
    // default from the same level asked for.
    bool levelGiven = false;
    // Sizes stay text until readSizes parses them; an empty string there means the option was not
    // given.
    std::string maxSize, memory, blockSizeText;
    bool quiet = false;
    // Counts repeats, so -vv gives 2.
    int verbose = 0;
};

// Binds the options to fields of options and flags by reference, so both must stay in place until
// the parse is over. Flags registered without a variable are read afterwards through count() and
// the parse order, which is how "the last one counts" is decided.
void addOptions(CLI::App &app, Options &options, Flags &flags) {
    app.add_option("FILE", options.inputs, "Files to work on (- for standard input)")->type_name("");
    flags.decode = app.add_flag("-d,--decode,--decompress,--uncompress")
                       ->description("Decode instead of encode")
                       ->group(kModes);
    flags.encode =
        app.add_flag("-z,--compress")->description("Encode (the default; the last of -z and -d counts)")->group(kModes);
    flags.test =
        app.add_flag("-t,--test")->description("Check that each file is a valid stream; write nothing")->group(kModes);
    flags.list =
        app.add_flag("-l,--list")->description("Show encoded size, decoded size and ratio of each file")->group(kModes);
    flags.bench = app.add_flag("-b,--bench")
                      ->description("Measure in-memory encode and decode speed of each file")
                      ->group(kModes);

    flags.output =
        app.add_option("-o,--output", options.output, "Output file, with one input")->type_name("OUT")->group(kOutput);
    // Bound to options.toStdout and kept as a handle too: conflictIn asks the handle whether -c
    // itself was given.
    flags.toStdout = app.add_flag("-c,--stdout", options.toStdout, "Write to standard output")->group(kOutput);
    app.add_flag("-f,--force", options.force, "Overwrite existing outputs; encode names ending in .kovra")
        ->group(kOutput);
    flags.remove =
        app.add_flag("--rm")->description("Remove each input once its output file is complete")->group(kOutput);
    flags.keep = app.add_flag("-k,--keep")
                     ->description("Keep inputs (the default; the last of -k and --rm counts)")
                     ->group(kOutput);

    flags.frame = app.add_flag("--frame")
                      ->description("Encode to frames: any size, streamed, with checksums (the default)")
                      ->group(kOutput);
    flags.bare = app.add_flag("--bare")
                     ->description(
                         "Encode to one bare stream, no header nor checksum; with -d, -t, -l: "
                         "read inputs as bare streams")
                     ->group(kOutput);
    flags.blockSize = app.add_option("--block-size", flags.blockSizeText,
                                     "Block size of frames: a power of two from 64K to 64M (default 4M)")
                          ->type_name("SIZE")
                          ->group(kOutput);
    app.add_flag("--no-index", options.noIndex,
                 "Write frames without the index after their end, for readers older than it (by default "
                 "frames end with an index of their blocks, which lets readers seek)")
        ->group(kOutput);

    static const char *const kLevelUse[10] = {
        "Encode with the exact encoder: KovraEncode's bytes, as earlier versions wrote them; slow",
        "Encode at level 1: the fastest",
        "Encode at level 2",
        "Encode at level 3 (the default)",
        "Encode at level 4",
        "Encode at level 5",
        "Encode at level 6",
        "Encode at level 7",
        "Encode at level 8",
        "Encode at level 9: the smallest output, the slowest"};
    // Relies on the levels being consecutive and fitting the ten entries of kLevelUse and
    // flags.levels. The two ends and the fastest level get long names; level 4, for one, becomes
    // just "-4".
    for (int level = KovraLevelExact; level <= KovraLevelBest; ++level) {
        const std::string names = level == KovraLevelExact  ? "--exact"
                                  : level == KovraLevelFastest ? "-1,--fast"
                                  : level == KovraLevelBest    ? "-9,--best"
                                                               : "-" + std::to_string(level);
        flags.levels[level] = app.add_flag(names)->description(kLevelUse[level])->group(kLevels);
    }

    // 0 stands for "not chosen" and is replaced by coreCount() after the parse. The empty
    // description keeps the range check from adding its own text to the help.
    app.add_option("-T,--threads", options.threads,
                   "Threads, shared by files and frame blocks; 0: the processors it may run on (default)")
        ->type_name("N")
        ->check(CLI::Range(0u, 1024u).description(""))
        ->group(kLimits);
    app.add_option("--max-size", flags.maxSize,
                   "Refuse what decodes to more (default 2GiB-1, bare streams at most 4GiB-1; frames: no limit)")
        ->type_name("SIZE")
        ->group(kLimits);
    app.add_option("--memory", flags.memory, "Data held at once, all files together (default: a quarter of the memory)")
        ->type_name("SIZE")
        ->group(kLimits);

    app.add_flag("-r,--recursive", options.recursive,
                 "Take each folder given for the files in it and below (encoding skips .kovra files; "
                 "-d, -t, -l take only those)")
        ->group(kLimits);
    flags.progress = app.add_flag("--progress")
                         ->description("Show the progress line even when standard error is not a terminal")
                         ->group(kMessages);
    flags.noProgress = app.add_flag("--no-progress")->description("Never show the progress line")->group(kMessages);
    app.add_flag("-v,--verbose", flags.verbose, "Tell more about each file")->group(kMessages);
    app.add_flag("-q,--quiet", flags.quiet, "Print only errors")->group(kMessages);
    app.set_help_flag("-h,--help", "Show this help and exit")->group(kMessages);
    // The parser reports help and version by throwing, with exit code 0; parseCommandLine tells
    // them from real errors by that code.
    app.set_version_flag("-V,--version", versionText, "Show the versions of the tool and the codec library")->group(kMessages);
}

// Of flags that exclude one another, the one given last, or null.
template <class OptionList>
const CLI::Option *lastAmong(const CLI::App &app, const OptionList &flags) {
    // The parse order has an entry for each time an option occurred, so the first match from the
    // back is the last one given: "-k --rm -k" yields keep.
    const auto &order = app.parse_order();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (std::find(std::begin(flags), std::end(flags), *it) != std::end(flags))
            return *it;
    // None of them was given; callers turn this null into their default.
    return nullptr;
}

// A braced list cannot be deduced as lastAmong's template parameter, so this overload names the
// type for callers that pass a few handles.
const CLI::Option *lastOf(const CLI::App &app, std::initializer_list<const CLI::Option *> flags) {
    return lastAmong(app, flags);
}

// With two of -t, -l and -b, the first tested here is returned, which does no harm because
// conflictIn refuses the pair later. With neither -d nor -z, lastOf gives null, which is not the
// decode handle, so the mode is Encode.
Mode modeOf(const CLI::App &app, const Flags &flags) {
    if (flags.test->count())
        return Mode::Test;
    if (flags.list->count())
        return Mode::List;
    if (flags.bench->count())
        return Mode::Bench;
    return lastOf(app, {flags.decode, flags.encode}) == flags.decode ? Mode::Decode : Mode::Encode;
}

Options::Progress progressAsked(const CLI::App &app, const Flags &flags) {
    const CLI::Option *last = lastOf(app, {flags.progress, flags.noProgress});
    if (!last)
        return Options::Progress::Auto;
    return last == flags.progress ? Options::Progress::Always : Options::Progress::Never;
}

// The processors the tool may run on (as taskset or a container's limit
// sets them), not all the machine has.
unsigned coreCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The call fails when the kernel's CPU mask does not fit a cpu_set_t, and then the count of
    // the standard library serves instead.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 for "unknown"; the result must be at least 1, since it
    // replaces the 0 of an unset -T.
    return cores == 0 ? 1 : cores;
}

// The default for --memory. Where the system does not tell its memory, 1 GiB is taken.
uint64_t quarterOfMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t{1} << 30;
    // Divides before multiplying, which keeps the product small and loses at most three pages:
    // 4194304 pages of 4096 bytes give 1048576 x 4096, or 4 GiB.
    return static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(pageSize);
}

// Whole, non-negative byte counts with an optional unit: K, M, G, T (each
// 1024 times the one before, with or without a following "B" or "iB").
std::optional<uint64_t> parseSize(const std::string &text) {
    // The number must start at the first character, so "-5", "+5" and " 5" have no digits and are
    // refused. The cast is needed because isdigit is undefined for negative char values.
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, as an overflow would wrap unnoticed. For 18446744073709551616
        // (2^64) the last digit is 6 and value is 1844674407370955161, one more than (UINT64_MAX -
        // 6) / 10, so it is refused; with a last digit of 5 it passes.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Everything after the digits must be a unit as a whole, in either case: "2GiB" leaves "gib",
    // which matches "g" + "ib", gives power 3 and so 2 x 1024^3 = 2147483648. "2.5G" leaves ".5g"
    // and is refused.
    std::string unit = text.substr(digits);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *const kUnits[] = {"k", "m", "g", "t"};
    // Stays -1 when no unit matches, which tells an unknown unit from plain bytes (0).
    int power = -1;
    if (unit.empty() || unit == "b")
        power = 0;
    for (int i = 0; i < 4; ++i)
        if (unit == kUnits[i] || unit == std::string(kUnits[i]) + "b" || unit == std::string(kUnits[i]) + "ib")
            power = i + 1;
    if (power < 0)
        return std::nullopt;
    for (int i = 0; i < power; ++i) {
        // Checked at each step: 16777216T is 2^24 x 2^40 = 2^64, and is refused at the fourth
        // step, where 2^54 exceeds UINT64_MAX / 1024.
        if (value > UINT64_MAX / 1024)
            return std::nullopt;
        value *= 1024;
    }
    return value;
}

// The later of -k and --rm wins, as the last word of the user.
bool removeInputAsked(const CLI::App &app, const Flags &flags) {
    // With neither given, lastOf returns null and inputs are kept.
    return lastOf(app, {flags.remove, flags.keep}) == flags.remove;
}

// The encoder level: the last of --exact, -1 ... -9, --fast and --best, as
// the last word of the user; the library's default level when none was given.
std::optional<int> levelAsked(const CLI::App &app, const Flags &flags) {
    const CLI::Option *last = lastAmong(app, flags.levels);
    if (!last)
        return std::nullopt;
    // The position in flags.levels is the level: "--fast -5" finds entry 5, and --exact gives 0.
    return int(std::find(std::begin(flags.levels), std::end(flags.levels), last) - std::begin(flags.levels));
}

// Level options the parser would misread: "-12" as -1 -2, "-10" as -1 and a
// file named "-0" (and "-0" alone as a file), "--fast=3" as a flag with a
// value. They are refused, naming the levels there are; a file named so is
// given after "--" or as "./-0".
std::optional<std::string> misreadLevel(int argc, char **argv) {
    // Looks at raw arguments, before the parser splits them, and so also refuses such a word where
    // it is meant as the value of another option, as in "-o -12".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        // A single digit such as "-3" has size 2 and passes, except "-0". "-1f" passes too, as it
        // is not all digits, and the parser reads it as -1 -f.
        const bool digits = (arg.size() > 2 || arg == "-0") && arg[0] == '-' &&
                            std::all_of(arg.begin() + 1, arg.end(), [](unsigned char c) { return std::isdigit(c); });
        const bool withValue = arg.starts_with("--fast=") || arg.starts_with("--best=") || arg.starts_with("--exact=");
        if (digits || withValue)
            return arg + ": the encoder levels are -1 (the fastest) to -9 (the smallest output), " +
                   "--fast (-1), --best (-9) and --exact (the exact encoder); the default is -" +
                   std::to_string(KovraLevelDefault);
    }
    return std::nullopt;
}

// The later of --frame and --bare wins, as with -k and --rm.
bool bareAsked(const CLI::App &app, const Flags &flags) {
    // With neither given, the comparison with null is false, and frames are written.
    return lastOf(app, {flags.bare, flags.frame}) == flags.bare;
}

// Checks that need several options at once; returns a message when they clash.
std::optional<std::string> conflictIn(const Options &options, const Flags &flags) {
    // Needs options.mode, removeInput and frame and flags.levelGiven set beforehand, and the
    // inputs already expanded from folders. The first clash found is the one reported.
    const CLI::Option *modes[] = {flags.test, flags.list, flags.bench};
    int modeCount = 0;
    // Adds one for each mode given, however often: "-t -t" counts 1, "-t -l" counts 2.
    for (const auto *mode : modes)
        modeCount += mode->count() > 0;
    if (modeCount > 1)
        return "choose one of -t, -l and -b";
    if (flags.bench->count() && flags.decode->count())
        return "-b measures both directions; it does not take -d";
    if (modeCount > 0 && (flags.output->count() || flags.toStdout->count()))
        return "-t, -l and -b write no output file; -o and -c do not go with them";
    if (modeCount > 0 && options.removeInput)
        return "-t, -l and -b keep their inputs; --rm does not go with them";
    // "-c -o -" is let through, since both name standard output.
    if (flags.toStdout->count() && options.output && *options.output != kStdinName)
        return "-c writes to standard output and -o to a file; choose one";
    // "-o -" has not been folded into toStdout yet at this point, so both spellings are tested.
    if (options.removeInput && (options.toStdout || (options.output && *options.output == kStdinName)))
        return "--rm removes an input once its output file is complete, and standard output is not one";

    size_t stdinCount = 0;
    for (const auto &input : options.inputs)
        stdinCount += input == kStdinName;
    if (stdinCount > 1)
        return "standard input can be read only once";
    // Counts the inputs after folders were expanded: "-r dir -o out" is refused when dir yields
    // three files and accepted when it yields one. It also stops "-o -" with several inputs, so
    // the next check need look at toStdout alone.
    if (options.output && options.inputs.size() > 1)
        return "-o names the output of one input, and " + std::to_string(options.inputs.size()) + " were given";
    // Frames joined are one valid file, as gzip -c a b writes; bare streams
    // joined could not be told apart.
    if (options.mode == Mode::Encode && options.toStdout && options.inputs.size() > 1 && !options.frame)
        return "-c with several files would join their bare streams, which cannot then be told apart; "
               "frames (without --bare) can be joined";
    // -z together with -d is no clash, as the last of them wins in modeOf.
    if (flags.encode->count() && (flags.test->count() || flags.list->count()))
        return "-z encodes; -t and -l do not go with it";
    const bool reads = options.mode == Mode::Decode || options.mode == Mode::Test || options.mode == Mode::List;
    // --bare is not refused here, because when reading it has a meaning of its own: see readAsBare
    // in parseCommandLine.
    if (reads && (flags.frame->count() || flags.blockSize->count()))
        return "--frame and --block-size choose how to encode; -d, -t and -l recognise frames by themselves";
    if ((options.mode == Mode::Decode || options.mode == Mode::Test || options.mode == Mode::List) &&
        flags.levelGiven)
        return "-1 ... -9, --fast, --best and --exact choose how to encode; -d, -t and -l read any level";
    // Judges the outcome, not the flags: "--bare --frame --block-size 1M" is accepted because the
    // later --frame won.
    if (flags.blockSize->count() && !options.frame)
        return "--block-size sets the block size of frames, and --bare writes none";
    return std::nullopt;
}

// Sets the defaults first, then overwrites those for which a text was given. Returns a message for
// the first text that is not valid.
std::optional<std::string> readSizes(Options &options, const Flags &flags) {
    options.maxSize = kMaxCodecInput;
    options.memoryLimit = quarterOfMemory();
    // The members are references, so writing size.value in the loop stores straight into options.
    const struct {
        const char *option;
        const std::string &text;
        uint64_t &value;
    } sizes[] = {{"--max-size", flags.maxSize, options.maxSize}, {"--memory", flags.memory, options.memoryLimit}};
    for (const auto &size : sizes) {
        if (size.text.empty())
            continue;
        const auto parsed = parseSize(size.text);
        if (!parsed)
            return std::string(size.option) + ": '" + size.text +
                   "' is not a size: a whole number of bytes below 2^64, with K, M, G or T after it if you like "
                   "(such as 500M or 2GiB)";
        size.value = *parsed;
    }
    // maxSize holds a default even when nothing was asked; this flag tells a limit the user set
    // from that default.
    options.maxSizeGiven = !flags.maxSize.empty();
    options.blockSize = kDefaultFrameBlockSize;
    // A power of two has one bit set, so value & (value - 1) is 0: 128K passes, while 96K (0x18000
    // & 0x17FFF = 0x10000) does not. The lower bound also excludes 0, which the bit test would let
    // through, and the upper one makes the cast to 32 bits lossless.
    if (!flags.blockSizeText.empty()) {
        const auto parsed = parseSize(flags.blockSizeText);
        if (!parsed || *parsed < KovraFrameMinBlockSize || *parsed > KovraFrameMaxBlockSize ||
            (*parsed & (*parsed - 1)) != 0)
            return "--block-size: '" + flags.blockSizeText +
                   "' is not a block size: a power of two from 64K to 64M (64K, 128K, ..., 32M, 64M)";
        options.blockSize = static_cast<uint32_t>(*parsed);
    }
    return std::nullopt;
}

// "--max-size=" with nothing after the = would take the next argument as
// its value: an empty value is refused instead.
std::optional<std::string> emptyValueIn(int argc, char **argv) {
    // The first = must also be the last character, so "--output=a=" is left alone: its value is
    // "a=". Arguments after "--" are file names and are not examined.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg.starts_with("--") && arg.size() > 3 && arg.back() == '=' &&
            arg.find('=') == arg.size() - 1)
            return std::string(arg) + ": the value after the = is missing";
    }
    return std::nullopt;
}

// An option given an empty argument (--max-size "") would count as not
// given at all: it is refused, as a value that is not one.
std::optional<std::string> emptyValueGiven(const CLI::App &app) {
    // Runs after the parse, on the values collected. A type size of 0 marks plain flags, which
    // take no value, and the FILE operands are skipped as positional.
    for (const CLI::Option *option : app.get_options())
        if (option->nonpositional() && option->get_type_size() != 0 && option->count() > 0)
            for (const std::string &value : option->results())
                if (value.empty())
                    return option->get_name() + ": the value is empty";
    return std::nullopt;
}

// The arguments after the program's name, in the reverse order CLI11 takes
// them, led by what the name stands for: kovracat is kovra -dc and unkovra
// kovra -d, as zcat and gunzip are gzip's.
std::vector<std::string> argumentsFor(int argc, char **argv) {
    std::vector<std::string> args;
    // argc may be 0, and a string_view must not be built from the null argv[0] there.
    const std::string_view program = argc > 0 ? std::string_view(argv[0]) : std::string_view();
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name; "/usr/bin/kovracat" becomes "kovracat".
    const std::string_view name = program.substr(program.find_last_of('/') + 1);
    if (name == "kovracat")
        args.push_back("-dc");
    else if (name == "unkovra")
        args.push_back("-d");
    // The user's arguments follow the implied ones, so a later -z overrides the -d of unkovra.
    // "kovracat a b" becomes -dc, a, b, and is handed over as b, a, -dc.
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    std::reverse(args.begin(), args.end());
    return args;
}

// Prints and returns the exit code in one go, so that callers can place it directly in a
// ParseResult.
int usageError(const std::string &message) {
    std::cerr << "kovra: " << message << "\nTry 'kovra --help' for more information.\n";
    return 2;
}

}  // namespace

// Returns either options to run with, or no options and the exit code main should return; messages
// have been printed by then.
ParseResult parseCommandLine(int argc, char **argv) {
    CLI::App app(kDescription, "kovra");
    app.footer(kFooter);
    Options options;
    options.threads = 0;
    Flags flags;
    addOptions(app, options, flags);

    // This check and the next come before the parse because the parser would accept these forms
    // with another meaning.
    if (auto problem = misreadLevel(argc, argv))
        return {std::nullopt, usageError(*problem)};
    if (auto problem = emptyValueIn(argc, argv))
        return {std::nullopt, usageError(*problem)};
    try {
        app.parse(argumentsFor(argc, argv));
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0)
            return {std::nullopt, app.exit(error)};  // --help or --version
        return {std::nullopt, usageError(error.what())};
    }

    if (auto problem = emptyValueGiven(app))
        return {std::nullopt, usageError(*problem)};
    // The mode comes first among the derived values: the folder search, readAsBare and conflictIn
    // depend on it.
    options.mode = modeOf(app, flags);
    options.progress = progressAsked(app, flags);
    // 0 is quiet, 1 the default, and each -v adds one, so -vv gives 3; -q wins over any -v.
    options.verbosity = flags.quiet ? 0 : 1 + flags.verbose;
    options.removeInput = removeInputAsked(app, flags);
    const std::optional<int> level = levelAsked(app, flags);
    flags.levelGiven = level.has_value();
    options.level = level.value_or(KovraLevelDefault);
    const bool bare = bareAsked(app, flags);
    const bool reads = options.mode == Mode::Decode || options.mode == Mode::Test || options.mode == Mode::List;
    options.frame = !bare;
    // When encoding, --bare is told by frame being false; this flag is for the modes that read
    // encoded files.
    options.readAsBare = bare && reads;
    // No operand means standard input, with -r as well: the folder search runs just when something
    // was named.
    if (options.inputs.empty())
        options.inputs.push_back(kStdinName);
    else if (options.recursive)
        options.inputs = filesInFolders(options.inputs, options.mode);  // may leave none
    // Comes before the conflict check, so a malformed size is reported ahead of a clash between
    // options.
    if (auto problem = readSizes(options, flags))
        return {std::nullopt, usageError(*problem)};
    if (auto conflict = conflictIn(options, flags))
        return {std::nullopt, usageError(*conflict)};

    // From here on "-o -" and -c look the same: no output name, and toStdout set.
    if (options.output && *options.output == kStdinName) {
        options.output.reset();
        options.toStdout = true;
    }
    // The division below needs the real thread count. With 8 threads, 3 files get 8 / 3 = 2 block
    // threads each, 20 files count as 8 and get 1, and a single file gets all 8. A folder search
    // that found nothing counts as one file, which avoids dividing by zero.
    if (options.threads == 0)
        options.threads = coreCount();
    // The threads are shared out among the files worked on at once.
    options.blockThreads = std::max<unsigned>(
        1, options.threads /
               static_cast<unsigned>(std::clamp<size_t>(options.inputs.size(), 1, std::max(options.threads, 1u))));
    if (options.mode == Mode::Bench) {
        // One file at a time, since concurrent work would distort the
        // timings; frames are measured on the threads asked.
        options.blockThreads = options.threads;
        // Must follow the line above, which still reads the number of threads asked.
        options.threads = 1;
    }
    // The parser's bindings still point at the local options, so nothing may use app to parse once
    // they are moved out.
    return {std::move(options), 0};
}

}  // namespace kovra::cli
