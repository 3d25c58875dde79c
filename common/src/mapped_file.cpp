#include "kovra/mapped_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "errors.h"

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

MappedFile::MappedFile(OpenedInput &input, uint64_t maxSize, const std::function<void(uint64_t)> &onGrow)
    : name_(input.name()), identity_(input.identity()) {
    if (!input.mappable()) {
        // Grown in place: never the old and the new buffer at once.
        copy_ = std::make_unique<GrownBuffer>(onGrow);
        size_ = input.readAllInto(maxSize, *copy_);
        mapping_ = copy_->data();
        return;
    }
    size_ = *input.sizeLeft();
    if (size_ > maxSize)
        throw SizeLimitError(
            "read", name_,
            (input.named() ? "the file is " : "the input is ") + detail::byteCount(size_) +
                ", more than the limit of " + detail::byteCount(maxSize));
    // A mapping starts on a page; the input may start anywhere.
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t skip = input.startOffset() % page;
    mapLength_ = static_cast<size_t>(size_ + skip);
    mapBase_ = ::mmap(nullptr, mapLength_, PROT_READ, MAP_PRIVATE, input.fd(),
                      static_cast<off_t>(input.startOffset() - skip));
    if (mapBase_ == MAP_FAILED) {
        mapBase_ = nullptr;
        detail::throwSystemError("read", name_, errno);
    }
    ::madvise(mapBase_, mapLength_, MADV_SEQUENTIAL);
    mapping_ = static_cast<const uint8_t *>(mapBase_) + skip;
}

// The temporary input lasts only until the delegated constructor returns; a mapping stays valid
// after its descriptor is closed.
MappedFile::MappedFile(const std::filesystem::path &path, uint64_t maxSize) : MappedFile(OpenedInput(path), maxSize) {}

MappedFile::~MappedFile() {
    if (mapBase_)
        ::munmap(mapBase_, mapLength_);
}

void MappedFile::readGuarded(void (*call)(void *, std::span<const uint8_t>), void *context) const {
    const std::span<const uint8_t> bytes(mapping_, size_);
    if (!mapBase_) {
        call(context, bytes);
        return;
    }
    catchBusErrorsOnce();
    sigjmp_buf jump;
    // The saved mask matters: SIGBUS is blocked inside the handler, and the jump has to unblock it
    // for later faults.
    if (sigsetjmp(jump, 1) != 0)
        throw FileError("read", name_, "the file shrank while it was read");
    t_busJump = &jump;
    try {
        call(context, bytes);
    } catch (...) {
        // The jump buffer dies with this frame, so no later fault may find it.
        t_busJump = nullptr;
        throw;
    }
    t_busJump = nullptr;
}

}  // namespace kovra
