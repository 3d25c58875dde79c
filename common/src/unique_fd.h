// Owns a file descriptor and closes it on scope exit.
#pragma once

#include <unistd.h>

#include <utility>

namespace kovra::detail {

// Move-only: the declared move operations suppress copying, so ownership passes from object to
// object and -1 marks one that owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        // Without this test, a self-move would close the descriptor and leave -1.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const noexcept { return fd_; }
    // Descriptor 0 is valid, hence >= 0.
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace kovra::detail
