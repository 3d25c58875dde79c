/*
 * Sources and sinks over a descriptor or over memory. A failed system call becomes a FileError
 * carrying the stream's name.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "descriptor_io.h"
#include "errors.h"
#include "kovra/frame_stream.h"

namespace kovra {

size_t FdSource::read(std::span<uint8_t> buffer) { return detail::readSome(fd_, buffer.data(), buffer.size(), name_); }

void FdSink::write(std::span<const uint8_t> data) {
    if (const int err = writeFully(fd_, data))
        detail::throwSystemError("write", name_, err);
}

size_t MemorySource::read(std::span<uint8_t> buffer) {
    const size_t n = std::min(buffer.size(), data_.size());
    if (n)
        std::memcpy(buffer.data(), data_.data(), n);
    // Ten bytes read four at a time give 4, 4, 2, then 0 for the end.
    data_ = data_.subspan(n);
    return n;
}

}  // namespace kovra
