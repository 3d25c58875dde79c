// The blocks of one frame worked on by several threads, taken back in the
// order they were handed out. The calling thread fills a slot, submits it and
// later retires it (writes its result); workers only run the codec on it, and
// the calling thread runs it too when it must wait for a slot that no worker
// has begun. A slot holds one block of input and one of output (or several
// small blocks that together fit in one), and there is one slot more than
// there are workers, so that the caller can fill or drain a slot while every
// worker is busy: (2 x threads + 2) blocks at most.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "byte_buffer.h"
#include "kovra32_frame.h"

namespace kovra::threads {

// One block of a slot, when a slot holds several (decoding).
struct BlockPiece {
    size_t inputAt = 0, inputLen = 0;  // the whole block, in the slot's input
    size_t outputAt = 0;               // its content, in the slot's output
    uint32_t decodedLen = 0;
    uint64_t number = 0;         // within its frame, from 1
    uint64_t offset = 0;         // of its first byte in the input
    uint64_t contentOffset = 0;  // of its first byte in the content
    int32_t status = StatusOk;
    bool verified = false;       // its checksum was verified as it was read
};

struct BlockSlot {
    ByteBuffer input;
    size_t inputLen = 0;
    ByteBuffer output;
    size_t outputLen = 0;
    std::vector<BlockPiece> pieces;
    KovraFrameParams params{};
    int32_t status = StatusOk;
    uint64_t number = 0;  // encoding: the block's, within its frame, from 1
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

    // The next slot to fill, retiring the oldest first when all are in use.
    BlockSlot &freeSlot();
    // Hands over the slot that freeSlot gave.
    void submit(BlockSlot &slot);
    // Hands over a slot that the caller has worked itself, to be retired
    // in its turn (at once when no slot is in flight before it).
    void submitWorked(BlockSlot &slot);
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

    // One waiter is woken per event: a submitted slot needs one worker, and
    // only the caller waits for a finished one. Waking every worker for
    // every block made frames of tiny blocks cost more on many threads
    // than on one.
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<BlockSlot *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they end before the slots go
};

}  // namespace kovra::threads
