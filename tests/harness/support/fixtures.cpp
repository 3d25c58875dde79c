#include "fixtures.h"

#include <QDir>
#include <bitset>
#include <memory>

#include "stream_builder.h"

QByteArray LiteralsOnly(int length)
{
    // Greedy walk over byte pairs, always taking the largest next byte whose
    // pair with the previous byte is still unused: no pair repeats, so no
    // three bytes can.
    auto usedPair = std::make_unique<std::bitset<65536>>();
    QByteArray bytes;
    bytes.reserve(length);
    int previous = 0;
    bytes.append(char(previous));
    while (bytes.size() < length) {
        int next = 255;
        while (next >= 0 && usedPair->test(previous * 256 + next))
            --next;
        if (next < 0)
            qFatal("LiteralsOnly: no unused pair left after %lld bytes", qlonglong(bytes.size()));
        usedPair->set(previous * 256 + next);
        bytes.append(char(next));
        previous = next;
    }
    return bytes;
}

QByteArray RunOfXStream(uint64_t decodedSize)
{
    const std::vector<uint8_t> stream = kovra::test::runOfByteStream('x', decodedSize);
    return QByteArray(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));
}

QString CorpusPath(const QString &name)
{
    return QDir(QStringLiteral(KOVRA_CORPUS_DIR)).filePath(name);
}

QString MissingCorpusFile(const QString &path)
{
    return QStringLiteral("corpus file %1 is missing (set KOVRA_CORPUS_DIR when configuring)").arg(path);
}
