// Drives TMainWin the way a user does: file choices come from the test
// instead of the dialog, clicks are real mouse events, and message boxes are
// recorded and closed by the test.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "main_win.h"

// The window with its file dialog replaced by a queue of answers; an empty
// answer is a cancel.
class TestWin : public TMainWin {
public:
    QStringList answers;
    int dialogsShown = 0;

protected:
    QString ChooseInputFile() override;
};

struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QWidget *owner;
    bool encodeButtonEnabled;  // of the window that owns the box
};

// Watches for modal widgets while a test runs. Message boxes are recorded and
// accepted at once, and Yes/No questions answered with `answer`; any other
// modal widget is left to the test for a while, then closed, and the running
// test fails, so a forgotten dialog cannot hang the suite.
class ModalWatch : public QObject {
    Q_OBJECT

public:
    explicit ModalWatch(int patienceMs = 10000);
    ~ModalWatch() override;

    std::vector<SeenBox> boxes;      // messages
    std::vector<SeenBox> questions;  // boxes with Yes and No
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    int dialogsClosedByWatchdog = 0;

private:
    void Poll();

    QTimer timer_;
    QPointer<QWidget> lingering_;
    int lingeringMs_ = 0;
    int patienceMs_;
};

// Shows the window and waits until it is on screen.
void ShowAndWait(QWidget &window);

// Chooses `path` through the "..." button.
void ChooseFile(TestWin &win, const QString &path);

// Clicks "Encode/Decode" and returns when the operation and its boxes are done.
void ClickEncodeDecode(TestWin &win);
