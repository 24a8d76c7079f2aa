// The slots of ordered work, and the number of workers by default.
#include "jobs.h"

#include "tool_platform.h"

namespace orvolog::tool {

unsigned defaultJobs() {
    if (const unsigned allowed = platform::allowedProcessors(); allowed > 0) return allowed;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may give 0 when the count is not known, so the result is at least 1.
    return cores > 0 ? cores : 1;
}

// With 16 slots a waiting reader is woken at 4 free ones, with 3 slots at 3.
JobSlots::JobSlots(size_t count) : done_(count, false), wakeReaderAt_(count < 4 ? count : count / 4) {
    for (size_t slot = count; slot > 0; --slot) free_.push_back(slot - 1);
}

std::optional<size_t> JobSlots::takeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty() && !stopped()) {
        readerWaits_ = true;
        freed_.wait(lock, [this] { return free_.size() >= wakeReaderAt_ || stopped(); });
        readerWaits_ = false;
    }
    if (stopped()) return std::nullopt;
    const size_t slot = free_.back();
    free_.pop_back();
    return slot;
}

void JobSlots::submit(size_t slot, bool empty, bool last) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (empty) {
            free_.push_back(slot);
        } else {
            // Clears the mark of the slot's last use; otherwise takeNext could give out the batch
            // before its work is done.
            done_[slot] = false;
            work_.push_back(slot);
            order_.push_back(slot);
        }
        readerDone_ = readerDone_ || last;
    }
    if (last) {
        // Every idle worker has to see readerDone_ to end, so one wake-up is not enough.
        filled_.notify_all();
    } else if (!empty) {
        filled_.notify_one();
    }
}

std::optional<size_t> JobSlots::takeWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    filled_.wait(lock, [this] { return !work_.empty() || readerDone_ || stopped(); });
    if (work_.empty() || stopped()) return std::nullopt;
    const size_t slot = work_.front();
    work_.pop_front();
    return slot;
}

bool JobSlots::finish(size_t slot) {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_[slot] = true;
    // order_ is not empty here: a slot stays in it until takeNext removes it.
    if (taking_ || order_.front() != slot) return false;
    taking_ = true;
    return true;
}

std::optional<size_t> JobSlots::takeNext(std::optional<size_t> taken) {
    bool wakeReader = false;
    std::optional<size_t> next;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (taken) {
            free_.push_back(*taken);
            // Equality gives one wake-up per wait: the reader waits from zero free slots, and each
            // release adds one.
            wakeReader = readerWaits_ && free_.size() == wakeReaderAt_;
        }
        if (!stopped() && !order_.empty() && done_[order_.front()]) {
            next = order_.front();
            order_.pop_front();
        } else {
            // Cleared under the lock that checked done_, so a batch finished just after finds no
            // one taking and its worker takes over.
            taking_ = false;
        }
    }
    if (wakeReader) freed_.notify_one();
    return next;
}

void JobSlots::stop() {
    {
        // The lock keeps the store from falling between a waiter's check and its sleep, where the
        // wake-up would be lost.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true, std::memory_order_relaxed);
    }
    freed_.notify_all();
    filled_.notify_all();
}

}  // namespace orvolog::tool
