#include "runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console.h"
#include "kovra/files.h"
#include "progress.h"
#include "tasks.h"

namespace kovra::cli {
namespace {

bool writesToStdout(const Options &options) {
    return options.toStdout || (!options.output && std::find(options.inputs.begin(), options.inputs.end(),
                                                             kStdinName) != options.inputs.end());
}

// Frames are written to standard output as they are decoded, so on a terminal
// a progress line on standard error would land among the data. -l and -b
// print their own lines and take no long work worth a display (-b is timed).
bool showsProgress(const Options &options) {
    return progressWanted(options.verbosity, isTerminal(STDERR_FILENO), options.progress) &&
           (options.mode == Mode::Encode || options.mode == Mode::Decode || options.mode == Mode::Test) &&
           !(writesToStdout(options) && isTerminal(STDOUT_FILENO));
}

// The bytes of all inputs, when each is a regular file that tells its size.
std::optional<uint64_t> totalInputSize(const Options &options) {
    uint64_t total = 0;
    for (const auto &input : options.inputs) {
        struct stat st {};
        const int got = input == kStdinName ? ::fstat(STDIN_FILENO, &st) : ::stat(input.c_str(), &st);
        if (got != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

// Memory is shared out in bytes: a file reserves room for its buffers before
// it allocates them and gives it back once its result is printed. A file
// waits while the others' reservations leave it no room, except the file
// whose result is printed next: every other result waits behind it, so it
// must never wait for them.
class Runner {
public:
    explicit Runner(const Options &options)
        : options_(options),
          results_(options.inputs.size()),
          reserved_(options.inputs.size(), 0),
          workerCount_(std::min<size_t>(options.threads, options.inputs.size())),
          progress_(showsProgress(options), options.inputs.size(),
                    showsProgress(options) ? totalInputSize(options) : std::nullopt, options.mode != Mode::Encode) {}

    int run() {
        if (options_.mode == Mode::List)
            writeFully(STDOUT_FILENO, listHeader());
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < workerCount_; ++i)
            workers.emplace_back([this] { work(); });
        for (size_t i = 0; i < results_.size(); ++i) {
            emit(waitFor(i));
            release(i);
            if (i + 1 < results_.size())
                progress_.update(filesDone_, counts_);
        }
        progress_.clear();
        if (options_.mode == Mode::List && results_.size() > 1)
            if (writeFully(STDOUT_FILENO, listRow(encodedTotal_, decodedTotal_, "(total)")) != 0)
                failed_ = true;
        return failed_ ? 1 : 0;
    }

private:
    class Gate final : public MemoryGate {
    public:
        Gate(Runner &runner, size_t index) : runner_(runner), index_(index) {}
        void reserve(uint64_t bytes) override { runner_.reserve(index_, bytes); }
        void progressed(uint64_t readBytes, uint64_t consumed, uint64_t produced) override {
            runner_.counts_.add(readBytes, consumed, produced);
        }
        void awaitTurn() override { runner_.awaitTurn(index_); }

    private:
        Runner &runner_;
        size_t index_;
    };

    void work() {
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= results_.size())
                    return;
                index = next_++;
            }
            Gate gate(*this, index);
            TaskResult result = runTask(options_, options_.inputs[index], gate);
            ++filesDone_;
            {
                std::lock_guard lock(mutex_);
                // Buffers freed with the task; what it printed to
                // standard output went there as it worked.
                releaseLocked(index);
                results_[index] = std::move(result);
            }
            changed_.notify_all();
        }
    }

    void reserve(size_t index, uint64_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return index == printed_ || inUse_ + bytes <= options_.memoryLimit; });
        inUse_ += bytes;
        reserved_[index] += bytes;
    }

    void awaitTurn(size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return index == printed_; });
    }

    void releaseLocked(size_t index) {
        inUse_ -= reserved_[index];
        reserved_[index] = 0;
    }

    void release(size_t index) {
        {
            std::lock_guard lock(mutex_);
            releaseLocked(index);
            printed_ = index + 1;
        }
        changed_.notify_all();
    }

    TaskResult waitFor(size_t index) {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return results_[index].has_value(); })) {
            lock.unlock();
            progress_.update(filesDone_, counts_);
            lock.lock();
        }
        TaskResult result = std::move(*results_[index]);
        results_[index].reset();
        return result;
    }

    void emit(TaskResult result) {
        progress_.clear();
        const int error = writeFully(STDOUT_FILENO, result.report);
        if (error != 0) {
            result.ok = false;
            result.errors += errorLine(result.name, "cannot write to standard output: " + systemErrorText(error));
        }
        writeFully(STDERR_FILENO, result.errors);
        if (!result.ok)
            failed_ = true;
        // The total adds up the rows listed, not files that failed part way.
        if (result.ok) {
            encodedTotal_ += result.encodedBytes;
            decodedTotal_ += result.decodedBytes;
        }
    }

    const Options &options_;
    std::vector<std::optional<TaskResult>> results_;
    std::vector<uint64_t> reserved_;  // bytes each file holds
    const size_t workerCount_;
    Progress progress_;

    std::mutex mutex_;
    std::condition_variable changed_;  // a result is ready, or memory was released
    size_t next_ = 0;                  // next input to start
    size_t printed_ = 0;               // inputs whose results are printed
    uint64_t inUse_ = 0;               // bytes reserved by all files

    std::atomic<size_t> filesDone_{0};
    WorkCounts counts_;
    bool failed_ = false;
    uint64_t encodedTotal_ = 0, decodedTotal_ = 0;
};

}  // namespace

int runAll(const Options &options) { return Runner(options).run(); }

}  // namespace kovra::cli
