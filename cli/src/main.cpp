// kovra: encodes, decodes, tests, lists and measures files with the KOVRA32
// codec, the way users of gzip, zstd and lz4 expect.
#include <signal.h>

#include "kovra/files.h"
#include "kovra/temporary_file.h"
#include "options.h"
#include "runner.h"

int main(int argc, char **argv) {
    // Before anything is opened: a closed standard stream would otherwise be
    // taken by an output file, which would then receive messages.
    if (!kovra::openMissingStandardDescriptors())
        return 1;
    const kovra::cli::ParseResult parsed = kovra::cli::parseCommandLine(argc, argv);
    if (!parsed.options)
        return parsed.exitCode;

    kovra::removeTemporariesOnSignals();
    // Past a file size limit a write then fails with EFBIG, reported and
    // cleaned up like a full disk, instead of the signal ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    return kovra::cli::runAll(*parsed.options);
}
