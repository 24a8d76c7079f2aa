// The slots of ordered work, and the number of workers by default.
#include "jobs.h"

#include "tool_platform.h"

namespace orvolog::tool {

unsigned defaultJobs() {
    if (const unsigned allowed = platform::allowedProcessors(); allowed > 0) return allowed;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is not known; a run needs at least one
    // worker.
    return cores > 0 ? cores : 1;
}

JobSlots::JobSlots(size_t count, uint64_t weight)
    : done_(count, false), weights_(count, 0), weightLimit_(weight), wakeReaderAt_(count < 4 ? count : count / 4) {
    // Pushed from the highest down, so that takeFree, which takes from the back, gives slot 0
    // first.
    for (size_t slot = count; slot > 0; --slot) free_.push_back(slot - 1);
}

bool JobSlots::readerMayGo() const {
    // The weight is compared before the next batch is read, so that batch may carry the total past
    // the limit; one heavier than the limit still goes through.
    return free_.size() >= readerNeeds_ && (weightLimit_ == 0 || weight_ <= weightLimit_);
}

std::optional<size_t> JobSlots::takeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    readerNeeds_ = 1;
    if (!readerMayGo() && !stopped()) {
        // Only a reader out of slots waits for several: with 16 slots for 4, with 3 for all 3. One
        // held up by weight alone needs just one.
        if (free_.empty()) readerNeeds_ = wakeReaderAt_;
        readerWaits_ = true;
        readerWoken_ = false;
        freed_.wait(lock, [this] { return readerMayGo() || stopped(); });
        readerWaits_ = false;
    }
    if (stopped()) return std::nullopt;
    const size_t slot = free_.back();
    free_.pop_back();
    return slot;
}

void JobSlots::submit(size_t slot, bool empty, bool last, uint64_t weight) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (empty) {
            free_.push_back(slot);
        } else {
            done_[slot] = false;
            weights_[slot] = weight;
            weight_ += weight;
            work_.push_back(slot);
            order_.push_back(slot);
        }
        readerDone_ = readerDone_ || last;
    }
    // Every idle worker must see readerDone_ to end, even when the last batch is empty.
    if (last) {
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
    // The slot stays in order_ until takeNext pops it, so front() exists here. If another worker
    // is taking, its next takeNext finds done_ set.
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
            weight_ -= weights_[*taken];
            wakeReader = readerWaits_ && !readerWoken_ && readerMayGo();
            readerWoken_ = readerWoken_ || wakeReader;
        }
        if (!stopped() && !order_.empty() && done_[order_.front()]) {
            next = order_.front();
            order_.pop_front();
        } else {
            // Cleared under the lock that finish() takes, so a batch finished just after this
            // finds taking_ false and its worker takes over.
            taking_ = false;
        }
    }
    if (wakeReader) freed_.notify_one();
    return next;
}

void JobSlots::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that no waiter misses the wake-up between testing its condition
        // and sleeping.
        stopped_.store(true, std::memory_order_relaxed);
    }
    freed_.notify_all();
    filled_.notify_all();
}

}  // namespace orvolog::tool
