/*
 * Feeds file choices to the window, sends it mouse clicks and handles the modal widgets that
 * appear meanwhile. A click that opens a modal widget blocks in that widget's own event loop, so
 * ModalWatch works from a timer, which still fires there. It must therefore exist before the
 * click.
 */
#include "window_driver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QString TestWin::ChooseInputFile()
{
    ++dialogsShown;
    return answers.isEmpty() ? QString() : answers.takeFirst();
}

ModalWatch::ModalWatch(int patienceMs) : patienceMs_(patienceMs)
{
    connect(&timer_, &QTimer::timeout, this, &ModalWatch::Poll);
    timer_.start(10);
}

ModalWatch::~ModalWatch()
{
    if (dialogsClosedByWatchdog > 0)
        QTest::qFail("a dialog stayed open and was closed by the watchdog", __FILE__, __LINE__);
}

void ModalWatch::Poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        if (!box->isVisible())
            return;
        auto *win = qobject_cast<TMainWin *>(box->parentWidget());
        const SeenBox seen{box->icon(),         box->windowTitle(),
                           box->text(),         box->standardButtons(),
                           box->parentWidget(), win && win->BtnTestEncodeDecode->isEnabled()};
        if (box->standardButtons() & QMessageBox::Yes) {
            questions.push_back(seen);
            box->button(answer)->click();
        } else {
            boxes.push_back(seen);
            box->done(QMessageBox::Ok);
        }
        return;
    }
    // The first sighting starts the count. With the default patience, 1000 further polls of 10 ms
    // reach 10000 ms.
    if (modal != lingering_) {
        lingering_ = modal;
        lingeringMs_ = 0;
        return;
    }
    if (modal && (lingeringMs_ += timer_.interval()) >= patienceMs_) {
        ++dialogsClosedByWatchdog;
        modal->close();
        // A close event can be ignored by the widget; reject ends a dialog's event loop
        // regardless.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    }
}

void ShowAndWait(QWidget &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void ChooseFile(TestWin &win, const QString &path)
{
    win.answers = {path};
    QTest::mouseClick(win.BtnOpenAfile, Qt::LeftButton);
}

void ClickEncodeDecode(TestWin &win)
{
    QTest::mouseClick(win.BtnTestEncodeDecode, Qt::LeftButton);
}
