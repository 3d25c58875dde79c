#include "output_name.h"

#include <QByteArray>
#include <QFile>

#include "kovra/files.h"

namespace {
constexpr qsizetype kEncodedSuffixBytes = sizeof kovra::kEncodedSuffix - 1;
}  // namespace

OutputProposal ProposeOutput(const QString &inPath)
{
    QByteArray bytes = QFile::encodeName(inPath);
    // Only the file's own name counts: a folder such as site.kovra/ says
    // nothing about the files inside it.
    const qsizetype nameStart = bytes.lastIndexOf('/') + 1;
    if (bytes.indexOf(kovra::kEncodedSuffix, nameStart) >= 0) {
        bytes.chop(kEncodedSuffixBytes);
        return {ModeDecode, QFile::decodeName(bytes)};
    }
    bytes.append(kovra::kEncodedSuffix);
    return {ModeEncode, QFile::decodeName(bytes)};
}
