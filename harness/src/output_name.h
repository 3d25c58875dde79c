// How the window turns a chosen input path into a mode and a proposed output
// path.
#pragma once

#include <QString>
#include <cstdint>

enum : int32_t {
    ModeNone = 0,    // no file chosen yet
    ModeEncode = 1,
    ModeDecode = 2,
};

struct OutputProposal {
    int32_t mode;
    QString outName;
};

// A path holding ".kovra" anywhere (case-sensitive, folder names included) is
// decoded, and its proposed output is the path with its last 6 bytes removed,
// whatever those bytes are; any other path is encoded to the path plus
// ".kovra". The rule works on the path's bytes as the file system sees them.
OutputProposal ProposeOutput(const QString &inPath);
