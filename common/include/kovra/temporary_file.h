// A temporary file beside its final target, removed unless it is published.
// Every open temporary is also listed where a signal handler can reach it, so
// a program ended by a signal leaves none behind (see
// removeTemporariesOnSignals).
#pragma once

#include <filesystem>
#include <string>

namespace kovra {

namespace detail {
struct TemporaryListing;
}

class TemporaryFile {
public:
    // Creates a new, empty, hidden file in the folder of `target`, open for
    // writing, with the permission bits `mode` less the process's umask, as
    // any new file gets them. Throws FileError naming the target.
    explicit TemporaryFile(const std::filesystem::path &target, unsigned mode = 0666);
    ~TemporaryFile();

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const noexcept { return fd_; }
    const std::string &path() const noexcept { return path_; }

    // Closes the descriptor, reporting a failed close (the last chance for the
    // system to report a lost write) as a FileError.
    void close();

    // Moves the file to the target, replacing an existing one only when
    // `overwrite` is set, and with `durable` flushes the folder entry to
    // disk. After this the temporary is no longer removed.
    void publish(bool overwrite, bool durable = true);

private:
    std::filesystem::path target_;
    std::string path_;
    int fd_ = -1;
    detail::TemporaryListing *listing_ = nullptr;
    bool published_ = false;
};

// For SIGHUP, SIGINT, SIGTERM and SIGPIPE, each unless it was ignored when the
// program started (as under nohup, which must stay in force): installs a
// handler that removes every open temporary file and then ends the program as
// the signal would have.
void removeTemporariesOnSignals();

}  // namespace kovra
