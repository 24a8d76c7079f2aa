// The core's allocator, with the test hooks that make allocations fail on
// demand and count the blocks still live, and the counts behind the hooks.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#  include <windows.h>
#endif

#include "core_internal.h"

namespace {

using orvolog::core::kCounts;
using orvolog::core::kLiveBlocksCount;

// One thread's counts. Only the thread that holds the block writes them,
// with a plain load and store; any thread may read them. A block is kept
// for the rest of the process and counts on for the next thread that takes
// it, so the sums stay whole as threads come and go.
struct alignas(64) ThreadCounts {
    std::atomic<long> values[kCounts] = {};
    std::atomic<bool> taken{true};
    ThreadCounts *next = nullptr;  // every block made, newest first
};

std::atomic<ThreadCounts *> allCounts{nullptr};
// What a thread counts without a block of its own: after it gave its block
// back (in its last destructors), or when none could be made.
ThreadCounts sharedCounts;
// The sums at the last reset of the call counters.
std::atomic<long> resetBase[kCounts] = {};

// Where a thread keeps its block, which it gives back when it ends: ownCounts
// gives it (null before the first count and after the give-back),
// countsGivenBack whether the thread has given it back, keepCounts keeps a
// block taken.
#if defined(_WIN32)
// MinGW-w64 frees a thread's thread_local variables before it runs the
// thread's thread_local destructors, which then meet fresh, empty copies
// and could never give the block back. Here the block stays in a slot of
// the system's thread storage, and the thread gives it back when it leaves
// the core's DLL (DllMain below), before or after the thread_local
// destructors of other modules, which count on in either case.
// The slot is made on first use, also when that is in another static
// initializer of the core.
DWORD ownCountsSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}
char givenBackMark;  // the slot's value once the block is given back

ThreadCounts *ownCounts() {
    void *value = TlsGetValue(ownCountsSlot());
    return value != &givenBackMark ? static_cast<ThreadCounts *>(value) : nullptr;
}

// Also without a slot: the thread then counts in the shared counts.
bool countsGivenBack() {
    return ownCountsSlot() == TLS_OUT_OF_INDEXES || TlsGetValue(ownCountsSlot()) == &givenBackMark;
}

void keepCounts(ThreadCounts *block) { TlsSetValue(ownCountsSlot(), block); }

void giveCountsBack() {
    if (ThreadCounts *own = ownCounts()) own->taken.store(false, std::memory_order_release);
    TlsSetValue(ownCountsSlot(), &givenBackMark);
}
#else
// The core's thread storage is of the ordinary dynamic model, not the
// initial-exec one: a program loads the core late too (Python's ctypes
// dlopens it), and the loader's reserve for such a library's static thread
// storage is smaller than the core's caches of times (time.cpp).
thread_local ThreadCounts *ownBlock = nullptr;
thread_local bool blockGivenBack = false;

ThreadCounts *ownCounts() { return ownBlock; }
bool countsGivenBack() { return blockGivenBack; }

void giveCountsBack() {
    if (ownBlock != nullptr) ownBlock->taken.store(false, std::memory_order_release);
    ownBlock = nullptr;
    blockGivenBack = true;
}

// Gives the thread's block back when the thread ends.
struct CountsOwner {
    ~CountsOwner() { giveCountsBack(); }
};
thread_local CountsOwner countsOwner;

void keepCounts(ThreadCounts *block) {
    static_cast<void>(&countsOwner);  // its destructor gives the block back
    ownBlock = block;
}
#endif

// A block for this thread: one an ended thread gave back, else a new one.
ThreadCounts *takeCounts() {
    if (countsGivenBack()) return nullptr;
    ThreadCounts *block = allCounts.load(std::memory_order_acquire);
    for (; block != nullptr; block = block->next) {
        bool taken = false;
        if (!block->taken.load(std::memory_order_relaxed) &&
            block->taken.compare_exchange_strong(taken, true, std::memory_order_acquire))
            break;
    }
    if (block == nullptr) {
        if ((block = new (std::nothrow) ThreadCounts) == nullptr) return nullptr;
        block->next = allCounts.load(std::memory_order_relaxed);
        while (!allCounts.compare_exchange_weak(block->next, block, std::memory_order_release,
                                                std::memory_order_relaxed)) {
        }
    }
    keepCounts(block);
    return block;
}

void count(size_t which, long amount) {
    ThreadCounts *own = ownCounts();
    if (own == nullptr && (own = takeCounts()) == nullptr) {
        sharedCounts.values[which].fetch_add(amount, std::memory_order_relaxed);
        return;
    }
    std::atomic<long> &value = own->values[which];
    value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

long sumOf(size_t which) {
    long sum = sharedCounts.values[which].load(std::memory_order_relaxed);
    for (const ThreadCounts *block = allCounts.load(std::memory_order_acquire); block != nullptr;
         block = block->next)
        sum += block->values[which].load(std::memory_order_relaxed);
    return sum;
}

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

namespace orvolog::core {

void countCall(orvoLogCounter counter) { count(counter, 1); }

long countOf(size_t which) { return sumOf(which) - resetBase[which].load(std::memory_order_relaxed); }

void resetCallCounts() {
    for (size_t which = 0; which < ORVOLOG_COUNTER_COUNT; ++which)
        resetBase[which].store(sumOf(which), std::memory_order_relaxed);
}

}  // namespace orvolog::core

extern "C" {

void *orvoLogMalloc(size_t size) {
    count(ORVOLOG_COUNT_ALLOC, 1);
    if (injectFailure()) return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) count(kLiveBlocksCount, 1);
    return block;
}

void orvoLogFree(void *block) {
    if (block == nullptr) return;
    count(kLiveBlocksCount, -1);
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

long orvoLogTestLiveBlocks(void) { return orvolog::core::countOf(kLiveBlocksCount); }

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_THREAD_DETACH) giveCountsBack();
    return TRUE;
}
#endif

}  // extern "C"
