// kovra-bench: KOVRA next to memcpy and the well-known codecs, on real files,
// or alone on inputs of growing size and on inputs hard for its encoder.
#include "codec.h"
#include "inputs.h"
#include "measure.h"
#include "plot.h"
#include "report.h"
#include "scale.h"

#include <kovra32.h>
#include <CLI/CLI.hpp>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace kovra::bench;

namespace {

struct Options {
    std::vector<fs::path> paths;
    std::vector<std::string> codecs;
    bool json = false;
    bool scale = false;
    bool quick = false;
    double seconds = 0.3;
    fs::path outFolder;
};

TimingPlan timingPlan(const Options &options)
{
    TimingPlan plan;
    plan.secondsPerDirection = options.seconds / 2;
    if (options.quick) {
        plan.secondsPerDirection = 0.005;
        plan.minRuns = 1;
        plan.rounds = 1;
        // One call each way: the slowest levels on the scale inputs already
        // take seconds.
        plan.maxRuns = 1;
    }
    return plan;
}

// Keeps the codecs named by --codec, by family ("zstd") or label ("zstd-19").
// Every name must match one: a path mistaken for a codec name must not leave
// the run measuring something else.
CodecList selectCodecs(const std::vector<std::string> &wanted)
{
    CodecList all = makeAllCodecs();
    if (wanted.empty())
        return all;
    const auto names = [](const std::string &w) {
        return [&w](const std::unique_ptr<Codec> &codec) { return w == codec->name() || w == codec->label(); };
    };
    for (const std::string &w : wanted)
        if (!std::ranges::any_of(all, names(w)))
            throw CLI::ValidationError("--codec", "'" + w + "' matches no codec");
    CodecList chosen;
    for (auto &codec : all)
        if (std::ranges::any_of(wanted, [&](const std::string &w) { return names(w)(codec); }))
            chosen.push_back(std::move(codec));
    return chosen;
}

void progress(const std::string &what, size_t bytes)
{
    std::cerr << "measuring " << what << " (" << bytes << " bytes)\n";
}

void writeTextFile(const fs::path &path, const std::string &text)
{
    std::ofstream file(path);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

// KovraDecode has a path per instruction set; the figures hold for the one
// that ran.
std::string decoderPathNote()
{
    return std::string("KOVRA decoder path: ") + KovraDecoderPath();
}

// The table or the JSON on standard output; both into the output folder. The
// table starts with the decoder path it measured.
void publishResults(const Options &options, std::span<const Measurement> results, const std::string &stem,
                    const std::string &tables)
{
    std::ostringstream json;
    writeJson(json, results);
    const std::string table = decoderPathNote() + "\n\n" + tables;
    std::cout << (options.json ? json.str() : table) << std::flush;
    if (!options.outFolder.empty()) {
        writeTextFile(options.outFolder / (stem + ".md"), table);
        writeTextFile(options.outFolder / (stem + ".json"), json.str());
    }
}

std::string pictureTitle(const Measurement &sample, size_t fileCount)
{
    std::string what = sample.input == "all" ? "all " + std::to_string(fileCount) + " files together" : sample.input;
    std::string machine = processorName();
    return "Speed against ratio on " + what + " (" + withThousands(sample.bytes) + " bytes)" +
           (machine.empty() ? "" : ", " + machine + ", one thread") + ", KOVRA decoder path " + KovraDecoderPath();
}

int runComparison(const Options &options)
{
    std::vector<fs::path> paths = options.paths;
    if (paths.empty())
        paths.push_back(defaultCorpusFolder());
    std::vector<Input> inputs = loadInputs(paths, std::cerr);
    if (inputs.empty())
        throw std::runtime_error("no input to measure");
    // The concatenation comes first: it is the figure people look for.
    if (inputs.size() > 1)
        inputs.insert(inputs.begin(), concatenate(inputs, "all"));

    CodecList codecs = selectCodecs(options.codecs);
    TimingPlan plan = timingPlan(options);
    std::vector<Measurement> results;
    for (const Input &input : inputs) {
        progress(input.name, input.data.size());
        auto measured = measure(codecs, input, plan);
        results.insert(results.end(), measured.begin(), measured.end());
    }

    std::ostringstream table;
    writeComparisonTables(table, results);
    std::vector<Measurement> headline;
    std::ranges::copy_if(results, std::back_inserter(headline),
                         [&](const Measurement &m) { return m.input == inputs.front().name; });
    std::ostringstream notes;
    writeFrameNotes(notes, headline);
    if (!notes.str().empty())
        table << "\n### Framed KOVRA on " << inputs.front().name << "\n\n" << notes.str();
    publishResults(options, results, "bench", table.str());

    if (!options.outFolder.empty()) {
        plotSpeedAgainstRatio(headline, pictureTitle(headline.front(), inputs.size() - 1), options.outFolder / "bench");
    }
    return 0;
}

// The bare stream and framed KOVRA on one thread and on all of them, on the
// largest corpus input of the scale run: what framing costs, and how the
// blocks of one frame spread over the threads.
std::vector<Measurement> measureFramed(const std::vector<uint8_t> &corpus, const Options &options)
{
    const std::vector<ScaleInput> inputs = scaleInputs({options.quick});
    const ScaleInput *largest = nullptr;
    for (const ScaleInput &scale : inputs)
        if (scale.name.starts_with("corpus-") && (!largest || scale.size > largest->size))
            largest = &scale;
    Input input{largest->name, largest->make(corpus, largest->size)};
    CodecList codecs;
    codecs.push_back(makeKovra());
    codecs.push_back(makeKovraFrame(1));
    if (const unsigned all = std::thread::hardware_concurrency(); all > 1)
        codecs.push_back(makeKovraFrame(all));
    progress(input.name + ", framed", input.data.size());
    return measure(codecs, input, timingPlan(options));
}

int runScale(const Options &options)
{
    std::vector<Input> files = loadInputs({defaultCorpusFolder()}, std::cerr);
    Input corpus = concatenate(files, "corpus");
    if (corpus.data.empty())
        throw std::runtime_error("the corpus folder " + defaultCorpusFolder().string() + " is empty");

    // The exact encoder first, then every level; the inputs measured with the
    // exact encoder alone take the list's first entry.
    CodecList codecs;
    codecs.push_back(makeKovra());
    for (int level = KovraLevelFastest; level <= KovraLevelBest; ++level)
        codecs.push_back(makeKovraLevel(level));
    const std::span<const std::unique_ptr<Codec>> everyEncoder(codecs), exactOnly(codecs.data(), 1);
    TimingPlan plan = timingPlan(options);
    std::vector<Measurement> results;
    for (const ScaleInput &scale : scaleInputs({options.quick})) {
        Input input{scale.name, scale.make(corpus.data, scale.size ? scale.size : corpus.data.size())};
        progress(input.name, input.data.size());
        auto measured = measure(scale.everyLevel ? everyEncoder : exactOnly, input, plan);
        results.insert(results.end(), measured.begin(), measured.end());
    }

    std::vector<Measurement> exact;
    std::ranges::copy_if(results, std::back_inserter(exact),
                         [&](const Measurement &m) { return m.label == codecs.front()->label(); });
    std::ostringstream table;
    writeScaleTable(table, exact, kScaleReference);
    table << "\n### Encode cost per byte against each encoder's own on " << kScaleReference << "\n\n";
    writeEncodeCostTable(table, results, kScaleReference, kScaleCostLimit);
    std::vector<Measurement> framed = measureFramed(corpus.data, options);
    table << "\n";
    writeComparisonTables(table, framed);
    table << "\n";
    writeFrameNotes(table, framed);
    results.insert(results.end(), framed.begin(), framed.end());
    publishResults(options, results, "scale", table.str());
    return 0;
}

// Every codec is timed over many calls, and those that allocate per call
// (framed KOVRA's block buffers, some peers' contexts) would otherwise take
// fresh pages from the system each time: with glibc's defaults a freed
// block of megabytes goes back to the system at once. Keeping freed memory
// in the heap measures them as a program that handles file after file runs.
void keepFreedMemoryForReuse()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace

int main(int argc, char **argv)
{
    keepFreedMemoryForReuse();
    Options options;
    CLI::App app{
        "Measures KOVRA's ratio and speed next to memcpy, zlib, libdeflate, lz4, lz4hc, "
        "zstd and snappy. Every decompression is checked against its input.",
        "kovra-bench"};
    app.add_option("paths", options.paths,
                   "Files or folders to measure; each file is measured alone and all of them "
                   "together as \"all\" (default: the corpus folder, or $KOVRA_CORPUS_DIR)");
    app.add_flag("--json", options.json, "Print one JSON array instead of the Markdown table");
    app.add_flag("--scale", options.scale,
                 "Measure KOVRA's exact encoder and levels 1 to 9 on the corpus, on 64 KiB and 1 MiB "
                 "of it and on inputs made to be hard for the encoders (the exact encoder alone also "
                 "on 16 and 256 MiB), then framed KOVRA on one thread and on all of them on the "
                 "largest corpus size");
    app.add_flag("--quick", options.quick, "One short run of everything, for a smoke test");
    app.add_option("--seconds", options.seconds, "Time each codec may spend on each input, both directions together")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // One value per --codec, which may be a comma list: the words after it
    // are paths.
    app.add_option("--codec", options.codecs,
                   "Measure only these codecs, by name (zstd) or with level (zstd-19): a comma list "
                   "(--codec kovra,zstd-1,lz4), or the option once for each")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--out", options.outFolder,
                   "Also write the table, the JSON and (without --scale) the picture into this "
                   "folder")
        ->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    try {
        std::cerr << decoderPathNote() << "\n";
        return options.scale ? runScale(options) : runComparison(options);
    } catch (const CLI::Error &e) {
        return app.exit(e);
    } catch (const std::exception &e) {
        std::cerr << "kovra-bench: " << e.what() << "\n";
        return 1;
    }
}
