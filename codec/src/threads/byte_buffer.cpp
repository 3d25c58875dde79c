#include "byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kovra::threads {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// From this size on a buffer is aligned to whole huge pages: a block's input
// grows past it in a few steps, and then within the first 2 MiB.
constexpr size_t kHugeFrom = size_t(1) << 20;

// The huge pages asked for over a buffer of n bytes: the first, which the
// buffer grows into, and then n rounded to the nearest huge page, so that a
// last one holding less than half its 2 MiB (a raw block's few bytes past
// 4 MiB) stays in small pages. A buffer so holds at most 1 MiB past its size.
size_t hugeSpan(size_t n) { return std::max(kHugePage, (n + kHugePage / 2) / kHugePage * kHugePage); }

}  // namespace

void ByteBuffer::reserve(size_t n, size_t keep) {
    if (n <= room_) {
        capacity_ = std::max(capacity_, n);
        return;
    }
    const bool huge = n >= kHugeFrom;
    const size_t room = huge ? (n + kHugePage - 1) / kHugePage * kHugePage : n;
    auto *grown = static_cast<uint8_t *>(huge ? std::aligned_alloc(kHugePage, room) : std::malloc(room));
    if (!grown)
        throw std::bad_alloc();
    // Asked for before any byte is touched: a page that faulted in small
    // stays small. Memory that the allocator hands out again keeps whatever
    // pages it has, so reuse costs no fault at all.
    if (huge)
        ::madvise(grown, std::min(room, hugeSpan(n)), MADV_HUGEPAGE);
    if (keep)
        std::memcpy(grown, bytes_, keep);
    std::free(bytes_);
    bytes_ = grown;
    capacity_ = n;
    room_ = room;
}

}  // namespace kovra::threads
