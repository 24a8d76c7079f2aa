// The core's allocator, with the test hooks that make allocations fail on
// demand and count the blocks still live.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"

namespace {

orvolog::core::ShardedCount liveBlocks;
std::atomic<long> failAt{0};             // 0: injection off
std::atomic<bool> failPersistent{false}; // fail failAt and every one after
std::atomic<long> allocationsSinceArmed{0};
std::atomic<long> injectedFailures{0};

bool injectFailure() {
    const long target = failAt.load(std::memory_order_relaxed);
    if (target <= 0) return false;
    const long n = allocationsSinceArmed.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == target || (n > target && failPersistent.load(std::memory_order_relaxed))) {
        injectedFailures.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void *orvoLogMalloc(size_t size) {
    orvolog::core::countCall(ORVOLOG_COUNT_ALLOC);
    if (injectFailure()) return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) liveBlocks.add(1);
    return block;
}

void orvoLogFree(void *block) {
    if (block == nullptr) return;
    liveBlocks.add(-1);
    std::free(block);
}

char *orvoLogSafeStrdup(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(orvoLogMalloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void orvoLogTestFailAllocation(long nth, int persistent) {
    failAt.store(0);
    allocationsSinceArmed.store(0);
    injectedFailures.store(0);
    failPersistent.store(persistent != 0);
    failAt.store(nth > 0 ? nth : 0);
}

long orvoLogTestInjectedFailures(void) { return injectedFailures.load(); }

long orvoLogTestLiveBlocks(void) { return liveBlocks.load(); }

}  // extern "C"
