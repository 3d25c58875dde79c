#include "kovra/temporary_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "errors.h"
#include "kovra/files.h"

namespace kovra {

// The list of open temporaries, readable from a signal handler: a singly
// linked list that only ever grows at its head, whose entries are claimed and
// released with an atomic state, so the handler neither allocates nor locks.
// An entry is reused by later temporaries, so the list is as long as the
// largest number of temporaries ever open at once, with no upper bound.
struct detail::TemporaryListing {
    enum State : int { kFree = 0, kClaimed = 1, kListed = 2 };

    std::atomic<int> state{kClaimed};
    TemporaryListing *next = nullptr;
    char path[PATH_MAX];
};

namespace {

using Listing = detail::TemporaryListing;

std::atomic<Listing *> g_listings{nullptr};

// A temporary is named and listed as one step that a signal handler never
// sees half done: the naming thread blocks the handled signals meanwhile,
// and a handler running on another thread waits for it (a naming takes
// microseconds), after first stopping namings that have not yet begun.
//
// Handled: every signal whose default action ends the program, but those
// that report a fault of the program itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS, SIGABRT). Those come from the thread that runs
// the faulty code, possibly in the middle of a naming that the handler would
// wait for, and belong to debuggers and sanitizers; SIGBUS is also caught on
// its own for mapped files. SIGXFSZ is ignored by the tool instead.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSTKFLT};
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};

template <class Visit>
void forEachHandledSignal(Visit visit) {
    for (int signo : kEndingSignals)
        visit(signo);
    // The real-time signals end the program by default too; SIGRTMIN leaves
    // out those the C library keeps for itself.
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
        visit(signo);
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    forEachHandledSignal([&](int signo) { sigaddset(&set, signo); });
    return set;
}

Listing *claimListing() {
    for (Listing *entry = g_listings.load(); entry; entry = entry->next) {
        int expected = Listing::kFree;
        if (entry->state.compare_exchange_strong(expected, Listing::kClaimed))
            return entry;
    }
    // Entries are never freed: a handler may be walking the list at any time.
    auto *entry = new Listing;
    entry->next = g_listings.load();
    while (!g_listings.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

Listing *listTemporary(const std::string &path) {
    if (path.size() >= PATH_MAX)
        return nullptr;  // the system could not have created it
    Listing *entry = claimListing();
    std::memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->state.store(Listing::kListed);
    return entry;
}

void unlistTemporary(Listing *entry) {
    if (entry)
        entry->state.store(Listing::kFree);
}

extern "C" void removeTemporariesAndDie(int signo) {
    g_ending.store(true);
    while (g_creating.load() != 0) {
    }
    for (Listing *entry = g_listings.load(); entry; entry = entry->next)
        if (entry->state.load() == Listing::kListed)
            ::unlink(entry->path);
    // SA_RESETHAND has restored the default action; the raised signal stays
    // blocked until this handler returns and then ends the program with it.
    ::raise(signo);
}

// Keeps the temporary's name within the folder's name length limit.
std::string temporaryPrefix(const std::filesystem::path &target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string base = target.filename().string().substr(0, 200);
    return (folder / ("." + base + ".")).string();
}

// Six letters or digits that differ from call to call and process to process;
// the exclusive create below settles any collision.
std::string uniqueTail() {
    static std::atomic<uint64_t> counter{0};
    uint64_t value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    value ^= value >> 29;
    value *= 0xBF58476D1CE4E5B9u;
    value ^= value >> 32;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tail(6, 'x');
    for (char &c : tail) {
        c = kLetters[value % 62];
        value /= 62;
    }
    return tail;
}

void syncFolderOf(const std::filesystem::path &target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse it for folders
        ::close(fd);
    }
}

// Publishes without replacing: an output that appeared meanwhile is kept.
// Falls back to link and unlink on file systems without RENAME_NOREPLACE.
int renameNoReplace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

namespace {

// Runs `name` (which creates a name for the temporary and lists it) as one
// step that no handled signal sees half done; see g_creating.
template <class Name>
void withSignalsHeld(Name name) {
    const sigset_t handled = handledSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &handled, &previous);
    g_creating.fetch_add(1);
    if (g_ending.load()) {
        // A handler is removing the temporaries and will end the program.
        g_creating.fetch_sub(1);
        for (;;)
            ::pause();
    }
    name();
    g_creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string folderOf(const std::filesystem::path &target) {
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The name under which the system shows an open descriptor's file, which
// linkat follows to give an unnamed file a name (AT_EMPTY_PATH would do the
// same without /proc, but needs a privilege).
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in the folder, where the file system and /proc allow one
// to be named later; -1 otherwise.
int openUnnamed(const std::filesystem::path &target, unsigned mode) {
#ifdef O_TMPFILE
    const int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 && ::access(descriptorPath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)target;
    (void)mode;
    return -1;
#endif
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path &target, unsigned mode, TemporaryNaming naming)
    : target_(target) {
    // An unnamed file is no file to remove: nothing is left of it however
    // the program ends, even by SIGKILL or a crash. It is named only when
    // complete, for the instant before its rename (see close).
    if (naming == TemporaryNaming::UnnamedWherePossible) {
        fd_ = openUnnamed(target, mode);
        if (fd_ >= 0)
            return;
    }
    // An exclusive create with the wanted mode lets the system apply the
    // umask (and a folder's default ACL) as for any new file, so the umask
    // never has to be read, which can only be done by changing it.
    int err = 0;
    withSignalsHeld([&] {
        err = createNamed([&](const char *path) {
            fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
            return fd_ >= 0;
        });
    });
    if (fd_ < 0)
        detail::throwSystemError("write", target_.string(), err);
}

// Tries hidden names beside the target until `create(path)` succeeds or
// fails otherwise than for an existing name, and lists the name it made.
// Returns the errno of the last failure, 0 on success.
int TemporaryFile::createNamed(const std::function<bool(const char *)> &create) {
    const std::string prefix = temporaryPrefix(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = prefix + uniqueTail();
        if (create(path_.c_str())) {
            listing_ = listTemporary(path_);
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    path_.clear();
    return err;
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    // Unlink before unlisting: a signal in between finds the name gone, which
    // is harmless, rather than an unlisted file left behind.
    if (!published_ && !path_.empty())
        ::unlink(path_.c_str());
    unlistTemporary(listing_);
}

void TemporaryFile::close() {
    if (fd_ >= 0 && path_.empty()) {
        // Closing an unnamed file would discard it: it gets its name first.
        int err = 0;
        withSignalsHeld([&] {
            err = createNamed([&](const char *path) {
                return ::linkat(AT_FDCWD, descriptorPath(fd_).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
            });
        });
        if (path_.empty())
            detail::throwSystemError("write", target_.string(), err);
    }
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        detail::throwSystemError("write", target_.string(), errno);
}

void TemporaryFile::publish(bool overwrite, bool durable) {
    const int result =
        overwrite ? ::rename(path_.c_str(), target_.c_str()) : renameNoReplace(path_.c_str(), target_.c_str());
    if (result != 0) {
        if (errno == EEXIST)
            throw FileError("write", target_.string(), "the file already exists");
        detail::throwSystemError("write", target_.string(), errno);
    }
    published_ = true;
    unlistTemporary(listing_);
    listing_ = nullptr;
    if (durable)
        syncFolderOf(target_);
}

void removeTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = handledSignals();  // one cleanup at a time
    forEachHandledSignal([&](int signo) {
        // Only where the default stands: a signal ignored (as under nohup)
        // stays ignored, and one another part of the program handles (a
        // profiler's SIGPROF) stays its own.
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            return;
        ::sigaction(signo, &action, nullptr);
    });
}

}  // namespace kovra
