// A temporary file beside its final target, removed unless it is published.
// Every open temporary is also listed where a signal handler can reach it, so
// an interrupted program leaves none behind (see removeTemporariesOnInterrupt).
#pragma once

#include <filesystem>
#include <string>

namespace kovra {

class TemporaryFile {
public:
    // Creates a new, empty, hidden file in the folder of `target`, open for
    // writing. Throws FileError naming the target.
    explicit TemporaryFile(const std::filesystem::path &target);
    ~TemporaryFile();

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const noexcept { return fd_; }
    const std::string &path() const noexcept { return path_; }

    // Closes the descriptor, reporting a failed close (the last chance for the
    // system to report a lost write) as a FileError.
    void close();

    // Moves the file to the target, replacing an existing one only when
    // `overwrite` is set. After this the temporary is no longer removed.
    void publish(bool overwrite);

private:
    std::filesystem::path target_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    bool published_ = false;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every open
// temporary file and then end the program as the signal would have.
void removeTemporariesOnInterrupt();

}  // namespace kovra
