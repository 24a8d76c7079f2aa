// The slots of ordered work, and the number of workers by default.
#include "jobs.h"

#include "tool_platform.h"

namespace orvolog::tool {

unsigned defaultJobs() {
    if (const unsigned allowed = platform::allowedProcessors(); allowed > 0) return allowed;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

JobSlots::JobSlots(size_t count) : done_(count, false) {
    for (size_t slot = count; slot > 0; --slot) free_.push_back(slot - 1);
}

std::optional<size_t> JobSlots::takeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return !free_.empty() || stopped(); });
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
            done_[slot] = false;
            work_.push_back(slot);
            order_.push_back(slot);
        }
        readerDone_ = readerDone_ || last;
    }
    if (last) {
        filled_.notify_all();
        finished_.notify_one();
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

void JobSlots::finish(size_t slot) {
    bool oldest = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_[slot] = true;
        oldest = order_.front() == slot;
    }
    if (oldest) finished_.notify_one();  // the taker waits for no other
}

std::optional<size_t> JobSlots::takeFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return order_.empty() ? readerDone_ : done_[order_.front()]; });
    if (order_.empty()) return std::nullopt;
    const size_t slot = order_.front();
    order_.pop_front();
    return slot;
}

void JobSlots::release(size_t slot) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(slot);
    }
    freed_.notify_one();
}

void JobSlots::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true, std::memory_order_relaxed);
    }
    freed_.notify_all();
    filled_.notify_all();
    finished_.notify_all();
}

}  // namespace orvolog::tool
