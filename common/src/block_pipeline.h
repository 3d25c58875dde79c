// The blocks of one frame worked on by several threads, taken back in the
// order they were handed out. The calling thread fills a slot, submits it and
// later retires it (writes its result); workers only run the codec on it, and
// the calling thread runs it too when it must wait for a block that no worker
// has begun. A slot holds one block of input and one of output, and there is
// one slot more than there are workers, so that the caller can fill or drain
// a slot while every worker is busy: (2 x threads + 2) blocks at most.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kovra32_frame.h"

namespace kovra::detail {

// Bytes held without the zero fill of std::vector, grown on request and kept
// for the next block, so a slot's memory is allocated once per run. Buffers
// of megabytes are held in huge pages where the system offers them: each
// fresh 4 KiB page costs a fault, and a run on several threads touches some
// thousands of them, which costs more than the work they save on a small
// machine.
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

    // Hands the memory over, to be freed with std::free.
    uint8_t *release() noexcept {
        capacity_ = room_ = 0;
        return std::exchange(bytes_, nullptr);
    }

    // Makes room for n bytes, keeping the first `keep`.
    void reserve(size_t n, size_t keep = 0);

private:
    uint8_t *bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t room_ = 0;  // bytes usable from bytes_, capacity_ or more
};

struct BlockSlot {
    ByteBuffer input;
    size_t inputLen = 0;
    ByteBuffer output;
    size_t outputLen = 0;
    KovraFrameParams params{};
    int32_t status = StatusOk;
    uint64_t number = 0;  // within its frame, from 1
    uint64_t offset = 0;  // of its first byte in the framed data
    bool done = false;
};

class BlockPipeline {
public:
    // work(slot, worker) runs on one of `threads` worker threads (numbered
    // from 1) or on the calling thread (worker 0), and must not throw;
    // retire(slot) runs on the calling thread, in order.
    using Work = std::function<void(BlockSlot &, unsigned worker)>;
    using Retire = std::function<void(BlockSlot &)>;

    // With `separateRetire` and one thread, that thread is not the caller:
    // one block is worked on it while the caller retires (writes) the one
    // before, as a reader with asynchronous output does. It takes two
    // slots, within the bound of (2 x threads + 2) blocks above.
    BlockPipeline(unsigned threads, Work work, Retire retire, bool separateRetire = false);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline &) = delete;
    BlockPipeline &operator=(const BlockPipeline &) = delete;

    unsigned workers() const noexcept { return workers_; }

    // The next slot to fill, retiring the oldest first when all are in use.
    BlockSlot &freeSlot();
    // Hands over the slot that freeSlot gave.
    void submit(BlockSlot &slot);
    // Retires every slot in flight, in order.
    void drain();

private:
    bool worksInline() const noexcept { return workers_ == 1 && callerWorks_; }
    void startWorkers();
    void retireOldest();
    void runWorker(unsigned worker);

    unsigned workers_;
    bool callerWorks_;  // the calling thread also works blocks (worker 0)
    Work work_;
    Retire retire_;
    std::vector<BlockSlot> slots_;
    size_t oldest_ = 0, inFlight_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<BlockSlot *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they end before the slots go
};

}  // namespace kovra::detail
