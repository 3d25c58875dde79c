// Faults in the pages of a fresh buffer on a thread of its own while another
// thread fills the buffer from its start.
//
// A fresh page costs the kernel a fault and a clear before the first store
// to it; for a buffer of hundreds of megabytes that is a large share of a
// decode's time, spent on the thread that decodes. Here the clears run on a
// second core instead, ahead of the decoder. The pages are populated without
// a store from user space, so the filling thread's bytes are never touched.
// Where the system cannot do that, nothing happens.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <thread>

namespace kovra {

class PageWarmer {
public:
    PageWarmer(uint8_t *data, size_t size);
    ~PageWarmer();  // stops early if it has not finished
    PageWarmer(const PageWarmer &) = delete;
    PageWarmer &operator=(const PageWarmer &) = delete;

    // Buffers smaller than this are not worth a thread.
    static constexpr size_t kWorthFrom = size_t(16) << 20;

private:
    void run(uint8_t *data, size_t size);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kovra
