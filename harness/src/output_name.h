// How the window turns a chosen input path into a mode and a proposed output
// path.
#pragma once

#include <QString>
#include <cstdint>

enum : int32_t {
    ModeNone = 0,  // no file chosen yet
    ModeEncode = 1,
    ModeDecode = 2,
};

struct OutputProposal {
    int32_t mode;
    QString outName;
};

// A file whose own name holds ".kovra" anywhere (case-sensitive; the names of
// the folders above it do not count) is decoded, and its proposed output is
// the path with its last 6 bytes removed, whatever those bytes are; any other
// file is encoded to the path plus ".kovra". The rule works on the path's
// bytes as the file system sees them.
OutputProposal ProposeOutput(const QString &inPath);
