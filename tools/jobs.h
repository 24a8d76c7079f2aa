// orvolog-format's jobs: ordered work on several threads. A reader makes
// tasks, workers turn each task into its result, each worker with state of
// its own, and the results are taken in the order of the tasks, one at a
// time, by the worker that finishes the oldest task outstanding: no thread
// waits to take, and no one is woken to take. Tasks travel in batches
// through a fixed number of slots that are used again and again, so memory
// stays flat however long the input: the reader waits for free slots when
// the workers or the taking fall behind. A batch goes out as soon as the
// reader would have to wait for its next task, so live input is not held
// back until a batch is full.
#ifndef ORVOLOG_TOOL_JOBS_H
#define ORVOLOG_TOOL_JOBS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvolog::tool {

// The workers of a run by default: the cores this process may run on.
unsigned defaultJobs();

struct JobLimits {
    size_t batchTasks = 256;  // tasks in one batch at most
    size_t batches = 0;       // batches in flight at most; 0: four per worker
};

// Which slot holds which batch, and who waits for what: the reader for
// free slots, a worker for a batch to work on. Both wake when the run is
// stopped.
class JobSlots {
public:
    explicit JobSlots(size_t count);
    // Reader: a free slot, waiting for one; none once the run has stopped.
    // A waiting reader is woken once a quarter of the slots are free again
    // (or all of them, when there are fewer than four), not for each one.
    std::optional<size_t> takeFree();
    // Reader: the slot is filled (an empty one goes back to the free ones);
    // last says that no more follow.
    void submit(size_t slot, bool empty, bool last);
    // Worker: the next filled slot, waiting for one; none when there is no
    // more work (the reader is done and every slot taken) or the run has
    // stopped.
    std::optional<size_t> takeWork();
    // Worker: the slot's results are made. True when this worker is to take
    // results now: the slot is the oldest outstanding and no one else is
    // taking; it then calls takeNext until that gives none.
    bool finish(size_t slot);
    // Taking worker: the oldest slot when it is finished, after releasing
    // the slot taken before (if any); none when it is not finished yet,
    // there is none or the run has stopped, and the worker stops taking.
    std::optional<size_t> takeNext(std::optional<size_t> taken);
    // Stops the run: no more results are wanted; the reader reads no more
    // tasks and the workers take no more work.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable freed_, filled_;
    std::vector<size_t> free_;
    std::deque<size_t> work_, order_;  // filled slots: not yet worked on, and all of them in input order
    std::vector<bool> done_;
    size_t wakeReaderAt_;           // free slots that wake a waiting reader
    bool readerWaits_ = false;
    bool taking_ = false;           // a worker is taking results
    bool readerDone_ = false;
    std::atomic<bool> stopped_{false};
};

// Runs a job. read(Task *) gives the next task, false at the end (a task
// object is used again: it keeps what it held, to reuse its storage);
// ready() says whether the next task joins the batch being filled: it can
// be read without waiting (false also ends a batch that holds work enough);
// makeState() makes one worker's state; work(State &, const Task &,
// Result *) makes a task's result in the result object of the task's last
// use; take(Result &) takes each result in task order (and may move what
// it holds away), and false stops the run; the task stays as it was read
// until its result is taken. With one worker everything runs on the calling
// thread, one task at a time; otherwise read runs on a thread of its own,
// work and take on the workers (take on one at a time, in order, each call
// seeing what the calls before it did), and the calling thread waits.
template <typename Task, typename Result, typename Read, typename Ready, typename MakeState, typename Work,
          typename Take>
void runOrdered(unsigned workers, Read read, Ready ready, MakeState makeState, Work work, Take take,
                JobLimits limits = {}) {
    if (workers <= 1) {
        auto state = makeState();
        Task task;
        Result result;
        while (read(&task)) {
            work(state, task, &result);
            if (!take(result)) return;
        }
        return;
    }
    struct Batch {
        std::vector<Task> tasks;
        std::vector<Result> results;
        size_t size = 0;
    };
    const size_t batchTasks = limits.batchTasks > 0 ? limits.batchTasks : 1;
    std::vector<Batch> batches(limits.batches > 0 ? limits.batches : size_t{4} * workers);
    JobSlots slots(batches.size());

    std::thread reader([&] {
        for (bool more = true; more;) {
            const std::optional<size_t> slot = slots.takeFree();
            if (!slot) return;
            Batch &batch = batches[*slot];
            batch.size = 0;
            while (batch.size < batchTasks && !slots.stopped()) {
                if (batch.tasks.size() == batch.size) batch.tasks.emplace_back();
                if (!read(&batch.tasks[batch.size])) {
                    more = false;
                    break;
                }
                ++batch.size;
                if (!ready()) break;  // hand out what there is rather than wait with it
            }
            slots.submit(*slot, batch.size == 0, !more);
        }
    });
    // A worker that finishes the oldest batch takes it and every finished
    // one after it.
    const auto takeInOrder = [&] {
        std::optional<size_t> taken;
        while ((taken = slots.takeNext(taken))) {
            Batch &batch = batches[*taken];
            bool more = true;
            for (size_t k = 0; k < batch.size && more; ++k) more = take(batch.results[k]);
            if (!more) {
                slots.stop();  // before the slot is free, so that the reader reads nothing into it
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < workers; ++i) {
        pool.emplace_back([&] {
            auto state = makeState();
            while (const std::optional<size_t> slot = slots.takeWork()) {
                Batch &batch = batches[*slot];
                if (batch.results.size() < batch.size) batch.results.resize(batch.size);
                for (size_t k = 0; k < batch.size && !slots.stopped(); ++k)
                    work(state, static_cast<const Task &>(batch.tasks[k]), &batch.results[k]);
                if (slots.finish(*slot)) takeInOrder();
            }
        });
    }
    // A worker ends when no work is left; the last to finish the oldest
    // batch has taken every result by then.
    reader.join();
    for (std::thread &worker : pool) worker.join();
}

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_JOBS_H
