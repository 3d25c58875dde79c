/*
 * Grows an anonymous mapping by whole pages with mremap, which may move it, so pointers from an
 * earlier grow can go stale.
 */
#include "kovra/grown_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace kovra {

GrownBuffer::GrownBuffer(std::function<void(uint64_t)> onGrow) : onGrow_(std::move(onGrow)) {}

GrownBuffer::~GrownBuffer() {
    if (base_)
        ::munmap(base_, length_);
}

uint8_t *GrownBuffer::grow(size_t capacity) {
    if (capacity <= length_)
        return data();
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 rounds up to 8192.
    const size_t length = (capacity + page - 1) / page * page;
    // Gets only the added bytes; a throw here leaves the buffer unchanged.
    if (onGrow_)
        onGrow_(length - length_);
    void *grown = base_ ? ::mremap(base_, length_, length, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mremap leaves the old mapping intact, still held by base_.
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    base_ = grown;
    length_ = length;
    return data();
}

}  // namespace kovra
