// Internals shared by the stand-in core's source files: the test counters
// and the core's own folder.
#ifndef ORVOLOG_CORE_INTERNAL_H
#define ORVOLOG_CORE_INTERNAL_H

#include <cstddef>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace orvolog::core {

// The counts of the test hooks: one per call counter, and the live blocks.
// Each thread counts into a block of its own, with plain (unlocked) writes,
// as the allocator's counts change on every line a host formats on several
// threads; a read sums the blocks of every thread, live or ended, and is
// exact once the threads have stopped counting.
constexpr size_t kLiveBlocksCount = ORVOLOG_COUNTER_COUNT;
constexpr size_t kCounts = ORVOLOG_COUNTER_COUNT + 1;

void countCall(orvoLogCounter counter);
// The count since the last reset (the live blocks are never reset).
long countOf(size_t count);
// Starts the call counters from 0 again.
void resetCallCounts();

// The folder of the core's own library file (dladdr on POSIX,
// GetModuleFileNameW on Windows), without a trailing separator, in folder
// (capacity bytes); false when it cannot be told or does not fit.
bool ownFolder(char *folder, size_t capacity);

}  // namespace orvolog::core

#endif  // ORVOLOG_CORE_INTERNAL_H
