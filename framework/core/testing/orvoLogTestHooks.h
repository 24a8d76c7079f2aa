/*
 * The stand-in logging core's test hooks: allocation-failure injection, the
 * live-block count and call counters. The core exports them for the tests
 * and fuzzers, which alone include this header; it is not installed, so no
 * program built against an installation sees them.
 */
#ifndef ORVOLOGTESTHOOKS_H
#define ORVOLOGTESTHOOKS_H

#include "orvoLogCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fail the nth allocation from now (1: the next one); with persistent set,
 * that one and every one after it. 0 turns injection off. */
ORVOLOGCORE_API void orvoLogTestFailAllocation(long nth, int persistent);
/* How many allocations the injection has failed since it was last armed. */
ORVOLOGCORE_API long orvoLogTestInjectedFailures(void);
/* Blocks from orvoLogMalloc and orvoLogSafeStrdup not yet freed. */
ORVOLOGCORE_API long orvoLogTestLiveBlocks(void);

enum orvoLogCounter {
    ORVOLOG_COUNT_READ_CFG,
    ORVOLOG_COUNT_LIB_LOAD,
    ORVOLOG_COUNT_LIB_UNLOAD,
    ORVOLOG_COUNT_LOCK,
    ORVOLOG_COUNT_UNLOCK,
    ORVOLOG_COUNT_ALLOC, /* orvoLogMalloc and orvoLogSafeStrdup calls */
    ORVOLOG_COUNTER_COUNT
};
ORVOLOGCORE_API long orvoLogTestCount(enum orvoLogCounter counter);
/* Lock or unlock calls made with tag. */
ORVOLOGCORE_API long orvoLogTestLockCount(const char *tag);
ORVOLOGCORE_API long orvoLogTestUnlockCount(const char *tag);
ORVOLOGCORE_API void orvoLogTestResetCounters(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVOLOGTESTHOOKS_H */
