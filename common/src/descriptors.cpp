/*
 * Gives raw descriptors complete, waiting transfers: a call that was interrupted or would block is
 * repeated, after a poll in the second case. Writing returns the errno, while reading throws. The
 * standard descriptors are to be filled before other files are opened, as those could take the
 * numbers 0 to 2.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor_io.h"
#include "errors.h"
#include "kovra/files.h"
#include "kovra/opened_input.h"

namespace kovra {
namespace {

// Set once, before any thread starts, by openMissingStandardDescriptors.
bool g_closedAtStart[3] = {false, false, false};

}  // namespace

bool openMissingStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        g_closedAtStart[fd] = true;
        // The lowest free descriptor is taken, and every one below fd is open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

bool standardDescriptorWasClosed(int fd) noexcept { return fd >= 0 && fd <= 2 && g_closedAtStart[fd]; }

int writeFully(int fd, std::span<const uint8_t> data) noexcept {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                detail::waitFor(fd, POLLOUT);
            else if (errno != EINTR)
                return errno;
            continue;
        }
        // A pipe may take only part: of 100 bytes with 60 written, the last 40 go round again.
        data = data.subspan(static_cast<size_t>(put));
    }
    return 0;
}

void widenPipe(int fd) noexcept {
    struct stat st {};
    // A pipe of 1 MiB or more is left alone, and a refusal is ignored, since the old size still
    // works.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::fcntl(fd, F_GETPIPE_SZ) < (1 << 20))
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

namespace detail {

void waitFor(int fd, short events) noexcept {
    pollfd one{.fd = fd, .events = events, .revents = 0};
    // There is no time limit. A hang-up or error wakes poll too, and the caller's next read or
    // write reports it.
    while (::poll(&one, 1, -1) < 0 && errno == EINTR) {
    }
}

size_t readSome(int fd, uint8_t *buffer, size_t n, const std::string &name) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            waitFor(fd, POLLIN);
        else if (errno != EINTR)
            throwSystemError("read", name, errno);
    }
}

size_t readUpTo(int fd, uint8_t *buffer, size_t n, const std::string &name) {
    size_t done = 0;
    while (done < n) {
        const size_t got = readSome(fd, buffer + done, n - done, name);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

}  // namespace detail
}  // namespace kovra
