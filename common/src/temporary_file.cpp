#include "kovra/temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "kovra/files.h"

namespace kovra {
namespace {

// The list of open temporaries, readable from a signal handler: fixed slots,
// each claimed with an atomic state, so the handler neither allocates nor
// locks. A temporary that finds no free slot still works; it is only not
// removed on an interrupt.
constexpr int kSlotCount = 128;
constexpr size_t kSlotPathSize = 4096;

enum SlotState : int { kFree = 0, kClaimed = 1, kListed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kSlotPathSize];
};

Slot g_slots[kSlotCount];

int listTemporary(const std::string &path) {
    if (path.size() >= kSlotPathSize)
        return -1;
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(kListed);
            return i;
        }
    }
    return -1;
}

void unlistTemporary(int slot) {
    if (slot >= 0)
        g_slots[slot].state.store(kFree);
}

extern "C" void removeTemporariesAndDie(int signo) {
    for (auto &slot : g_slots)
        if (slot.state.load() == kListed)
            ::unlink(slot.path);
    // SA_RESETHAND has restored the default action; the raised signal stays
    // blocked until this handler returns and then ends the program with it.
    ::raise(signo);
}

// Keeps the temporary's name within the folder's name length limit.
std::string temporaryTemplate(const std::filesystem::path &target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string base = target.filename().string().substr(0, 200);
    return (folder / ("." + base + ".XXXXXX")).string();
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

TemporaryFile::TemporaryFile(const std::filesystem::path &target)
    : target_(target), path_(temporaryTemplate(target)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0)
        detail::throwSystemError("write", target_.string(), errno);
    slot_ = listTemporary(path_);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    // Unlink before unlisting: an interrupt in between finds the name gone,
    // which is harmless, rather than an unlisted file left behind.
    if (!published_)
        ::unlink(path_.c_str());
    unlistTemporary(slot_);
}

void TemporaryFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        detail::throwSystemError("write", target_.string(), errno);
}

void TemporaryFile::publish(bool overwrite) {
    const int result = overwrite ? ::rename(path_.c_str(), target_.c_str())
                                 : renameNoReplace(path_.c_str(), target_.c_str());
    if (result != 0) {
        if (errno == EEXIST)
            throw FileError("write", target_.string(), "the file already exists");
        detail::throwSystemError("write", target_.string(), errno);
    }
    published_ = true;
    unlistTemporary(slot_);
    slot_ = -1;
    syncFolderOf(target_);
}

void removeTemporariesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
}

}  // namespace kovra
