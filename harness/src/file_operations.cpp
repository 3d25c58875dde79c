// The two whole-file operations behind "Encode/Decode". Reading, coding and
// the safe replacement of the output are the shared file layer's; this file
// sequences them for the window and tells the user when they succeeded.
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "kovra/files.h"
#include "kovra/frame_stream.h"
#include "main_win.h"

namespace {

std::filesystem::path ToPath(const QString &name)
{
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

std::string ToName(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

// Out of memory arrives as std::bad_alloc, which says nothing to a person;
// give it the file and the operation like every other failure.
template <class Operation>
void WithMemoryFailureNamed(const char *verb, const QString &InName, Operation operation)
{
    try {
        operation();
    } catch (const std::bad_alloc &) {
        throw kovra::FileError(verb, ToName(InName), "there is not enough memory");
    }
}

}  // namespace

void TMainWin::EncodeFile(const QString &InName, const QString &OutName)
{
    const auto release = qScopeGuard([this] { ReleaseBuffers(); });
    bool coded = false;
    RunOffInterfaceThread([&] {
        WithMemoryFailureNamed("encode", InName, [&] {
            LoadInput(InName, OutName, "encode");
            // The layer gives the encoder KovraMaxEncodedSize(n) + 1 bytes,
            // which every input of under 2 GiB fits: counted in nibbles, after
            // P input bytes the writer has never written more than
            // 2(P + ceil(P/8)) (a literal costs 2 per byte, a match at most
            // 2L - 1, a flag byte is paid for by its eight tokens, a stored
            // run costs less than the literals it replaces), so its output
            // limit can only be reached when the margin is 0, as it is for
            // literals-only inputs at the bare bound.
            FOutBuf = kovra::encodeBuffer(FInBuf, ToName(InName));
            SaveOutput(OutName);
            coded = true;
        });
    });
    ReleaseBuffers();
    if (coded)
        ShowSuccess(QStringLiteral("Successfully encoded."));
}

void TMainWin::DecodeFile(const QString &InName, const QString &OutName)
{
    const auto release = qScopeGuard([this] { ReleaseBuffers(); });
    bool coded = false;
    RunOffInterfaceThread([&] {
        WithMemoryFailureNamed("decode", InName, [&] {
            LoadInput(InName, OutName, "decode");
            // A bare stream is decoded into exactly its decoded size, found by
            // walking it first, so the result is complete or refused. A framed
            // file is decoded block by block on every core, each block checked
            // before it is kept and the whole content checked at each frame's
            // end. Either way 2 GiB or more of content is refused.
            FOutBuf = kovra::decodeFileContents(FInBuf, ToName(InName), kovra::kMaxCodecInput,
                                                std::max(1u, std::thread::hardware_concurrency()));
            SaveOutput(OutName);
            coded = true;
        });
    });
    ReleaseBuffers();
    if (coded)
        ShowSuccess(QStringLiteral("Successfully decoded."));
}

void TMainWin::LoadInput(const QString &InName, const QString &OutName, const char *verb)
{
    // Opened read-only, so a file that may be read but not written is coded
    // like any other. Files of 2 GiB or more are refused before reading.
    FInBuf = kovra::readWholeFile(ToPath(InName));
    FInSize = static_cast<uint32_t>(FInBuf.size());
    // Replacing the output would destroy the input before it was ever coded;
    // compare the files themselves, so other spellings and links are caught.
    if (kovra::sameFile(ToPath(InName), ToPath(OutName)))
        throw kovra::FileError(verb, ToName(InName), "the output file is the input file itself");
}

void TMainWin::SaveOutput(const QString &OutName)
{
    // Without the user's consent an output that appeared since the question
    // is not replaced either.
    kovra::writeFileAtomically(ToPath(OutName), FOutBuf, {.overwrite = FReplaceOutput});
}

void TMainWin::ReleaseBuffers()
{
    std::vector<uint8_t>().swap(FInBuf);
    std::vector<uint8_t>().swap(FOutBuf);
    FInSize = 0;
}

void TMainWin::ShowSuccess(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("OK"), text, QMessageBox::Ok, this);
    box.exec();
}
