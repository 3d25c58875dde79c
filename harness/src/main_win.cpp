// The window's look, its two click handlers, and the two operations they run:
// the file steps (file_operations.h) off the window's thread, then the message.
#include "main_win.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <exception>
#include <thread>

#include "kovra/files.h"

#include "app_font.h"
#include "file_operations.h"
#include "handler_guard.h"
#include "output_name.h"

namespace {
// Every control sits at fixed pixel coordinates chosen for this client area: the 360-wide fields
// start at x 8 and end at 368, leaving 8 free on the right, and the lower button ends at 84 + 25 =
// 109 of 114. Changing either size means revisiting the geometry in CreateControls.
constexpr int kClientWidth = 376;
constexpr int kClientHeight = 114;
}  // namespace

TMainWin::TMainWin(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MainWin"));
    setWindowTitle(QStringLiteral("KOVRA32 TEST"));
    setFont(HarnessFont());

    // Child widgets inherit this palette, so the label's background matches the window's.
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);

    CreateControls();
}

// The raw control pointers need no deletes: each control and the dialog has this window as its
// parent, and Qt deletes children with it.
TMainWin::~TMainWin() = default;

void TMainWin::CreateControls()
{
    Label1 = new QLabel(QStringLiteral("Open a file for test KOVRA encode/decode"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(8, 8, 360, 17);

    EditFileName = new QLineEdit(this);
    EditFileName->setObjectName(QStringLiteral("EditFileName"));
    EditFileName->setReadOnly(true);
    EditFileName->setGeometry(8, 31, 321, 21);

    EditAutoKOVRAname = new QLineEdit(this);
    EditAutoKOVRAname->setObjectName(QStringLiteral("EditAutoKOVRAname"));
    EditAutoKOVRAname->setGeometry(8, 58, 360, 21);

    BtnTestEncodeDecode = new QPushButton(QStringLiteral("Encode/Decode"), this);
    BtnTestEncodeDecode->setObjectName(QStringLiteral("BtnTestEncodeDecode"));
    BtnTestEncodeDecode->setGeometry(239, 84, 129, 25);

    BtnOpenAfile = new QPushButton(QStringLiteral("..."), this);
    BtnOpenAfile->setObjectName(QStringLiteral("BtnOpenAfile"));
    BtnOpenAfile->setGeometry(336, 32, 33, 25);

    setTabOrder(EditFileName, EditAutoKOVRAname);
    setTabOrder(EditAutoKOVRAname, BtnTestEncodeDecode);
    setTabOrder(BtnTestEncodeDecode, BtnOpenAfile);

    // Qt's own dialog, so it looks and behaves the same on every desktop.
    // "*" is what "*.*" means on the desktop this window came from: every
    // file, with or without a dot in its name.
    OpenDialog = new QFileDialog(this, QStringLiteral("Select a file for test"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::AnyFile);  // a typed new name is accepted
    OpenDialog->setNameFilters({QStringLiteral("KOVRA files (*.kovra)"), QStringLiteral("All files (*)")});

    // The operations report failure by throwing, and the exception passes out through the click
    // handler. Qt does not support exceptions crossing its signal delivery, so both handlers are
    // connected through Guarded.
    connect(BtnTestEncodeDecode, &QPushButton::clicked, this, Guarded(this, [this] { BtnTestEncodeDecodeClick(); }));
    connect(BtnOpenAfile, &QPushButton::clicked, this, Guarded(this, [this] { BtnOpenAfileClick(); }));
}

QString TMainWin::ChooseInputFile()
{
    // The dialog object is kept between uses, so a filter picked last time would otherwise still
    // be selected.
    OpenDialog->selectNameFilter(OpenDialog->nameFilters().constFirst());
    if (OpenDialog->exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = OpenDialog->selectedFiles();
    return chosen.isEmpty() ? QString() : QFileInfo(chosen.constFirst()).absoluteFilePath();
}

void TMainWin::BtnOpenAfileClick()
{
    const QString path = ChooseInputFile();
    if (path.isEmpty())
        return;  // cancelled: names and mode stay as they were
    // For "/d/a.txt" this gives ModeEncode and "/d/a.txt.kovra". The mode is fixed here from the
    // input's name; editing the output name later does not change it.
    const OutputProposal proposal = ProposeOutput(path);
    EditFileName->setText(path);
    EditAutoKOVRAname->setText(proposal.outName);
    FMode = proposal.mode;
}

void TMainWin::BtnTestEncodeDecodeClick()
{
    // The operation runs a nested event loop and may open message boxes, so the handler could be
    // entered again while the shared buffers are in use. The guard enables the button on every way
    // out, exceptions included.
    BtnTestEncodeDecode->setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { BtnTestEncodeDecode->setEnabled(true); });
    if (FMode != ModeEncode && FMode != ModeDecode)
        return;
    // The output name is read now, so whatever the user typed in since the
    // file was chosen is used.
    const QString inName = EditFileName->text();
    const QString outName = EditAutoKOVRAname->text();
    if (!MayWriteOutput(inName, outName))
        return;
    if (FMode == ModeEncode)
        EncodeFile(inName, outName);
    else
        DecodeFile(inName, outName);
}

bool TMainWin::MayWriteOutput(const QString &InName, const QString &OutName)
{
    FReplaceOutput = false;
    // A folder, a device or a pipe is never replaced, so asking would only
    // lead to a failure: say so at once.
    kovra::checkOutputTarget(QFile::encodeName(OutName).toStdString(), true);
    const QFileInfo out(OutName);
    // Nothing to ask when nothing would be replaced: a missing output, or the
    // input itself (refused).
    if (!out.exists() ||
        kovra::sameFile(QFile::encodeName(InName).toStdString(), QFile::encodeName(OutName).toStdString()))
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Replace file"),
                    QStringLiteral("The file %1 already exists. Replace it?").arg(OutName),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.exec();
    FReplaceOutput = box.clickedButton() == box.button(QMessageBox::Yes);
    return FReplaceOutput;
}

void TMainWin::RunOffInterfaceThread(const std::function<void()> &work)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QEventLoop loop;
    std::exception_ptr failure;
    // The worker uses this function's locals by reference, so they must outlive it. An exception
    // leaving a thread's function would end the program, which is why it is stored and rethrown on
    // the calling thread.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so it also ends a loop that has not started yet.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop can end while the worker is still returning from invokeMethod. Joining keeps loop
    // and failure alive until it has finished, and makes its write to failure visible here.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void TMainWin::EncodeFile(const QString &InName, const QString &OutName)
{
    const TFileBuffers buffers{FInBuf, FOutBuf};
    const auto release = qScopeGuard([&] { ReleaseBuffers(buffers); });
    bool coded = false;
    RunOffInterfaceThread([&] { coded = EncodeWholeFile(InName, OutName, FReplaceOutput, buffers); });
    ReleaseBuffers(buffers);
    if (coded)
        ShowSuccess(QStringLiteral("Successfully encoded."));
}

void TMainWin::DecodeFile(const QString &InName, const QString &OutName)
{
    const TFileBuffers buffers{FInBuf, FOutBuf};
    const auto release = qScopeGuard([&] { ReleaseBuffers(buffers); });
    bool coded = false;
    RunOffInterfaceThread([&] { coded = DecodeWholeFile(InName, OutName, FReplaceOutput, buffers); });
    ReleaseBuffers(buffers);
    if (coded)
        ShowSuccess(QStringLiteral("Successfully decoded."));
}

void TMainWin::ShowSuccess(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("OK"), text, QMessageBox::Ok, this);
    // Blocks until dismissed, so after a click the Encode/Decode button stays disabled until then.
    box.exec();
}
