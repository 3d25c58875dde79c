// The window as the user first sees it: frame, font, controls, tab order, and
// the real file dialog's settings.
#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "window_driver.h"

class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void frameAndFont();
    // Qt Test pairs this with controls by the _data suffix and runs controls once for each row.
    void controls_data();
    void controls();
    void startsEmptyAndEnabled();
    void tabOrder();
    void realDialogSettings();
    void realDialogCancelKeepsState();
};

void WindowLayoutTest::frameAndFont()
{
    TMainWin win;
    ShowAndWait(win);
    QCOMPARE(win.windowTitle(), QStringLiteral("KOVRA32 TEST"));
    QCOMPARE(win.size(), QSize(376, 114));
    // Equal minimum and maximum sizes leave the user nothing to resize.
    QCOMPARE(win.minimumSize(), win.maximumSize());  // fixed border
    QCOMPARE(win.pos(), QPoint(0, 0));

    const Qt::WindowFlags flags = win.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    // QFontInfo reports the font really used, not the one requested, so a substituted family fails
    // here even if the window asked for Tahoma.
    QCOMPARE(QFontInfo(win.font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(win.font().pixelSize(), 11);
    QCOMPARE(QFontInfo(win.EditAutoKOVRAname->font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(win.palette().color(QPalette::Window), win.palette().color(QPalette::Button));
}

// Each row's name is also the object name by which controls() finds the widget, so renaming a row
// breaks the lookup. The text column is compared for labels and push buttons;
// startsEmptyAndEnabled checks that the line edits are empty.
void WindowLayoutTest::controls_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "QLabel" << QRect(8, 8, 360, 17) << "Open a file for test KOVRA encode/decode";
    QTest::newRow("EditFileName") << "QLineEdit" << QRect(8, 31, 321, 21) << "";
    QTest::newRow("EditAutoKOVRAname") << "QLineEdit" << QRect(8, 58, 360, 21) << "";
    // QRect takes x, y, width and height: 239 + 129 puts the right edge at 368, in line with the
    // 360-wide controls that start at 8.
    QTest::newRow("BtnTestEncodeDecode") << "QPushButton" << QRect(239, 84, 129, 25) << "Encode/Decode";
    QTest::newRow("BtnOpenAfile") << "QPushButton" << QRect(336, 32, 33, 25) << "...";
}

void WindowLayoutTest::controls()
{
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    TMainWin win;
    ShowAndWait(win);
    auto *control = win.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    // findChild gives null for an unknown name, and QVERIFY returns from the test then, before the
    // pointer is used.
    QVERIFY(control);
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
}

void WindowLayoutTest::startsEmptyAndEnabled()
{
    // The window is not shown here: read-only, enabled and text state can be read without it.
    TMainWin win;
    QVERIFY(win.EditFileName->isReadOnly());
    QVERIFY(!win.EditAutoKOVRAname->isReadOnly());
    QVERIFY(win.EditFileName->text().isEmpty());
    QVERIFY(win.EditAutoKOVRAname->text().isEmpty());
    QVERIFY(win.BtnTestEncodeDecode->isEnabled());
    QVERIFY(win.BtnOpenAfile->isEnabled());
    QCOMPARE(win.Mode(), 0);
}

void WindowLayoutTest::tabOrder()
{
    TMainWin win;
    ShowAndWait(win);
    win.activateWindow();
    // Keyboard focus belongs to the active window. Until this one is active, focusWidget() can be
    // null and the key clicks below would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&win));
    win.EditFileName->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win.EditFileName));

    // The list starts with the control after EditFileName and ends with EditFileName itself, so
    // four Tabs also prove that the order wraps round.
    const QList<QWidget *> expected = {win.EditAutoKOVRAname, win.BtnTestEncodeDecode, win.BtnOpenAfile,
                                       win.EditFileName};
    for (QWidget *next : expected) {
        // Tab goes to whichever widget has focus now, so each step starts from the result of the
        // one before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Comparing names instead of pointers makes a failure say which control got the focus.
        QCOMPARE(QApplication::focusWidget()->objectName(), next->objectName());
    }
}

// Opens the real dialog from the "..." button; `inspect` runs while it is
// shown and must close it.
template <class Inspect>
void WithRealDialog(TMainWin &win, Inspect inspect)
{
    bool seen = false;
    // The click below does not return while the dialog is open, so the inspection has to be queued
    // first; the timer then fires inside the dialog's event loop.
    QTimer::singleShot(0, &win, [&] {
        // Keeps processing events until the dialog is up. On a timeout the macro returns from this
        // lambda alone, leaving `seen` false for the check after the click to report.
        QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        seen = true;
        inspect(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
    });
    ModalWatch watch;  // closes the dialog if `inspect` failed half-way
    QTest::mouseClick(win.BtnOpenAfile, Qt::LeftButton);
    QVERIFY(seen);
}

void WindowLayoutTest::realDialogSettings()
{
    QTemporaryDir dir;
    // The folder exists but the file is never created.
    const QString typed = dir.filePath(QStringLiteral("not-there-yet.bin"));
    TMainWin win;
    ShowAndWait(win);
    WithRealDialog(win, [&](QFileDialog *dialog) {
        QCOMPARE(dialog, win.OpenDialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select a file for test"));
        QCOMPARE(dialog->nameFilters(),
                 QStringList({QStringLiteral("KOVRA files (*.kovra)"), QStringLiteral("All files (*)")}));
        QCOMPARE(dialog->selectedNameFilter(), dialog->nameFilters().first());
        // A native dialog would not be the Qt widget that activeModalWidget() has to find.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        // A name typed for a file that does not exist is accepted.
        dialog->selectFile(typed);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();  // as the Open button does
    });
    QCOMPARE(win.EditFileName->text(), typed);
    // The typed name has no .kovra in it, so the suffix is appended and the mode is 1.
    QCOMPARE(win.EditAutoKOVRAname->text(), typed + QStringLiteral(".kovra"));
    QCOMPARE(win.Mode(), 1);
}

void WindowLayoutTest::realDialogCancelKeepsState()
{
    TMainWin win;
    ShowAndWait(win);
    // Rejecting is a cancel: the state must stay as startsEmptyAndEnabled found it.
    WithRealDialog(win, [](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(win.EditFileName->text().isEmpty());
    QVERIFY(win.EditAutoKOVRAname->text().isEmpty());
    QCOMPARE(win.Mode(), 0);
}

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
