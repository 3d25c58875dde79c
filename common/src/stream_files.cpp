#include "kovra/stream_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "file_identity.h"
#include "kovra/temporary_file.h"

namespace kovra {

InputFile::InputFile(const std::filesystem::path &path) : name_(path.string()) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        detail::throwSystemError("read", name_, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        detail::throwSystemError("read", name_, err);
    }
    const char *refusal = S_ISDIR(st.st_mode)                            ? "it is a folder, not a file"
                          : !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) ? "it is not a regular file"
                                                                         : nullptr;
    if (refusal) {
        ::close(fd_);
        throw FileError("read", name_, refusal);
    }
    identity_ = detail::identityOf(st);
    regular_ = S_ISREG(st.st_mode);
}

InputFile::~InputFile() { ::close(fd_); }

void InputFile::checkUnchanged() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        detail::throwSystemError("read", name_, errno);
    if (S_ISREG(st.st_mode) && !(detail::identityOf(st) == identity_))
        throw FileError("read", name_, "the file changed while it was read");
}

void writeFileStreaming(const std::filesystem::path &target, const WriteOptions &options,
                        const std::function<void(int fd)> &write) {
    const std::string name = target.string();
    checkOutputTarget(target, options.overwrite);
    struct stat source {};
    if (options.copyMetaFrom && ::stat(options.copyMetaFrom->c_str(), &source) != 0)
        throw FileError(
            "write", name,
            "cannot read the mode and time of " + options.copyMetaFrom->string() + ": " + systemErrorText(errno));

    // As with writeFileAtomically: a copy of another file's data is readable
    // by its owner alone until it is complete and takes the source's mode.
    TemporaryFile temporary(target, options.copyMetaFrom ? 0600 : 0666);
    write(temporary.fd());
    if (options.copyMetaFrom) {
        if (::fchmod(temporary.fd(), source.st_mode & 0777) != 0)
            detail::throwSystemError("write", name, errno);
        const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
        if (::futimens(temporary.fd(), times) != 0)
            detail::throwSystemError("write", name, errno);
    }
    if (::fsync(temporary.fd()) != 0)
        detail::throwSystemError("write", name, errno);
    temporary.close();
    temporary.publish(options.overwrite);
}

}  // namespace kovra
