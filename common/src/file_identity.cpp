#include "file_identity.h"

#include <unistd.h>

#include <cerrno>

#include "errors.h"

namespace kovra {
namespace {

bool sameRegularFile(const struct stat &a, const struct stat &b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sameRegularFile(sa, sb);
}

bool sameFile(int fd, const std::filesystem::path &b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(fd, &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sameRegularFile(sa, sb);
}

Removal removeIfUnchanged(const std::filesystem::path &path, const FileIdentity &read) {
    // Another program may have put a different file under this name, or
    // changed the one that was read, while it was being coded: removing the
    // name would then lose data that was never coded.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Removal::Gone;
        detail::throwSystemError("remove", path.string(), errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != read.device || st.st_ino != read.inode)
        return Removal::Replaced;
    if (detail::identityOf(st) != read)
        return Removal::Changed;
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return Removal::Gone;
        detail::throwSystemError("remove", path.string(), errno);
    }
    return Removal::Removed;
}

}  // namespace kovra
