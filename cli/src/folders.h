// -r: the folders among the inputs stand for the files in them.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace kovra::cli {

// Replaces each input that is a folder by the regular files in it and in
// its folders, in name order (symbolic links are not followed): encoding
// takes those whose names do not end in .kovra, the other modes only those
// that do. Other inputs stay as they are, in their place.
std::vector<std::string> filesInFolders(const std::vector<std::string> &inputs, Mode mode);

}  // namespace kovra::cli
