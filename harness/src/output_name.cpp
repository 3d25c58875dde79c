#include "output_name.h"

#include <QByteArray>
#include <QFile>

namespace {
constexpr char kEncodedSuffix[] = ".kovra";
constexpr qsizetype kEncodedSuffixBytes = sizeof kEncodedSuffix - 1;
}  // namespace

OutputProposal ProposeOutput(const QString &inPath)
{
    QByteArray bytes = QFile::encodeName(inPath);
    if (bytes.contains(kEncodedSuffix)) {
        bytes.chop(kEncodedSuffixBytes);
        return {ModeDecode, QFile::decodeName(bytes)};
    }
    bytes.append(kEncodedSuffix);
    return {ModeEncode, QFile::decodeName(bytes)};
}
