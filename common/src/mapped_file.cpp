#include "kovra/mapped_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "errors.h"
#include "file_identity.h"
#include "unique_fd.h"

namespace kovra {
namespace {

// The jump of the thread now reading a mapping, if any. Initial-exec TLS:
// reading it from the signal handler must not allocate.
[[gnu::tls_model("initial-exec")]] thread_local sigjmp_buf *t_busJump = nullptr;

struct sigaction g_previousBusAction {};

extern "C" void leaveMappedRead(int signo) {
    if (sigjmp_buf *jump = t_busJump) {
        t_busJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a mapping being read: whatever handled SIGBUS before handles the
    // fault when the instruction runs again.
    ::sigaction(signo, &g_previousBusAction, nullptr);
}

void catchBusErrorsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = leaveMappedRead;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path &path, uint64_t maxSize) : name_(path.string()) {
    detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        detail::throwSystemError("read", name_, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        detail::throwSystemError("read", name_, errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        copy_ = readWholeFile(path, maxSize, &identity_);
        mapping_ = copy_.data();
        size_ = copy_.size();
        return;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > maxSize)
        throw SizeLimitError(
            "read", name_,
            "the file is " + detail::byteCount(size_) + ", more than the limit of " + detail::byteCount(maxSize));
    identity_ = detail::identityOf(st);
    void *mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED)
        detail::throwSystemError("read", name_, errno);
    ::madvise(mapped, size_, MADV_SEQUENTIAL);
    mapping_ = static_cast<const uint8_t *>(mapped);
}

MappedFile::~MappedFile() {
    if (copy_.empty() && mapping_)
        ::munmap(const_cast<uint8_t *>(mapping_), size_);
}

void MappedFile::readGuarded(void (*call)(void *, std::span<const uint8_t>), void *context) const {
    const std::span<const uint8_t> bytes(mapping_, size_);
    if (!copy_.empty() || size_ == 0) {
        call(context, bytes);
        return;
    }
    catchBusErrorsOnce();
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0)
        throw FileError("read", name_, "the file shrank while it was read");
    t_busJump = &jump;
    try {
        call(context, bytes);
    } catch (...) {
        t_busJump = nullptr;
        throw;
    }
    t_busJump = nullptr;
}

}  // namespace kovra
