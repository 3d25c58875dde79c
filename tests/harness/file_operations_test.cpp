// Encoding and decoding whole files through the window: round trips of real
// and made-up files, the messages, empty files, and what a failure shows
// and leaves behind.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <span>

#include "file_operations.h"
#include "fixtures.h"
#include "kovra/files.h"
#include "kovra/frame_stream.h"
#include "kovra32_frame.h"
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

// `data` as one frame of 64 KiB blocks, written through the file layer.
QByteArray Framed(const QByteArray &data)
{
    kovra::MemorySource source(AsSpan(data));
    kovra::VectorSink sink;
    kovra::FrameEncodeSettings settings;
    settings.blockSize = KovraFrameMinBlockSize;
    kovra::encodeFrameStream(source, sink, settings, "data");
    return AsBytes(sink.bytes);
}

// Where the frame's second block begins: after the 11-byte header and the
// first block, whose 12 bytes of header give its stored size.
qsizetype SecondBlockOffset(const QByteArray &frame)
{
    const auto *p = reinterpret_cast<const uint8_t *>(frame.constData()) + 11;
    const uint32_t stored = (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) & 0x7FFFFFFF;
    return 11 + 12 + qsizetype(stored);
}

// Chooses `input`, types `output` over the proposal (when given), clicks
// "Encode/Decode" and returns the boxes shown. A question whether to replace
// an output gets `answer`, and is recorded in `questions` when given.
std::vector<SeenBox> RunThroughWindow(TestWin &win, const QString &input, const QString &output = {},
                                      QMessageBox::StandardButton answer = QMessageBox::Yes,
                                      std::vector<SeenBox> *questions = nullptr)
{
    ModalWatch watch;
    watch.answer = answer;
    ChooseFile(win, input);
    if (!output.isEmpty()) {
        win.EditAutoKOVRAname->clear();
        QTest::keyClicks(win.EditAutoKOVRAname, output);
    }
    ClickEncodeDecode(win);
    if (questions)
        *questions = watch.questions;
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
    void emptyFileCodesToAnEmptyFile_data();
    void emptyFileCodesToAnEmptyFile();
    void replacesOtherExistingFile();
    void literalsOnlyFamilyEncodes();
    void randomInputsEncode();
    void failedDecodeShowsErrorAndKeepsOutput_data();
    void failedDecodeShowsErrorAndKeepsOutput();
    void windowUsableAfterError();
    void asksBeforeReplacingAnOutput_data();
    void asksBeforeReplacingAnOutput();
    void foldersNamedLikeStreamsHoldOrdinaryFiles();
    void operationRunsOffTheInterfaceThread();
    void decodesFramedFiles();
    void damagedFrameNamesTheBlockAndKeepsOutput();
    void cutFrameIsNeverDecoded_data();
    void cutFrameIsNeverDecoded();
    void damageIsToldAsTheToolTellsIt_data();
    void damageIsToldAsTheToolTellsIt();
};

void FileOperationsTest::roundTrip_data()
{
    QTest::addColumn<QString>("corpusFile");  // empty: use `made`
    QTest::addColumn<QByteArray>("made");

    for (const char *name :
         {"alice29.txt", "fireworks.jpeg", "geo.protodata", "html_x_4", "kppkn.gtb", "paper-100k.pdf", "urls.10K"})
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
    if (!QFileInfo::exists(input))
        QSKIP(qPrintable(MissingCorpusFile(input)));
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

// Empty data has no stream of its own: an empty file encodes to an empty file
// and decodes to one, as any other file does, with the success message; an
// existing output is replaced only after the usual question.
void FileOperationsTest::emptyFileCodesToAnEmptyFile_data()
{
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<bool>("outputExists");
    QTest::addColumn<QString>("message");
    QTest::newRow("encode") << "empty.bin" << "empty.bin.kovra" << false << "Successfully encoded.";
    QTest::newRow("decode") << "empty.kovra" << "empty" << false << "Successfully decoded.";
    QTest::newRow("decode over a file") << "empty.kovra" << "empty" << true << "Successfully decoded.";
}

void FileOperationsTest::emptyFileCodesToAnEmptyFile()
{
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(bool, outputExists);
    QFETCH(QString, message);

    QTemporaryDir dir;
    WriteBytes(dir.filePath(inputName), {});
    if (outputExists)
        WriteBytes(dir.filePath(outputName), "old contents");
    TestWin win;
    ShowAndWait(win);
    std::vector<SeenBox> questions;
    ExpectSuccessBox(RunThroughWindow(win, dir.filePath(inputName), {}, QMessageBox::Yes, &questions), win,
                     message);
    QCOMPARE(questions.size(), size_t(outputExists ? 1 : 0));
    QCOMPARE(win.EditAutoKOVRAname->text(), dir.filePath(outputName));
    QVERIFY(QFileInfo(dir.filePath(outputName)).isFile());
    QCOMPARE(ReadBytes(dir.filePath(outputName)), QByteArray());
    QStringList expected{inputName, outputName};
    expected.sort();
    QCOMPARE(Snapshot(dir.path()).keys(), expected);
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
    std::vector<SeenBox> questions;
    ExpectSuccessBox(RunThroughWindow(win, input, output, QMessageBox::Yes, &questions), win,
                     QStringLiteral("Successfully encoded."));
    QCOMPARE(questions.size(), size_t(1));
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

void FileOperationsTest::asksBeforeReplacingAnOutput_data()
{
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<bool>("yes");
    for (const char *name : {"plain.txt", "plain.kovra"}) {
        QTest::addRow("%s, yes", name) << QString::fromLatin1(name) << true;
        QTest::addRow("%s, no", name) << QString::fromLatin1(name) << false;
    }
}

// An existing output is replaced only after a Yes to a box that names it;
// after a No nothing is written and no other box follows.
void FileOperationsTest::asksBeforeReplacingAnOutput()
{
    QFETCH(QString, inputName);
    QFETCH(bool, yes);

    QTemporaryDir dir;
    const QByteArray text = "the text, the text, the text, the text";
    const QString input = dir.filePath(inputName);
    const QString output = dir.filePath(QStringLiteral("existing"));
    const bool decoding = inputName.endsWith(QLatin1String(".kovra"));
    WriteBytes(input, decoding ? AsBytes(kovra::encodeBuffer(AsSpan(text))) : text);
    WriteBytes(output, "precious");
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    std::vector<SeenBox> questions;
    const std::vector<SeenBox> boxes =
        RunThroughWindow(win, input, output, yes ? QMessageBox::Yes : QMessageBox::No, &questions);
    QCOMPARE(questions.size(), size_t(1));
    QCOMPARE(questions[0].icon, QMessageBox::Question);
    QCOMPARE(questions[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(questions[0].owner, static_cast<const QWidget *>(&win));
    QVERIFY2(questions[0].text.contains(output), qPrintable(questions[0].text));
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
    if (yes) {
        ExpectSuccessBox(boxes, win,
                         decoding ? QStringLiteral("Successfully decoded.") : QStringLiteral("Successfully encoded."));
        QCOMPARE(decoding ? ReadBytes(output) : AsBytes(kovra::decodeBuffer(AsSpan(ReadBytes(output)), "out")), text);
    } else {
        QVERIFY(boxes.empty());
        QCOMPARE(Snapshot(dir.path()), before);
    }
}

// A folder whose name holds ".kovra" decides nothing about the files in it:
// they are encoded beside it, and a file named like their decoded form is
// not touched.
void FileOperationsTest::foldersNamedLikeStreamsHoldOrdinaryFiles()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("proj.kovra"));
    QVERIFY(QDir().mkdir(folder));
    const QString input = folder + QStringLiteral("/notes.v2bak");
    WriteBytes(input, "notes, version two, notes, version two");
    WriteBytes(folder + QStringLiteral("/notes"), "the notes in use");

    TestWin win;
    ShowAndWait(win);
    std::vector<SeenBox> questions;
    ExpectSuccessBox(RunThroughWindow(win, input, {}, QMessageBox::No, &questions), win,
                     QStringLiteral("Successfully encoded."));
    QVERIFY(questions.empty());
    QCOMPARE(win.EditAutoKOVRAname->text(), input + QStringLiteral(".kovra"));
    QCOMPARE(ReadBytes(folder + QStringLiteral("/notes")), QByteArray("the notes in use"));
    QCOMPARE(AsBytes(kovra::decodeBuffer(AsSpan(ReadBytes(input + QStringLiteral(".kovra"))), "out")),
             ReadBytes(input));
}

// While a slow input is coded the window's own thread stays free: its timers
// run (and so does painting), with the button disabled and a wait cursor.
void FileOperationsTest::operationRunsOffTheInterfaceThread()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("noise.bin"));
    QByteArray noise(4 << 20, '\0');
    QRandomGenerator random(11);
    for (char &c : noise)
        c = char(random.bounded(256));
    WriteBytes(input, noise);

    TestWin win;
    ShowAndWait(win);
    int ticks = 0, ticksWhileWaiting = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        const QCursor *cursor = QApplication::overrideCursor();
        if (cursor && cursor->shape() == Qt::WaitCursor && !win.BtnTestEncodeDecode->isEnabled())
            ++ticksWhileWaiting;
    });
    timer.start(5);
    ExpectSuccessBox(RunThroughWindow(win, input), win, QStringLiteral("Successfully encoded."));
    timer.stop();
    QVERIFY2(ticksWhileWaiting >= 3, qPrintable(QStringLiteral("%1 of %2 ticks").arg(ticksWhileWaiting).arg(ticks)));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(AsBytes(kovra::decodeBuffer(AsSpan(ReadBytes(input + QStringLiteral(".kovra"))), "out")), noise);
}

// A framed file, here two frames one after the other as `cat` makes them, is
// decoded to the content of both.
void FileOperationsTest::decodesFramedFiles()
{
    QTemporaryDir dir;
    const QString text = CorpusPath(QStringLiteral("alice29.txt"));
    if (!QFileInfo::exists(text))
        QSKIP(qPrintable(MissingCorpusFile(text)));
    const QByteArray original = ReadBytes(text);
    const QByteArray tail("and a short second frame");
    const QString input = dir.filePath(QStringLiteral("book.kovra"));
    WriteBytes(input, Framed(original) + Framed(tail));

    TestWin win;
    ShowAndWait(win);
    ExpectSuccessBox(RunThroughWindow(win, input), win, QStringLiteral("Successfully decoded."));
    QVERIFY(ReadBytes(dir.filePath(QStringLiteral("book"))) == original + tail);
}

// A framed file with one damaged byte is refused with a message that names
// the block and where it begins; the existing output keeps its bytes.
void FileOperationsTest::damagedFrameNamesTheBlockAndKeepsOutput()
{
    QTemporaryDir dir;
    QByteArray words;
    for (int i = 0; words.size() < 3 * KovraFrameMinBlockSize; ++i)
        words += QByteArray::number(i * 7919 % 1000) + " bottles ";
    QByteArray frame = Framed(words);
    const qsizetype second = SecondBlockOffset(frame);
    frame[second + 40] = char(frame[second + 40] ^ 0x10);
    const QString input = dir.filePath(QStringLiteral("song.kovra"));
    WriteBytes(input, frame);
    WriteBytes(dir.filePath(QStringLiteral("song")), "precious");
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    const std::vector<SeenBox> boxes = RunThroughWindow(win, input);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(
        boxes[0].text.startsWith(QStringLiteral("Cannot decode %1: block 2 at offset %2: ").arg(input).arg(second)),
        qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("checksum")), qPrintable(boxes[0].text));
    QCOMPARE(Snapshot(dir.path()), before);
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
}

// A frame cut to any length, even to the magic number's first byte, is
// refused as a cut frame and writes nothing: the few bytes left are never
// taken for a bare stream and "Successfully decoded."
void FileOperationsTest::cutFrameIsNeverDecoded_data()
{
    QTest::addColumn<int>("length");
    const QByteArray frame = Framed(QByteArray("hello hello hello hello"));
    for (int length : {1, 2, 3, 4, 10, 18, int(frame.size()) - 1})
        QTest::addRow("%d bytes", length) << length;
}

void FileOperationsTest::cutFrameIsNeverDecoded()
{
    QFETCH(int, length);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("cut.kovra"));
    WriteBytes(input, Framed(QByteArray("hello hello hello hello")).left(length));
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    const std::vector<SeenBox> boxes = RunThroughWindow(win, input);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes[0].text.contains(QString::fromUtf8(KovraFrameStatusText(StatusFrameTruncated))),
             qPrintable(boxes[0].text));
    QCOMPARE(Snapshot(dir.path()), before);
}

// The same damaged frames give the decode step the tool's words, block and
// offset (python/tests/test_codec.py holds the Python package and the HDF5
// plugin to the tool on the same kinds of damage).
void FileOperationsTest::damageIsToldAsTheToolTellsIt_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray words;
    for (int i = 0; words.size() < 3 * KovraFrameMinBlockSize + 100; ++i)
        words += QByteArray::number(i * 7919 % 1000) + " bottles ";
    const QByteArray one = Framed(words);
    const QByteArray two = Framed(QByteArray("first")) + one;
    const qsizetype second = SecondBlockOffset(one);
    const auto flipped = [](QByteArray frame, qsizetype at) {
        frame[at] = char(frame[at] ^ 0x10);
        return frame;
    };
    QTest::newRow("block data") << flipped(one, second + 30);
    QTest::newRow("block header") << flipped(one, second + 1);
    QTest::newRow("frame header") << flipped(one, 5);
    QTest::newRow("content checksum") << flipped(one, one.size() - 3);
    QTest::newRow("cut inside a block") << one.left(second + 50);
    QTest::newRow("cut at a block") << one.left(second);
    QTest::newRow("cut inside the end") << one.left(one.size() - 5);
    QTest::newRow("cut inside the header") << one.left(6);
    QTest::newRow("trailing bytes") << one + "xyz";
    QTest::newRow("second frame, block data") << flipped(two, two.size() - one.size() + second + 30);
    QTest::newRow("second frame, cut") << two.left(two.size() - 40);
}

void FileOperationsTest::damageIsToldAsTheToolTellsIt()
{
#ifndef KOVRA_TOOL
    QSKIP("the kovra tool is not built");
#else
    QFETCH(QByteArray, data);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("damaged.kovra"));
    WriteBytes(input, data);

    QProcess tool;
    tool.start(QStringLiteral(KOVRA_TOOL), {QStringLiteral("-t"), input});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    const QString told = QString::fromUtf8(tool.readAllStandardError()).trimmed();
    const QString prefix = QStringLiteral("kovra: %1: ").arg(input);
    QVERIFY2(told.startsWith(prefix), qPrintable(told));

    std::vector<uint8_t> in, out;
    try {
        DecodeWholeFile(input, dir.filePath(QStringLiteral("damaged")), false, {in, out});
        QFAIL("the damaged frame was decoded");
    } catch (const kovra::FileError &e) {
        const QString cause = QString::fromStdString(e.cause()) + QStringLiteral(" (status %1)").arg(e.status());
        QCOMPARE(cause, told.mid(prefix.size()));
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("damaged"))));
#endif
}

QTEST_MAIN(FileOperationsTest)
#include "file_operations_test.moc"
