// The inputs of a run: files named on the command line or found in folders,
// and their concatenation.
#pragma once

#include "measure.h"

#include <filesystem>
#include <ostream>
#include <vector>

namespace kovra::bench {

// Reads every path: a file as it is, a folder as the regular files directly
// in it, sorted by name, leaving out hidden files and the folder's README.md.
// Empty files are left out with a note on `notes`, since an empty buffer has
// no KOVRA encoding. Throws std::runtime_error for a path that cannot be read.
std::vector<Input> loadInputs(const std::vector<std::filesystem::path> &paths, std::ostream &notes);

// All inputs back to back, under the given name.
Input concatenate(const std::vector<Input> &inputs, const std::string &name);

// The folder of real files used when no path is given: the environment
// variable KOVRA_CORPUS_DIR if set, otherwise the one chosen at build time.
std::filesystem::path defaultCorpusFolder();

}  // namespace kovra::bench
