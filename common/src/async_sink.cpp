/*
 * Collects bytes in one buffer while a second thread writes the other to the wrapped sink, so the
 * caller waits only when it fills a buffer before the previous one is written. While pending_ is
 * nonzero, writing_ belongs to the thread. A sink failure surfaces in a later write() or in
 * finish(), which must come last: the destructor drops bytes not handed over.
 */
#include "kovra/async_sink.h"

#include <algorithm>
#include <cstring>

namespace kovra {

AsyncSink::AsyncSink(ByteSink &sink, size_t bufferSize)
    : sink_(sink),
      size_(std::max<size_t>(bufferSize, 1)),
      filling_(new uint8_t[size_]),
      writing_(new uint8_t[size_]),
      thread_([this] { run(); }) {}

AsyncSink::~AsyncSink() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AsyncSink::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t n = std::min(data.size(), size_ - filled_);
        std::memcpy(filling_.get() + filled_, data.data(), n);
        filled_ += n;
        data = data.subspan(n);
        // With 4-byte buffers, 10 bytes make two handovers and leave 2 for finish().
        if (filled_ == size_)
            handOver();
    }
}

void AsyncSink::finish() {
    if (filled_ > 0)
        handOver();
    std::unique_lock lock(mutex_);
    waitIdle(lock);
}

// Waits for the buffer being written, then hands over the one just filled.
void AsyncSink::handOver() {
    std::unique_lock lock(mutex_);
    waitIdle(lock);
    std::swap(filling_, writing_);
    pending_ = filled_;
    filled_ = 0;
    lock.unlock();
    changed_.notify_all();
}

void AsyncSink::waitIdle(std::unique_lock<std::mutex> &lock) {
    changed_.wait(lock, [this] { return pending_ == 0; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void AsyncSink::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || pending_ > 0; });
        // Tests pending_, not stopping_, so a buffer already handed over is still written at
        // shutdown.
        if (pending_ == 0)
            return;  // stopping, with nothing handed over
        const size_t n = pending_;
        lock.unlock();
        try {
            // After a failure nothing more is written.
            if (!failure_)
                sink_.write(std::span<const uint8_t>(writing_.get(), n));
        } catch (...) {
            // Needs no lock: the caller reads it only after seeing pending_ back at 0 under the
            // mutex.
            failure_ = std::current_exception();
        }
        lock.lock();
        pending_ = 0;
        changed_.notify_all();
    }
}

}  // namespace kovra
