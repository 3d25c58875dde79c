// A sink that writes on a thread of its own, so that the work producing the
// bytes goes on while they are written (to a pipe whose reader is slow, or a
// file): write() copies the bytes into one of two buffers and returns once
// the other has been handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "kovra/frame_stream.h"

namespace kovra {

class AsyncSink final : public ByteSink {
public:
    // Buffers of `bufferSize` bytes; bytes are handed over a buffer at a time.
    AsyncSink(ByteSink &sink, size_t bufferSize);
    // Waits for the write under way; bytes not yet handed over are dropped
    // (see finish).
    ~AsyncSink() override;
    AsyncSink(const AsyncSink &) = delete;
    AsyncSink &operator=(const AsyncSink &) = delete;

    // Throws the failure of an earlier write, if the sink has failed.
    void write(std::span<const uint8_t> data) override;
    // Writes what is buffered and waits for every write; throws the first
    // failure of the sink.
    void finish();

private:
    void handOver();
    void waitIdle(std::unique_lock<std::mutex> &lock);
    void run();

    ByteSink &sink_;
    size_t size_;
    std::unique_ptr<uint8_t[]> filling_, writing_;
    size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t pending_ = 0;  // bytes of writing_ handed over, 0 when idle
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace kovra
