/*
 * Turns a list of paths into named buffers in memory. Folders are expanded first, in the order the
 * paths were given, and only then is each file read and kept if it has content. Concatenation
 * follows that same order, so it decides the bytes of the joined input.
 */
#include "inputs.h"

#include <kovra/files.h>

#include <algorithm>
#include <cstdlib>

namespace kovra::bench {
namespace {

namespace fs = std::filesystem;

bool belongsToCorpus(const fs::directory_entry &entry)
{
    std::string name = entry.path().filename().string();
    return entry.is_regular_file() && !name.starts_with(".") && name != "README.md";
}

std::vector<fs::path> filesIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        if (belongsToCorpus(entry))
            files.push_back(entry.path());
    // directory_iterator promises no order; sorting keeps the inputs and their concatenation the
    // same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<Input> loadInputs(const std::vector<fs::path> &paths, std::ostream &notes)
{
    std::vector<fs::path> files;
    for (const fs::path &path : paths) {
        if (fs::is_directory(path)) {
            auto found = filesIn(path);
            if (found.empty())
                notes << "note: no files in " << path.string() << "\n";
            files.insert(files.end(), found.begin(), found.end());
        } else {
            // A path named directly bypasses belongsToCorpus, so a hidden file or README.md can
            // still be loaded this way.
            files.push_back(path);
        }
    }

    std::vector<Input> inputs;
    for (const fs::path &file : files) {
        Input input{file.filename().string(), readWholeFile(file)};
        if (input.data.empty())
            notes << "note: skipping the empty file " << file.string() << "\n";
        else
            inputs.push_back(std::move(input));
    }
    return inputs;
}

Input concatenate(const std::vector<Input> &inputs, const std::string &name)
{
    Input all{name, {}};
    for (const Input &input : inputs)
        all.data.insert(all.data.end(), input.data.begin(), input.data.end());
    return all;
}

fs::path defaultCorpusFolder()
{
    // A variable that is set but empty counts as unset.
    if (const char *fromEnvironment = std::getenv("KOVRA_CORPUS_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return KOVRA_BENCH_CORPUS_DIR;
}

}  // namespace kovra::bench
