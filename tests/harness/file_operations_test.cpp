// Encoding and decoding whole files through the window: round trips of real
// and made-up files, the messages, the empty file, and what a failure shows
// and leaves behind.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <span>

#include "fixtures.h"
#include "kovra/files.h"
#include "scratch.h"
#include "window_driver.h"

namespace {

std::span<const uint8_t> AsSpan(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
}

QByteArray AsBytes(const std::vector<uint8_t> &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

// Chooses `input`, types `output` over the proposal (when given), clicks
// "Encode/Decode" and returns the boxes shown.
std::vector<SeenBox> RunThroughWindow(TestWin &win, const QString &input, const QString &output = {})
{
    ModalWatch watch;
    ChooseFile(win, input);
    if (!output.isEmpty()) {
        win.EditAutoKOVRAname->clear();
        QTest::keyClicks(win.EditAutoKOVRAname, output);
    }
    ClickEncodeDecode(win);
    return watch.boxes;
}

void ExpectSuccessBox(const std::vector<SeenBox> &boxes, const TestWin &win, const QString &text)
{
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].title, QStringLiteral("OK"));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes[0].owner, static_cast<const QWidget *>(&win));
    QVERIFY(!boxes[0].encodeButtonEnabled);  // the operation is still running
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
}

}  // namespace

class FileOperationsTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void emptyFileDoesNothing();
    void replacesOtherExistingFile();
    void literalsOnlyFamilyEncodes();
    void randomInputsEncode();
    void failedDecodeShowsErrorAndKeepsOutput_data();
    void failedDecodeShowsErrorAndKeepsOutput();
    void windowUsableAfterError();
};

void FileOperationsTest::roundTrip_data()
{
    QTest::addColumn<QString>("corpusFile");  // empty: use `made`
    QTest::addColumn<QByteArray>("made");

    for (const char *name : {"alice29.txt", "fireworks.jpeg", "geo.protodata", "html_x_4",
                             "kppkn.gtb", "paper-100k.pdf", "urls.10K"})
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray();
    QTest::newRow("one byte") << QString() << QByteArray("Z");
    // Literals only: needs one byte more than KovraMaxEncodedSize.
    QTest::newRow("nine letters") << QString() << QByteArray("ABCDEFGHI");
    // Decodes to far more than ten times the encoded size.
    QTest::newRow("1 MiB of one byte") << QString() << QByteArray(1 << 20, 'q');
}

void FileOperationsTest::roundTrip()
{
    QFETCH(QString, corpusFile);
    QFETCH(QByteArray, made);

    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("made.bin"));
    if (corpusFile.isEmpty())
        WriteBytes(input, made);
    else
        input = CorpusPath(corpusFile);
    const QByteArray original = ReadBytes(input);
    const QString encoded = dir.filePath(QStringLiteral("data.kovra"));

    TestWin win;
    ShowAndWait(win);
    ExpectSuccessBox(RunThroughWindow(win, input, encoded), win, QStringLiteral("Successfully encoded."));
    QVERIFY(ReadBytes(encoded).size() > 0);

    // The proposal for data.kovra is "data" in the same folder.
    ExpectSuccessBox(RunThroughWindow(win, encoded), win, QStringLiteral("Successfully decoded."));
    QCOMPARE(win.EditAutoKOVRAname->text(), dir.filePath(QStringLiteral("data")));
    const QByteArray decoded = ReadBytes(dir.filePath(QStringLiteral("data")));
    QCOMPARE(decoded.size(), original.size());
    QVERIFY(decoded == original);

    // Nothing but the files themselves is left in the folder.
    QStringList expected = {QStringLiteral("data"), QStringLiteral("data.kovra")};
    if (corpusFile.isEmpty())
        expected << QStringLiteral("made.bin");
    expected.sort();
    QCOMPARE(Snapshot(dir.path()).keys(), expected);
}

void FileOperationsTest::emptyFileDoesNothing()
{
    QTemporaryDir dir;
    for (const char *name : {"empty.bin", "empty.kovra"}) {
        WriteBytes(dir.filePath(QString::fromLatin1(name)), {});
        const FolderSnapshot before = Snapshot(dir.path());
        TestWin win;
        ShowAndWait(win);
        QVERIFY(RunThroughWindow(win, dir.filePath(QString::fromLatin1(name))).empty());
        QCOMPARE(Snapshot(dir.path()), before);
        QVERIFY(win.BtnTestEncodeDecode->isEnabled());
    }
}

void FileOperationsTest::replacesOtherExistingFile()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.txt"));
    const QString output = dir.filePath(QStringLiteral("existing"));
    WriteBytes(input, "some text, some text, some text");
    WriteBytes(output, QByteArray(5000, 'o'));

    TestWin win;
    ShowAndWait(win);
    ExpectSuccessBox(RunThroughWindow(win, input, output), win, QStringLiteral("Successfully encoded."));
    QCOMPARE(AsBytes(kovra::decodeBuffer(AsSpan(ReadBytes(output)), "output")), ReadBytes(input));
}

// Every size 8k + 1 whose bytes hold no repeat, at the capacity the window
// gives the encoder, encodes and decodes back.
void FileOperationsTest::literalsOnlyFamilyEncodes()
{
    const QByteArray all = LiteralsOnly(8 * 3000 + 1);
    for (int k = 1; k <= 3000; ++k) {
        const QByteArray input = all.left(8 * k + 1);
        std::vector<uint8_t> stream;
        try {
            stream = kovra::encodeBuffer(AsSpan(input));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("%1 bytes: %2").arg(input.size()).arg(QString::fromUtf8(e.what()))));
        }
        const QByteArray back = AsBytes(kovra::decodeBuffer(stream, "stream"));
        QVERIFY2(back == input, qPrintable(QStringLiteral("%1 bytes").arg(input.size())));
    }
}

void FileOperationsTest::randomInputsEncode()
{
    QRandomGenerator random(4);
    for (int round = 0; round < 2000; ++round) {
        // Narrow alphabets give matches, wide ones literals and stored runs.
        const int size = 1 + int(random.bounded(6000));
        const int alphabet = 1 << random.bounded(1, 9);
        QByteArray input(size, '\0');
        for (char &c : input)
            c = char(random.bounded(alphabet));
        const QByteArray back = AsBytes(kovra::decodeBuffer(kovra::encodeBuffer(AsSpan(input)), "stream"));
        QVERIFY2(back == input, qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void FileOperationsTest::failedDecodeShowsErrorAndKeepsOutput_data()
{
    QTest::addColumn<QByteArray>("stream");

    QTest::newRow("ends inside a length item") << QByteArray::fromHex("41FF00FF");
    QTest::newRow("ends inside a long length") << QByteArray::fromHex("78FF00FF6F");
    QTest::newRow("offset before start") << QByteArray::fromHex("4180FE00");
    QTest::newRow("cut stored run") << QByteArray::fromHex("418000FFFFFFFF") + QByteArray(31, 'd');
}

// A stream that cannot be decoded in full is refused with an error box naming
// the file; the existing output file keeps its bytes and no temporary remains.
void FileOperationsTest::failedDecodeShowsErrorAndKeepsOutput()
{
    QFETCH(QByteArray, stream);

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("photo.kovra"));
    WriteBytes(input, stream);
    WriteBytes(dir.filePath(QStringLiteral("photo")), "precious");
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    const std::vector<SeenBox> boxes = RunThroughWindow(win, input);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Cannot decode %1: ").arg(input)), qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.size() > QStringLiteral("Cannot decode %1: .").arg(input).size() + 10,
             qPrintable(boxes[0].text));
    QCOMPARE(Snapshot(dir.path()), before);
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
}

// After an error box the same window goes on: the next operation succeeds.
void FileOperationsTest::windowUsableAfterError()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.txt"));
    const QString present = dir.filePath(QStringLiteral("here.txt"));
    WriteBytes(present, "here, here, here, here");

    TestWin win;
    ShowAndWait(win);
    const std::vector<SeenBox> failed = RunThroughWindow(win, missing);
    QCOMPARE(failed.size(), size_t(1));
    QCOMPARE(failed[0].icon, QMessageBox::Critical);
    QCOMPARE(failed[0].owner, static_cast<QWidget *>(&win));
    QVERIFY2(failed[0].text.contains(missing), qPrintable(failed[0].text));
    QVERIFY(win.isVisible());
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());

    ExpectSuccessBox(RunThroughWindow(win, present), win, QStringLiteral("Successfully encoded."));
    QVERIFY(QFile::exists(present + QStringLiteral(".kovra")));
}

QTEST_MAIN(FileOperationsTest)
#include "file_operations_test.moc"
