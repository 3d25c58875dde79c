// Works on the inputs with several threads and prints each file's results in
// the order the files were given.
#pragma once

#include "options.h"

namespace kovra::cli {

// Returns the exit status: 0 when every file succeeded, else 1.
int runAll(const Options &options);

}  // namespace kovra::cli
