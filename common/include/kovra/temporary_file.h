// A temporary file beside its final target, removed unless it is published.
// Every open temporary is also listed where a signal handler can reach it, so
// a program ended by a signal leaves none behind (see
// removeTemporariesOnSignals).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kovra {

namespace detail {
struct TemporaryListing;
}

// Whether a temporary starts without a name (O_TMPFILE), where the folder's
// file system allows it, or always under a hidden name.
enum class TemporaryNaming { UnnamedWherePossible, Named };

class TemporaryFile {
public:
    // Creates a new, empty file in the folder of `target`, open for writing,
    // with the permission bits `mode` less the process's umask, as any new
    // file gets them: unnamed where the system allows it (then nothing is
    // left of it however the program ends, SIGKILL included), else hidden
    // under a name beside the target. Throws FileError naming the target.
    explicit TemporaryFile(const std::filesystem::path &target, unsigned mode = 0666,
                           TemporaryNaming naming = TemporaryNaming::UnnamedWherePossible);
    ~TemporaryFile();

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const noexcept { return fd_; }
    // The hidden name; empty while the file has none.
    const std::string &path() const noexcept { return path_; }

    // Gives an unnamed file its hidden name, then closes the descriptor,
    // reporting a failed close (the last chance for the system to report a
    // lost write) as a FileError.
    void close();

    // Moves the file to the target, replacing an existing one only when
    // `overwrite` is set, and with `durable` flushes the folder entry to
    // disk. After this the temporary is no longer removed.
    void publish(bool overwrite, bool durable = true);

private:
    int createNamed(const std::function<bool(const char *)> &create);

    std::filesystem::path target_;
    std::string path_;
    int fd_ = -1;
    detail::TemporaryListing *listing_ = nullptr;
    bool published_ = false;
};

// For every signal whose default action ends the program (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, the real-time signals, ...)
// but those that report a fault of the program itself, and each only while
// its default action stands (one ignored, as under nohup, stays ignored):
// installs a handler that removes every named temporary file and then ends
// the program as the signal would have.
void removeTemporariesOnSignals();

}  // namespace kovra
