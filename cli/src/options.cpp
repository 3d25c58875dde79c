#include "options.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <thread>

#include "kovra/files.h"
#include "kovra32.h"

namespace kovra::cli {
namespace {

constexpr const char *kDescription =
    "Encodes each FILE to FILE.kovra, or decodes FILE.kovra back to FILE.\n"
    "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
    "An empty file encodes to an empty file and decodes to an empty file.";

constexpr const char *kFooter =
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n"
    "A stream has no checksum: -t finds streams that are malformed or cut inside a token,\n"
    "not a stream cut exactly between tokens.";

// The tool's own version and that of the codec library it was linked with.
std::string versionText() {
    return std::string("kovra ") + KOVRA_VERSION + "\nkovra32 library " + KovraVersion();
}

struct Flags {
    bool decode = false, test = false, list = false, bench = false, keep = false;
    int verbose = 0;
    bool quiet = false;
};

void addOptions(CLI::App &app, Options &options, Flags &flags) {
    app.add_option("FILE", options.inputs, "Files to work on (- for standard input)")->type_name("");
    auto *decode = app.add_flag("-d,--decode", flags.decode, "Decode instead of encode");
    auto *test = app.add_flag("-t,--test", flags.test, "Check that each file is a valid stream; write nothing");
    auto *list = app.add_flag("-l,--list", flags.list, "Show encoded size, decoded size and ratio of each file");
    auto *bench = app.add_flag("-b,--bench", flags.bench,
                               "Measure in-memory encode and decode speed of each file, one file at a time");
    auto *output = app.add_option("-o,--output", options.output, "Output file, with one input")->type_name("OUT");
    auto *toStdout = app.add_flag("-c,--stdout", options.toStdout, "Write to standard output");
    app.add_flag("-f,--force", options.force, "Overwrite existing outputs");
    app.add_flag("--rm", options.removeInput, "Remove each input once its output file is complete (not with -c)");
    app.add_flag("-k,--keep", flags.keep, "Keep inputs (the default)");
    app.add_option("-T,--threads", options.threads,
                   "Files worked on at once; 0 for the number of cores (the default)")
        ->type_name("N")
        ->check(CLI::Range(0u, 1024u));
    app.add_option("--max-size", options.maxSize,
                   "Refuse to decode streams larger than this, before allocating (default 2GiB-1)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false));
    app.add_flag("-v,--verbose", flags.verbose, "Tell more about each file");
    app.add_flag("-q,--quiet", flags.quiet, "Print only errors");
    app.set_version_flag("-V,--version", versionText, "Show the versions of the tool and the codec library");

    for (auto *mode : {test, list, bench})
        for (auto *other : {test, list, bench, output, toStdout})
            if (mode != other)
                mode->excludes(other);
    bench->excludes(decode);
}

Mode modeOf(const Flags &flags) {
    if (flags.test)
        return Mode::Test;
    if (flags.list)
        return Mode::List;
    if (flags.bench)
        return Mode::Bench;
    return flags.decode ? Mode::Decode : Mode::Encode;
}

unsigned coreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Checks that need several options at once; returns a message when they clash.
std::optional<std::string> conflictIn(const Options &options) {
    size_t stdinCount = 0;
    for (const auto &input : options.inputs)
        stdinCount += input == kStdinName;
    if (stdinCount > 1)
        return "standard input can be read only once";
    if (options.output && options.inputs.size() > 1)
        return "-o names the output of one input, and " + std::to_string(options.inputs.size()) +
               " were given";
    if (options.mode == Mode::Encode && options.toStdout && options.inputs.size() > 1)
        return "-c with several files would join their streams, which cannot then be told apart";
    return std::nullopt;
}

}  // namespace

ParseResult parseCommandLine(int argc, char **argv) {
    CLI::App app(kDescription, "kovra");
    app.footer(kFooter);
    Options options;
    options.threads = 0;
    options.maxSize = kMaxCodecInput;
    Flags flags;
    addOptions(app, options, flags);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0)
            return {std::nullopt, app.exit(error)};  // --help or --version
        std::cerr << "kovra: " << error.what() << "\nTry 'kovra --help' for more information.\n";
        return {std::nullopt, 2};
    }

    options.mode = modeOf(flags);
    options.verbosity = flags.quiet ? 0 : 1 + flags.verbose;
    if (options.inputs.empty())
        options.inputs.push_back(kStdinName);
    if (options.output && *options.output == kStdinName) {
        options.output.reset();
        options.toStdout = true;
    }
    if (options.threads == 0)
        options.threads = coreCount();
    if (options.mode == Mode::Bench)
        options.threads = 1;  // concurrent work would distort the timings

    if (auto conflict = conflictIn(options)) {
        std::cerr << "kovra: " << *conflict << "\nTry 'kovra --help' for more information.\n";
        return {std::nullopt, 2};
    }
    return {std::move(options), 0};
}

}  // namespace kovra::cli
