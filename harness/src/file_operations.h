// The file steps behind "Encode/Decode", which know nothing of the window:
// read the whole input, code it in one call, and write the output only once
// every byte of it is safely on disk. The window (TMainWin::EncodeFile and
// DecodeFile) runs them off its thread and tells the user.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// The working buffers of one operation, which the window owns (its FInBuf
// and FOutBuf) and lends to the steps.
struct TFileBuffers {
    std::vector<uint8_t> &InBuf;
    std::vector<uint8_t> &OutBuf;
};

// Each codes InName into OutName and returns true, or returns false without
// writing anything when the input is empty. OutName is replaced only when
// ReplaceOutput is set. Failures throw kovra::FileError, leaving no output or
// temporary file and an existing OutName untouched.
bool EncodeWholeFile(const QString &InName, const QString &OutName, bool ReplaceOutput, const TFileBuffers &Buf);
bool DecodeWholeFile(const QString &InName, const QString &OutName, bool ReplaceOutput, const TFileBuffers &Buf);

// Gives the buffers' memory back.
void ReleaseBuffers(const TFileBuffers &Buf);
