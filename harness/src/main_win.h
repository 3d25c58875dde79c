// The program's only window: pick a file, and one button encodes it or, when
// its name holds ".kovra", decodes it, to the output path shown in the window.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

class TMainWin : public QWidget {
    Q_OBJECT

public:
    explicit TMainWin(QWidget *parent = nullptr);
    ~TMainWin() override;

    // Whole-file operations behind "Encode/Decode". Each reads the whole input,
    // codes it in one call and writes OutName only once every byte is safely
    // on disk, replacing an existing OutName only when the user agreed to it
    // (FReplaceOutput); on failure they throw, leaving no output or temporary
    // file and an existing OutName untouched. An empty input does nothing at
    // all. The work runs on a thread of its own while the window goes on
    // painting; the success message comes after, on the window's thread.
    void EncodeFile(const QString &InName, const QString &OutName);
    void DecodeFile(const QString &InName, const QString &OutName);

    int32_t Mode() const { return FMode; }

    QLabel *Label1;
    QLineEdit *EditFileName;
    QLineEdit *EditAutoKOVRAname;
    QPushButton *BtnTestEncodeDecode;
    QPushButton *BtnOpenAfile;
    QFileDialog *OpenDialog;

protected:
    // Asks for the input file with OpenDialog and returns its full path, or an
    // empty string when the user cancels. Tests put their own choice here.
    virtual QString ChooseInputFile();

private:
    void CreateControls();
    void BtnOpenAfileClick();
    void BtnTestEncodeDecodeClick();

    // Asks, naming the file, whether an existing output may be replaced; true
    // when there is nothing to replace or the user answered Yes.
    bool MayWriteOutput(const QString &InName, const QString &OutName);

    // Runs `work` off the interface thread with a wait cursor, painting the
    // window meanwhile and holding back the user's input until it is done;
    // rethrows here whatever the work threw.
    void RunOffInterfaceThread(const std::function<void()> &work);

    void ShowSuccess(const QString &text);

    // The running operation's buffers, lent to its file steps.
    std::vector<uint8_t> FInBuf;   // input of the running operation
    std::vector<uint8_t> FOutBuf;  // what the codec produced from it
    int32_t FMode = 0;            // ModeNone, ModeEncode or ModeDecode
    bool FReplaceOutput = false;  // the user agreed to replace the existing output
};
