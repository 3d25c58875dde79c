// The file steps of the two whole-file operations. Reading, coding and the
// safe replacement of the output are the shared file layer's; this file
// sequences them.
#include "file_operations.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "kovra/files.h"
#include "kovra/frame_stream.h"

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

// Reads InName into the input buffer. Refuses an OutName that is the input
// file under any name. An empty input is coded like any other: the file layer
// turns empty data into an empty file either way.
void LoadInput(const QString &InName, const QString &OutName, const char *verb, const TFileBuffers &Buf)
{
    // Opened read-only, so a file that may be read but not written is coded
    // like any other. Files of 2 GiB or more are refused before reading.
    Buf.InBuf = kovra::readWholeFile(ToPath(InName));
    // Replacing the output would destroy the input before it was ever coded;
    // compare the files themselves, so other spellings and links are caught.
    if (kovra::sameFile(ToPath(InName), ToPath(OutName)))
        throw kovra::FileError(verb, ToName(InName), "the output file is the input file itself");
}

void SaveOutput(const QString &OutName, bool ReplaceOutput, const TFileBuffers &Buf)
{
    // Without the user's consent an output that appeared since the question
    // is not replaced either.
    kovra::writeFileAtomically(ToPath(OutName), Buf.OutBuf, {.overwrite = ReplaceOutput});
}

}  // namespace

bool EncodeWholeFile(const QString &InName, const QString &OutName, bool ReplaceOutput, const TFileBuffers &Buf)
{
    bool coded = false;
    WithMemoryFailureNamed("encode", InName, [&] {
        LoadInput(InName, OutName, "encode", Buf);
        // Every input of under 2 GiB fits the layer's output buffer (see
        // KovraEncodeBound).
        Buf.OutBuf = kovra::encodeBuffer(Buf.InBuf, ToName(InName));
        SaveOutput(OutName, ReplaceOutput, Buf);
        coded = true;
    });
    return coded;
}

bool DecodeWholeFile(const QString &InName, const QString &OutName, bool ReplaceOutput, const TFileBuffers &Buf)
{
    bool coded = false;
    WithMemoryFailureNamed("decode", InName, [&] {
        LoadInput(InName, OutName, "decode", Buf);
        // A bare stream is decoded into exactly its decoded size, found by
        // walking it first, so the result is complete or refused. A framed
        // file is decoded block by block on every core, each block checked
        // before it is kept and the whole content checked at each frame's
        // end. Either way 2 GiB or more of content is refused.
        Buf.OutBuf = kovra::decodeFileContents(Buf.InBuf, ToName(InName), kovra::kMaxCodecInput,
                                               std::max(1u, std::thread::hardware_concurrency()));
        SaveOutput(OutName, ReplaceOutput, Buf);
        coded = true;
    });
    return coded;
}

void ReleaseBuffers(const TFileBuffers &Buf)
{
    std::vector<uint8_t>().swap(Buf.InBuf);
    std::vector<uint8_t>().swap(Buf.OutBuf);
}
