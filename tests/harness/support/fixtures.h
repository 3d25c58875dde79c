// Inputs made for particular faults.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Bytes in which no two-byte sequence occurs twice, so the encoder finds no
// match and writes literals only (the case that needs the encoder's full
// capacity). Deterministic; any length up to 65,000.
QByteArray LiteralsOnly(int length);

// A valid stream that decodes to `decodedSize` copies of the byte 'x' (1, or
// 4 and more): one raw byte, then offset-1 matches of up to 65,807 bytes.
// A few hundred kilobytes of stream describe gigabytes of output.
QByteArray RunOfXStream(uint64_t decodedSize);

// A file of the corpus of real files (testdata/, or the folder given to CMake
// as KOVRA_CORPUS_DIR).
QString CorpusPath(const QString &name);

// The message of a test skipped for want of a corpus file.
QString MissingCorpusFile(const QString &path);
