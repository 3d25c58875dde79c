#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "kovra/frame_stream.h"

namespace kovra {

size_t FdSource::read(std::span<uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            detail::throwSystemError("read", name_, errno);
    }
}

void FdSink::write(std::span<const uint8_t> data) {
    if (const int err = writeFully(fd_, data))
        detail::throwSystemError("write", name_, err);
}

size_t MemorySource::read(std::span<uint8_t> buffer) {
    const size_t n = std::min(buffer.size(), data_.size());
    if (n)
        std::memcpy(buffer.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
}

}  // namespace kovra
