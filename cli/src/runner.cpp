#include "runner.h"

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

class Runner {
public:
    explicit Runner(const Options &options)
        : options_(options),
          results_(options.inputs.size()),
          workerCount_(std::min<size_t>(options.threads, options.inputs.size())),
          progress_(options.verbosity > 0 && isTerminal(STDERR_FILENO), options.inputs.size()) {}

    int run() {
        if (options_.mode == Mode::List)
            writeFully(STDOUT_FILENO, listHeader());
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < workerCount_; ++i)
            workers.emplace_back([this] { work(); });
        for (size_t i = 0; i < results_.size(); ++i)
            emit(waitFor(i));
        progress_.clear();
        if (options_.mode == Mode::List && results_.size() > 1)
            if (writeFully(STDOUT_FILENO, listRow(encodedTotal_, decodedTotal_, "(total)")) != 0)
                failed_ = true;
        return failed_ ? 1 : 0;
    }

private:
    // Workers stay at most this many files ahead of the printing, so results
    // waiting to be printed (decoded data for standard output) stay few.
    size_t window() const { return 2 * workerCount_; }

    void work() {
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(mutex_);
                roomForMore_.wait(lock, [&] { return next_ >= results_.size() || next_ < printed_ + window(); });
                if (next_ >= results_.size())
                    return;
                index = next_++;
            }
            TaskResult result = runTask(options_, options_.inputs[index]);
            bytesDone_ += result.inputBytes;
            ++filesDone_;
            {
                std::lock_guard lock(mutex_);
                results_[index] = std::move(result);
            }
            resultReady_.notify_all();
        }
    }

    TaskResult waitFor(size_t index) {
        std::unique_lock lock(mutex_);
        while (!resultReady_.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return results_[index].has_value(); })) {
            lock.unlock();
            progress_.update(filesDone_, bytesDone_);
            lock.lock();
        }
        TaskResult result = std::move(*results_[index]);
        results_[index].reset();
        printed_ = index + 1;
        lock.unlock();
        roomForMore_.notify_all();
        return result;
    }

    void emit(TaskResult result) {
        progress_.clear();
        int error = result.hasData ? writeFully(STDOUT_FILENO, result.data) : 0;
        if (error == 0)
            error = writeFully(STDOUT_FILENO, result.report);
        if (error != 0) {
            result.ok = false;
            result.errors += errorLine(result.name, "cannot write to standard output: " + systemText(error));
        }
        writeFully(STDERR_FILENO, result.errors);
        if (!result.ok)
            failed_ = true;
        encodedTotal_ += result.encodedBytes;
        decodedTotal_ += result.decodedBytes;
        progress_.update(filesDone_, bytesDone_);
    }

    const Options &options_;
    std::vector<std::optional<TaskResult>> results_;
    const size_t workerCount_;
    Progress progress_;

    std::mutex mutex_;
    std::condition_variable resultReady_, roomForMore_;
    size_t next_ = 0;     // next input to start
    size_t printed_ = 0;  // inputs whose results are printed

    std::atomic<size_t> filesDone_{0};
    std::atomic<uint64_t> bytesDone_{0};
    bool failed_ = false;
    uint64_t encodedTotal_ = 0, decodedTotal_ = 0;
};

}  // namespace

int runAll(const Options &options) { return Runner(options).run(); }

}  // namespace kovra::cli
