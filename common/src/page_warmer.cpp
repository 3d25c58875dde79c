#include "kovra/page_warmer.h"

#include <sys/mman.h>
#include <algorithm>
#include <unistd.h>

namespace kovra {

namespace {

// Populated a few huge pages at a time, so that a stop is seen soon.
constexpr size_t kStep = size_t(8) << 20;

}  // namespace

PageWarmer::PageWarmer(uint8_t *data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (data && size >= kWorthFrom)
        thread_ = std::thread([this, data, size] { run(data, size); });
#else
    (void)data;
    (void)size;
#endif
}

PageWarmer::~PageWarmer() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable())
        thread_.join();
}

void PageWarmer::run(uint8_t *data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // madvise takes whole pages: from the first page boundary in the buffer.
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + page - 1) / page * page;
    const uintptr_t end = uintptr_t(data) + size;
    for (uintptr_t at = begin; at < end && !stop_.load(std::memory_order_relaxed); at += kStep) {
        const size_t length = std::min<uintptr_t>(kStep, end - at);
        // A kernel without MADV_POPULATE_WRITE says EINVAL: then the decoder
        // faults the pages in itself, as it would anyway.
        if (::madvise(reinterpret_cast<void *>(at), length, MADV_POPULATE_WRITE) != 0)
            return;
    }
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace kovra
