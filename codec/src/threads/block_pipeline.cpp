#include "block_pipeline.h"

#include <algorithm>

namespace kovra::threads {

BlockPipeline::BlockPipeline(unsigned threads, Work work, Retire retire, bool separateRetire)
    : workers_(std::max(threads, 1u)),
      callerWorks_(!(separateRetire && workers_ == 1)),
      work_(std::move(work)),
      retire_(std::move(retire)) {
    // One thread that is the caller works inline: a slot is encoded or
    // decoded as it is submitted, and a second slot would only hold memory.
    slots_.resize(worksInline() ? 1 : workers_ + 1);
}

void BlockPipeline::startWorkers() {
    // Worker 0 is the calling thread, which works queued blocks itself while
    // it waits for the oldest one: one thread fewer is started, so that the
    // threads at work never outnumber those asked for (on a machine with
    // that many cores, one more would only take turns with the others).
    const unsigned started = callerWorks_ ? workers_ - 1 : workers_;
    threads_.reserve(started);
    for (unsigned i = 1; i <= started; ++i)
        threads_.emplace_back([this, i] { runWorker(i); });
}

BlockPipeline::~BlockPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (auto &thread : threads_)
        thread.join();
}

BlockSlot &BlockPipeline::freeSlot() {
    if (inFlight_ == slots_.size())
        retireOldest();
    return slots_[(oldest_ + inFlight_) % slots_.size()];
}

void BlockPipeline::submit(BlockSlot &slot) {
    ++inFlight_;
    if (worksInline()) {
        work_(slot, 0);
        slot.done = true;
        return;
    }
    // Threads start with the second slot: data of one block is worked by
    // the calling thread alone, without the cost of starting any.
    if (inFlight_ == 2 && threads_.empty())
        startWorkers();
    {
        std::lock_guard lock(mutex_);
        slot.done = false;
        queue_.push_back(&slot);
    }
    queued_.notify_one();
}

void BlockPipeline::submitWorked(BlockSlot &slot) {
    // With nothing before it, its turn has come: retired at once, it is
    // also the slot filled next, so a run of such slots stays in one slot's
    // memory (in cache) as it does on one thread.
    if (inFlight_ == 0) {
        retire_(slot);
        return;
    }
    ++inFlight_;
    // Only the calling thread reads a slot's mark once no worker has it.
    slot.done = true;
}

void BlockPipeline::drain() {
    while (inFlight_ > 0)
        retireOldest();
}

void BlockPipeline::retireOldest() {
    BlockSlot &slot = slots_[oldest_];
    if (!worksInline()) {
        std::unique_lock lock(mutex_);
        while (!slot.done) {
            // A caller that only retires works a block only while no thread
            // has been started (data of a single block).
            if (queue_.empty() || (!callerWorks_ && !threads_.empty())) {
                finished_.wait(lock);
                continue;
            }
            // The oldest slot first when no one has begun it, else the next
            // one waiting, so this thread does not sit idle.
            auto next = std::find(queue_.begin(), queue_.end(), &slot);
            if (next == queue_.end())
                next = queue_.begin();
            BlockSlot *taken = *next;
            queue_.erase(next);
            lock.unlock();
            work_(*taken, 0);
            lock.lock();
            taken->done = true;
        }
    }
    // Counted out before retiring: a retire that throws ends the run, and the
    // slot must not be retired twice.
    oldest_ = (oldest_ + 1) % slots_.size();
    --inFlight_;
    retire_(slot);
}

void BlockPipeline::runWorker(unsigned worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        BlockSlot *slot = queue_.front();
        queue_.pop_front();
        lock.unlock();
        work_(*slot, worker);
        lock.lock();
        slot->done = true;
        finished_.notify_one();
    }
}

}  // namespace kovra::threads
