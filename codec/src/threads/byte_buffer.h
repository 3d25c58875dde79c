// Bytes held without the zero fill of std::vector, grown on request and kept
// for the next block, so a slot's memory is allocated once per run. Buffers
// of megabytes are held in huge pages where the system offers them: each
// fresh 4 KiB page costs a fault, and a run on several threads touches some
// thousands of them, which costs more than the work they save on a small
// machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kovra::threads {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(bytes_); }
    ByteBuffer(ByteBuffer &&other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          room_(std::exchange(other.room_, 0)) {}
    ByteBuffer &operator=(ByteBuffer &&) = delete;

    uint8_t *data() noexcept { return bytes_; }
    const uint8_t *data() const noexcept { return bytes_; }
    size_t capacity() const noexcept { return capacity_; }

    // Makes room for n bytes, keeping the first `keep`; throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(size_t n, size_t keep = 0);

private:
    uint8_t *bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t room_ = 0;  // bytes usable from bytes_, capacity_ or more
};

}  // namespace kovra::threads
