#include "folders.h"

#include <algorithm>
#include <filesystem>

#include "naming.h"

namespace kovra::cli {
namespace {

namespace fs = std::filesystem;

// As gzip -r leaves .gz files alone when compressing and takes only them
// when decompressing.
bool wanted(const fs::path &file, Mode mode) {
    const bool encoded = decodedNameFor(file.string()).has_value();
    return mode == Mode::Encode || mode == Mode::Bench ? !encoded : encoded;
}

std::vector<std::string> filesIn(const fs::path &folder, Mode mode) {
    std::vector<std::string> files;
    std::error_code error;
    // Unreadable folders inside are passed over, as a walk by find would
    // report and pass them over; the ones given are read or reported.
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error))
        if (walk->is_regular_file(error) && !walk->is_symlink(error) && wanted(walk->path(), mode))
            files.push_back(walk->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> filesInFolders(const std::vector<std::string> &inputs, Mode mode) {
    std::vector<std::string> expanded;
    for (const std::string &input : inputs) {
        std::error_code error;
        if (input == kStdinName || !fs::is_directory(input, error)) {
            expanded.push_back(input);
            continue;
        }
        for (std::string &file : filesIn(input, mode))
            expanded.push_back(std::move(file));
    }
    return expanded;
}

}  // namespace kovra::cli
