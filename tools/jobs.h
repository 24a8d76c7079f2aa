// orvolog-format's jobs: ordered work on several threads. A reader makes
// tasks, workers turn each task into its result, each worker with state of
// its own, and the results are taken in the order of the tasks, one at a
// time, by the worker that finishes the oldest task outstanding: no thread
// waits to take, and no one is woken to take. Tasks travel in batches
// through a fixed number of slots that are used again and again, so memory
// stays flat however long the input: the reader waits for free slots when
// the workers or the taking fall behind. A batch goes out as soon as the
// reader would have to wait for its next task, so live input is not held
// back until a batch is full. Tasks may have a weight (the bytes they
// hold): then the reader also waits while those in flight weigh too much,
// so a few heavy tasks, not one per slot, are in flight at a time. An
// exception on any thread (an allocation that failed) ends the run and
// comes out of it on the calling thread.
#ifndef ORVOLOG_TOOL_JOBS_H
#define ORVOLOG_TOOL_JOBS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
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
    // The weight of the tasks in flight (read and not yet taken) above
    // which the reader waits for results to be taken; 0: no limit. A batch
    // goes out once it weighs its share of it (the weight over the
    // batches), so that heavy tasks spread over the workers.
    uint64_t weight = 0;
    // The batches in flight with this many workers.
    size_t batchesFor(unsigned workers) const { return batches > 0 ? batches : size_t{4} * workers; }
};

// Which slot holds which batch, and who waits for what: the reader for
// free slots (and for the weight in flight to go down), a worker for a
// batch to work on. Both wake when the run is stopped.
class JobSlots {
public:
    // weight: JobLimits::weight.
    explicit JobSlots(size_t count, uint64_t weight = 0);
    // Reader: a free slot, waiting for one, and while the batches in flight
    // weigh more than the limit; none once the run has stopped. A reader
    // that waited for slots is woken once a quarter of them are free again
    // (or all of them, when there are fewer than four), not for each one.
    std::optional<size_t> takeFree();
    // Reader: the slot is filled with tasks of this weight (an empty one
    // goes back to the free ones); last says that no more follow.
    void submit(size_t slot, bool empty, bool last, uint64_t weight = 0);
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
    // Whether a waiting reader may go on (under the lock).
    bool readerMayGo() const;

    std::mutex mutex_;
    std::condition_variable freed_, filled_;
    std::vector<size_t> free_;
    std::deque<size_t> work_, order_;  // filled slots: not yet worked on, and all of them in input order
    std::vector<bool> done_;
    std::vector<uint64_t> weights_;    // of each slot's batch
    uint64_t weightLimit_, weight_ = 0;  // the limit, and the weight of the batches in flight
    size_t wakeReaderAt_;           // free slots that wake a reader that waited for slots
    size_t readerNeeds_ = 1;        // the free slots the waiting reader waits for
    bool readerWaits_ = false, readerWoken_ = false;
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
// until its result is taken; weigh(const Task &) gives a task's weight for
// JobLimits::weight. With one worker everything runs on the calling
// thread, one task at a time; otherwise read runs on a thread of its own,
// work and take on the workers (take on one at a time, in order, each call
// seeing what the calls before it did), and the calling thread waits. An
// exception of read or ready ends the tasks there (those read before it
// are worked on and taken, as with one worker); one of makeState, work or
// take stops the run. The first is thrown again on the calling thread once
// every thread has ended.
template <typename Task, typename Result, typename Read, typename Ready, typename MakeState, typename Work,
          typename Take, typename Weigh>
void runOrdered(unsigned workers, Read read, Ready ready, MakeState makeState, Work work, Take take, Weigh weigh,
                JobLimits limits) {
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
    std::vector<Batch> batches(limits.batchesFor(workers));
    const uint64_t batchWeight = limits.weight / batches.size();  // a batch's share; 0: none
    JobSlots slots(batches.size(), limits.weight);
    std::mutex failed;
    std::exception_ptr failure;
    // Keeps the first exception of a thread for the calling thread.
    const auto keep = [&] {
        const std::lock_guard<std::mutex> lock(failed);
        if (!failure) failure = std::current_exception();
    };
    // A thread's part, whose exception stops the run.
    const auto guarded = [&](auto part) {
        return [&keep, &slots, part] {
            try {
                part();
            } catch (...) {
                keep();
                slots.stop();
            }
        };
    };

    std::thread reader(guarded([&] {
        for (bool more = true; more;) {
            const std::optional<size_t> slot = slots.takeFree();
            if (!slot) return;
            Batch &batch = batches[*slot];
            batch.size = 0;
            uint64_t weight = 0;
            try {
                while (batch.size < batchTasks && !slots.stopped()) {
                    if (batch.tasks.size() == batch.size) batch.tasks.emplace_back();
                    if (!read(&batch.tasks[batch.size])) {
                        more = false;
                        break;
                    }
                    weight += weigh(static_cast<const Task &>(batch.tasks[batch.size]));
                    ++batch.size;
                    if (!ready()) break;  // hand out what there is rather than wait with it
                    if (batchWeight > 0 && weight >= batchWeight) break;
                }
            } catch (...) {
                // The tasks read before it are the last: their results are
                // taken, as with one worker, before it is thrown again.
                keep();
                more = false;
            }
            slots.submit(*slot, batch.size == 0, !more, weight);
        }
    }));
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
        pool.emplace_back(guarded([&] {
            auto state = makeState();
            while (const std::optional<size_t> slot = slots.takeWork()) {
                Batch &batch = batches[*slot];
                if (batch.results.size() < batch.size) batch.results.resize(batch.size);
                for (size_t k = 0; k < batch.size && !slots.stopped(); ++k)
                    work(state, static_cast<const Task &>(batch.tasks[k]), &batch.results[k]);
                if (slots.finish(*slot)) takeInOrder();
            }
        }));
    }
    // A worker ends when no work is left; the last to finish the oldest
    // batch has taken every result by then.
    reader.join();
    for (std::thread &worker : pool) worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The same for tasks without weights.
template <typename Task, typename Result, typename Read, typename Ready, typename MakeState, typename Work,
          typename Take>
void runOrdered(unsigned workers, Read read, Ready ready, MakeState makeState, Work work, Take take,
                JobLimits limits = {}) {
    limits.weight = 0;
    runOrdered<Task, Result>(
        workers, read, ready, makeState, work, take, [](const Task &) { return uint64_t{0}; }, limits);
}

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_JOBS_H
