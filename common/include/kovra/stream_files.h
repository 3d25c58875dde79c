// Files read and written in pieces, for work on data of any size: an input
// opened once and read to its end, and an output built in a temporary file
// that replaces its target only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kovra/files.h"

namespace kovra {

class InputFile {
public:
    // Opens a regular file or a character device for reading, refusing
    // folders, pipes and other kinds of file as readWholeFile does. Throws
    // FileError.
    explicit InputFile(const std::filesystem::path &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    int fd() const noexcept { return fd_; }
    const FileIdentity &identity() const noexcept { return identity_; }

    // A regular file, which can be opened again or mapped; else a device.
    bool regular() const noexcept { return regular_; }

    // Refuses a file whose size or modification time changed since it was
    // opened: what was read from it may then be a mix of old and new data.
    void checkUnchanged() const;

private:
    std::string name_;
    int fd_ = -1;
    FileIdentity identity_;
    bool regular_ = false;
};

// Calls write(fd) with a temporary file beside `target`, then flushes it to
// disk and renames it over the target, as writeFileAtomically does with a
// buffer. On any failure, an exception from `write` included, nothing is left
// behind and an existing target is unchanged.
void writeFileStreaming(const std::filesystem::path &target, const WriteOptions &options,
                        const std::function<void(int fd)> &write);

}  // namespace kovra
