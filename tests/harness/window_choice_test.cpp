// Choosing a file: the mode and the proposed output name, a cancelled choice,
// and clicking "Encode/Decode" before any choice.
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "scratch.h"
#include "window_driver.h"

class WindowChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void proposal_data();
    void proposal();
    void cancelKeepsChoice();
    void clickWithoutChoiceDoesNothing();
};

void WindowChoiceTest::proposal_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<int>("mode");

    // One row a line reads as the table it is.
    // clang-format off
    QTest::newRow("encoded file") << "/data/photo.kovra" << "/data/photo" << 2;
    QTest::newRow("plain file") << "/data/photo.jpg" << "/data/photo.jpg.kovra" << 1;
    QTest::newRow("inside the name") << "/data/a.kovra.txt" << "/data/a.kov" << 2;
    // Only the file's own name counts, not the folders it is in.
    QTest::newRow("in a folder name") << "/x.kovra/data.bin" << "/x.kovra/data.bin.kovra" << 1;
    QTest::newRow("site in a folder") << "/site.kovra/index.html" << "/site.kovra/index.html.kovra" << 1;
    QTest::newRow("both") << "/proj.kovra/notes.kovra" << "/proj.kovra/notes" << 2;
    QTest::newRow("other case") << "/data/PHOTO.KOVRA" << "/data/PHOTO.KOVRA.kovra" << 1;
    // Six bytes, not six characters: "é" is two bytes of the path.
    QTest::newRow("multi-byte tail") << "/data/a.kovraé" << "/data/a.k" << 2;
    QTest::newRow("non-ASCII encoded") << "/data/фото.kovra" << "/data/фото" << 2;
    // clang-format on
}

void WindowChoiceTest::proposal()
{
    QFETCH(QString, chosen);
    QFETCH(QString, proposed);
    QFETCH(int, mode);

    TestWin win;
    ShowAndWait(win);
    ChooseFile(win, chosen);
    QCOMPARE(win.EditFileName->text(), chosen);
    QCOMPARE(win.EditAutoKOVRAname->text(), proposed);
    QCOMPARE(win.Mode(), mode);

    // A second choice replaces the first entirely.
    ChooseFile(win, QStringLiteral("/data/next.bin"));
    QCOMPARE(win.EditAutoKOVRAname->text(), QStringLiteral("/data/next.bin.kovra"));
    QCOMPARE(win.Mode(), 1);
}

void WindowChoiceTest::cancelKeepsChoice()
{
    TestWin win;
    ShowAndWait(win);
    ChooseFile(win, QStringLiteral("/data/photo.kovra"));
    QTest::keyClicks(win.EditAutoKOVRAname, QStringLiteral(".out"));

    ChooseFile(win, QString());  // cancelled
    QCOMPARE(win.dialogsShown, 2);
    QCOMPARE(win.EditFileName->text(), QStringLiteral("/data/photo.kovra"));
    QCOMPARE(win.EditAutoKOVRAname->text(), QStringLiteral("/data/photo.out"));
    QCOMPARE(win.Mode(), 2);
}

void WindowChoiceTest::clickWithoutChoiceDoesNothing()
{
    QTemporaryDir dir;
    const FolderSnapshot before = Snapshot(dir.path());
    TestWin win;
    ShowAndWait(win);
    // An output name typed before any choice is not acted on either.
    QTest::keyClicks(win.EditAutoKOVRAname, dir.filePath(QStringLiteral("out")));

    ModalWatch watch;
    ClickEncodeDecode(win);
    QTest::qWait(50);
    QVERIFY(watch.boxes.empty());
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
    QCOMPARE(win.Mode(), 0);
    QCOMPARE(Snapshot(dir.path()), before);
}

QTEST_MAIN(WindowChoiceTest)
#include "window_choice_test.moc"
