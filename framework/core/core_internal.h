// Internals shared by the stand-in core's source files: the test counters
// and the core's own folder.
#ifndef ORVOLOG_CORE_INTERNAL_H
#define ORVOLOG_CORE_INTERNAL_H

#include <array>
#include <atomic>
#include <cstddef>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace orvolog::core {

// A count that many threads change at once, as the allocator's are on every
// line a host formats on several threads: each thread changes a shard on a
// cache line of its own, so the threads do not fight over one line. A read
// sums the shards; it is exact once the threads have stopped changing them.
class ShardedCount {
public:
    void add(long amount) { shards_[ownShard()].value.fetch_add(amount, std::memory_order_relaxed); }
    long load() const {
        long sum = 0;
        for (const Shard &shard : shards_) sum += shard.value.load(std::memory_order_relaxed);
        return sum;
    }
    void reset() {
        for (Shard &shard : shards_) shard.value.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr size_t kShards = 64;
    static constexpr size_t kCacheLine = 64;
    struct alignas(kCacheLine) Shard {
        std::atomic<long> value{0};
    };
    // The threads take the shards in turn.
    static size_t ownShard() {
        static std::atomic<size_t> next{0};
        thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
        return shard;
    }
    std::array<Shard, kShards> shards_{};
};

void countCall(orvoLogCounter counter);

// The folder of the core's own library file (dladdr on POSIX,
// GetModuleFileNameW on Windows), without a trailing separator, in folder
// (capacity bytes); false when it cannot be told or does not fit.
bool ownFolder(char *folder, size_t capacity);

}  // namespace orvolog::core

#endif  // ORVOLOG_CORE_INTERNAL_H
