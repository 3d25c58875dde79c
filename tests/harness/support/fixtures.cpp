#include "fixtures.h"

#include <QDir>
#include <algorithm>
#include <bitset>
#include <memory>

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

namespace {

// Items of 4 to 16 bits on the nibble grid, least significant nibble first.
class NibbleWriter {
public:
    explicit NibbleWriter(QByteArray &out) : out_(out) {}

    void Item(uint32_t value, int bits)
    {
        for (int shift = 0; shift < bits; shift += 4)
            Nibble((value >> shift) & 0xF);
    }

private:
    void Nibble(uint32_t nibble)
    {
        if (!highHalf_)
            out_.append(char(nibble));
        else
            out_[out_.size() - 1] = char(uint8_t(out_.back()) | (nibble << 4));
        highHalf_ = !highHalf_;
    }

    QByteArray &out_;
    bool highHalf_ = false;
};

constexpr uint64_t kLongestMatch = 65807;
constexpr uint64_t kShortestLongMatch = 273;

}  // namespace

QByteArray RunOfXStream(uint64_t decodedSize)
{
    QByteArray stream("x");
    NibbleWriter writer(stream);
    uint64_t left = decodedSize - 1;
    while (left > 0) {
        writer.Item(0xFF, 8);  // eight matches follow (bits past the end govern nothing)
        for (int token = 0; token < 8 && left > 0; ++token) {
            uint64_t length = std::min(left, kLongestMatch);
            if (left - length != 0 && left - length < kShortestLongMatch)
                length -= kShortestLongMatch;  // keep the last match long as well
            writer.Item(0x00, 8);              // offset 1, in either regime
            writer.Item(0xF, 4);
            writer.Item(0xFF, 8);
            writer.Item(uint32_t(length - kShortestLongMatch), 16);
            left -= length;
        }
    }
    return stream;
}

QString CorpusPath(const QString &name)
{
    return QDir(QStringLiteral(KOVRA_CORPUS_DIR)).filePath(name);
}

QString MissingCorpusFile(const QString &path)
{
    return QStringLiteral("corpus file %1 is missing (set KOVRA_CORPUS_DIR when configuring)").arg(path);
}
