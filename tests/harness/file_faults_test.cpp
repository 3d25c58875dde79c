// Files that cannot be read, folders that cannot be written, a full disk, an
// output that is the input, a stream that would decode to gigabytes: each
// ends in an error box and changes no file. The tests run as root in CI, so
// the unreadable and unwritable cases are built from things root cannot get
// past either (a folder where a file belongs, a read-only mount); the cases
// that only permission bits can build are skipped for root, saying so.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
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

QByteArray EncodedForm(const QByteArray &bytes)
{
    const std::vector<uint8_t> stream = kovra::encodeBuffer(AsSpan(bytes));
    return QByteArray(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));
}

std::vector<SeenBox> RunThroughWindow(TestWin &win, const QString &input, const QString &output)
{
    ModalWatch watch;
    ChooseFile(win, input);
    win.EditAutoKOVRAname->setText(output);
    ClickEncodeDecode(win);
    return watch.boxes;
}

// One error box, owned by the window, naming the file; the window usable.
void ExpectErrorBox(const std::vector<SeenBox> &boxes, const TestWin &win, const QString &mentions)
{
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].owner, static_cast<const QWidget *>(&win));
    QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Cannot ")), qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(mentions), qPrintable(boxes[0].text));
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
}

void ChangeMode(const QString &path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

const QByteArray kText = "the text to encode, the text to encode, the text to encode\n";

}  // namespace

class FileFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void missingInput();
    void unreadableInput_data();
    void unreadableInput();
    void readOnlyInputIsCoded();
    void unwritableOutputFolder_data();
    void unwritableOutputFolder();
    void diskFull();
    void outputIsAFolder_data();
    void outputIsAFolder();
    void outputNamesInput_data();
    void outputNamesInput();
    void decodeBomb();
    void tooLargeInput();
};

void FileFaultsTest::missingInput()
{
    QTemporaryDir dir;
    WriteBytes(dir.filePath(QStringLiteral("gone.kovra.old")), "an older file");
    const FolderSnapshot before = Snapshot(dir.path());
    for (const char *name : {"gone.txt", "gone.kovra"}) {
        const QString input = dir.filePath(QString::fromLatin1(name));
        TestWin win;
        ShowAndWait(win);
        ExpectErrorBox(RunThroughWindow(win, input, dir.filePath(QStringLiteral("gone.kovra.old"))), win, input);
        QCOMPARE(Snapshot(dir.path()), before);
    }
}

void FileFaultsTest::unreadableInput_data()
{
    QTest::addColumn<bool>("permissionBitsOnly");
    QTest::newRow("a folder where the file should be") << false;
    QTest::newRow("no read permission") << true;
}

void FileFaultsTest::unreadableInput()
{
    QFETCH(bool, permissionBitsOnly);
    if (permissionBitsOnly && RunningAsRoot())
        QSKIP("running as root, which reads a file without read permission");

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.bin"));
    if (permissionBitsOnly) {
        WriteBytes(input, kText);
        ChangeMode(input, 0);
    } else {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("input.bin")));
    }
    const FolderSnapshot before = Snapshot(dir.path());
    TestWin win;
    ShowAndWait(win);
    ExpectErrorBox(RunThroughWindow(win, input, input + QStringLiteral(".kovra")), win, input);
    QCOMPARE(Snapshot(dir.path()), before);
}

// A file that can be read but not written is encoded and decoded like any
// other. As root only a read-only file system shows that.
void FileFaultsTest::readOnlyInputIsCoded()
{
    QTemporaryDir inDir, outDir;
    const QString plain = inDir.filePath(QStringLiteral("plain.txt"));
    const QString encoded = inDir.filePath(QStringLiteral("plain.txt.kovra"));
    std::unique_ptr<ScratchMount> mount;
    if (RunningAsRoot()) {
        mount = std::make_unique<ScratchMount>(inDir.path(), 1 << 20);
        if (!mount->Mounted())
            QSKIP(qPrintable(QStringLiteral("running as root and cannot mount a tmpfs (%1): "
                                            "a read-only input cannot be made")
                                 .arg(mount->Error())));
    }
    WriteBytes(plain, kText);
    WriteBytes(encoded, EncodedForm(kText));
    if (mount) {
        QVERIFY2(mount->MakeReadOnly(), qPrintable(mount->Error()));
    } else {
        ChangeMode(plain, 0444);
        ChangeMode(encoded, 0444);
    }
    QVERIFY(!QFile(plain).open(QIODevice::ReadWrite));  // the case is real

    TestWin win;
    ShowAndWait(win);
    std::vector<SeenBox> boxes = RunThroughWindow(win, plain, outDir.filePath(QStringLiteral("e.kovra")));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, QStringLiteral("Successfully encoded."));
    QCOMPARE(ReadBytes(outDir.filePath(QStringLiteral("e.kovra"))), EncodedForm(kText));

    boxes = RunThroughWindow(win, encoded, outDir.filePath(QStringLiteral("d.txt")));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, QStringLiteral("Successfully decoded."));
    QCOMPARE(ReadBytes(outDir.filePath(QStringLiteral("d.txt"))), kText);
}

void FileFaultsTest::unwritableOutputFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a file where the folder should be") << "file";
    QTest::newRow("read-only file system") << "mount";
    QTest::newRow("no write permission") << "bits";
}

void FileFaultsTest::unwritableOutputFolder()
{
    QFETCH(QString, how);

    QTemporaryDir inDir, outDir;
    const QString input = inDir.filePath(QStringLiteral("in.txt"));
    WriteBytes(input, kText);
    QString outFolder = outDir.filePath(QStringLiteral("sub"));
    std::unique_ptr<ScratchMount> mount;
    if (how == QLatin1String("file")) {
        WriteBytes(outFolder, "a file, not a folder");
    } else if (how == QLatin1String("mount")) {
        QVERIFY(QDir(outDir.path()).mkdir(QStringLiteral("sub")));
        mount = std::make_unique<ScratchMount>(outFolder, 1 << 20);
        if (!mount->Mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(mount->Error())));
        WriteBytes(outFolder + QStringLiteral("/in.txt.kovra"), "existing output");
        QVERIFY2(mount->MakeReadOnly(), qPrintable(mount->Error()));
    } else {
        if (RunningAsRoot())
            QSKIP("running as root, which writes into a folder without write permission");
        QVERIFY(QDir(outDir.path()).mkdir(QStringLiteral("sub")));
        WriteBytes(outFolder + QStringLiteral("/in.txt.kovra"), "existing output");
        ChangeMode(outFolder, 0555);
    }
    const auto writableAgain = qScopeGuard([&] {
        if (how == QLatin1String("bits"))
            ::chmod(QFile::encodeName(outFolder).constData(), 0755);  // so the folder can be removed
    });
    const FolderSnapshot inBefore = Snapshot(inDir.path());
    const FolderSnapshot outBefore = Snapshot(outDir.path());
    const FolderSnapshot subBefore = Snapshot(outFolder);

    TestWin win;
    ShowAndWait(win);
    const QString output = outFolder + QStringLiteral("/in.txt.kovra");
    ExpectErrorBox(RunThroughWindow(win, input, output), win, output);
    QCOMPARE(Snapshot(inDir.path()), inBefore);
    QCOMPARE(Snapshot(outDir.path()), outBefore);
    QCOMPARE(Snapshot(outFolder), subBefore);
}

// A folder is never replaced: the window says so at once instead of asking
// whether to replace it and failing after a Yes.
void FileFaultsTest::outputIsAFolder_data()
{
    QTest::addColumn<bool>("decoding");
    QTest::newRow("encode") << false;
    QTest::newRow("decode") << true;
}

void FileFaultsTest::outputIsAFolder()
{
    QFETCH(bool, decoding);

    QTemporaryDir dir;
    const QString input = dir.filePath(decoding ? QStringLiteral("in.kovra") : QStringLiteral("in.txt"));
    WriteBytes(input, decoding ? EncodedForm(kText) : kText);
    const QString output = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    WriteBytes(output + QStringLiteral("/kept"), "a file in the folder");
    const FolderSnapshot before = Snapshot(dir.path());
    const FolderSnapshot inside = Snapshot(output);

    TestWin win;
    ShowAndWait(win);
    ModalWatch watch;
    ChooseFile(win, input);
    win.EditAutoKOVRAname->setText(output);
    ClickEncodeDecode(win);
    QVERIFY(watch.questions.empty());
    ExpectErrorBox(watch.boxes, win, output);
    QVERIFY2(watch.boxes[0].text.contains(QStringLiteral("is a folder")), qPrintable(watch.boxes[0].text));
    QCOMPARE(Snapshot(dir.path()), before);
    QCOMPARE(Snapshot(output), inside);
}

// An output that does not fit on its file system: the old output survives and
// no temporary is left on the full disk.
void FileFaultsTest::diskFull()
{
    const QString input = CorpusPath(QStringLiteral("fireworks.jpeg"));  // does not compress
    if (!QFileInfo::exists(input))
        QSKIP(qPrintable(MissingCorpusFile(input)));
    QTemporaryDir inDir, outDir;
    ScratchMount mount(outDir.path(), 64 * 1024);
    if (!mount.Mounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a 64 KiB tmpfs to fill: %1").arg(mount.Error())));
    const QString output = outDir.filePath(QStringLiteral("photo.kovra"));
    WriteBytes(output, "the previous photo.kovra");
    const FolderSnapshot before = Snapshot(outDir.path());

    TestWin win;
    ShowAndWait(win);
    ExpectErrorBox(RunThroughWindow(win, input, output), win, output);
    QCOMPARE(Snapshot(outDir.path()), before);
}

void FileFaultsTest::outputNamesInput_data()
{
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("how");

    for (const char *inputName : {"in.txt", "in.kovra"}) {
        for (const char *how : {"same text", "other spelling", "symbolic link", "hard link"})
            QTest::addRow("%s, %s", inputName, how) << QString::fromLatin1(inputName) << QString::fromLatin1(how);
    }
}

// Writing the output would destroy the input before it is coded: refused,
// whichever name leads to the input.
void FileFaultsTest::outputNamesInput()
{
    QFETCH(QString, inputName);
    QFETCH(QString, how);

    QTemporaryDir dir;
    const QString input = dir.filePath(inputName);
    WriteBytes(input, inputName.endsWith(QLatin1String(".kovra")) ? EncodedForm(kText) : kText);
    QString output = input;
    if (how == QLatin1String("other spelling"))
        output = dir.path() + QStringLiteral("/./") + inputName;
    else if (how == QLatin1String("symbolic link"))
        QVERIFY(QFile::link(input, output = dir.filePath(QStringLiteral("link"))));
    else if (how == QLatin1String("hard link"))
        QVERIFY(::link(QFile::encodeName(input).constData(),
                       QFile::encodeName(output = dir.filePath(QStringLiteral("hard"))).constData()) == 0);
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    ExpectErrorBox(RunThroughWindow(win, input, output), win, QStringLiteral("the input file itself"));
    QCOMPARE(Snapshot(dir.path()), before);
}

// A small stream that would decode to 2 GiB is refused, whatever memory the
// machine has, and the existing output is kept.
void FileFaultsTest::decodeBomb()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("bomb.kovra"));
    const QByteArray stream = RunOfXStream(uint64_t(1) << 31);
    QVERIFY(stream.size() < 200 * 1024);
    WriteBytes(input, stream);
    WriteBytes(dir.filePath(QStringLiteral("bomb")), "keep me");
    const FolderSnapshot before = Snapshot(dir.path());

    TestWin win;
    ShowAndWait(win);
    ExpectErrorBox(RunThroughWindow(win, input, dir.filePath(QStringLiteral("bomb"))), win,
                   QStringLiteral("2147483648 bytes"));
    QCOMPARE(Snapshot(dir.path()), before);

    // The same kind of stream just under the limit is a valid stream: the walk
    // that refused the bomb agrees with the decoder on a small one.
    const QByteArray small = RunOfXStream(100000);
    QCOMPARE(kovra::decodedSizeOf(AsSpan(small), "small"), uint64_t(100000));
    QVERIFY(kovra::decodeBuffer(AsSpan(small), "small") == std::vector<uint8_t>(100000, 'x'));
}

// Files of 2 GiB or more do not fit the codec's sizes: refused before they are
// read (the files are sparse, so they take no disk).
void FileFaultsTest::tooLargeInput()
{
    QTemporaryDir dir;
    for (const char *name : {"huge.bin", "huge.kovra"}) {
        const QString input = dir.filePath(QString::fromLatin1(name));
        WriteBytes(input, {});
        QVERIFY(QFile::resize(input, qint64(1) << 31));
        const QString output = dir.filePath(QStringLiteral("out"));
        WriteBytes(output, "older output");

        TestWin win;
        ShowAndWait(win);
        ExpectErrorBox(RunThroughWindow(win, input, output), win, QStringLiteral("2147483648 bytes"));
        QCOMPARE(ReadBytes(output), QByteArray("older output"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
        QVERIFY(QFile::remove(input));
    }
}

QTEST_MAIN(FileFaultsTest)
#include "file_faults_test.moc"
