/*
 * The stand-in logging core's host interface: what a program (and the tests)
 * use beyond the operations the formatting library calls.
 */
#ifndef ORVOLOGHOST_H
#define ORVOLOGHOST_H

#include "orvoLogCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles: an empty registry and an empty context-title list.
 * The owner calls RemoveAllLocalizers(&handle->registry) before destroying. */
ORVOLOGCORE_API LogHandle *orvoLogCreateHandle(void);
ORVOLOGCORE_API void orvoLogDestroyHandle(LogHandle *handle);
/* Adds or replaces the title of token; 0, 3 for null arguments, 4. */
ORVOLOGCORE_API int orvoLogAddContextTitle(LogHandle *handle, uint32_t token,
                                           const char *title);

/* ---- Messages: a record with no field set; each setter sets one field.
 * Text setters copy (null clears); setting the LIS hands it to the record. */
ORVOLOGCORE_API LogMessage *orvoLogCreateMessage(void);
ORVOLOGCORE_API void orvoLogDestroyMessage(LogMessage *m);
ORVOLOGCORE_API int orvoLogSetMsgType(LogMessage *m, int32_t type);
ORVOLOGCORE_API int orvoLogSetMsgTimestamp(LogMessage *m, int64_t ms);
ORVOLOGCORE_API int orvoLogSetMsgProductId(LogMessage *m, uint32_t id);
ORVOLOGCORE_API int orvoLogSetMsgOriginatorId(LogMessage *m, uint32_t id);
ORVOLOGCORE_API int orvoLogSetMsgPid(LogMessage *m, uint32_t id);
ORVOLOGCORE_API int orvoLogSetMsgTid(LogMessage *m, uint32_t id);
ORVOLOGCORE_API int orvoLogSetMsgFid(LogMessage *m, uint32_t id);
ORVOLOGCORE_API int orvoLogSetMsgDebugLevel(LogMessage *m, int32_t level);
ORVOLOGCORE_API int orvoLogSetMsgDiagLevel(LogMessage *m, int32_t level);
ORVOLOGCORE_API int orvoLogSetMsgAppAttrSeverity(LogMessage *m, int32_t severity);
ORVOLOGCORE_API int orvoLogSetMsgContextToken(LogMessage *m, uint32_t token);
ORVOLOGCORE_API int orvoLogSetMsgContextAttrToken(LogMessage *m, const char *token);
ORVOLOGCORE_API int orvoLogSetMsgDebugAttrWho(LogMessage *m, const char *who);
ORVOLOGCORE_API int orvoLogSetMsgDiagAttrWho(LogMessage *m, const char *who);
ORVOLOGCORE_API int orvoLogSetMsgAppAttrWho(LogMessage *m, const char *who);
ORVOLOGCORE_API int orvoLogSetMsgText(LogMessage *m, const char *text);
ORVOLOGCORE_API int orvoLogSetMsgDefaultText(LogMessage *m, const char *text);
ORVOLOGCORE_API int orvoLogSetMsgAuditWho(LogMessage *m, const char *who);
ORVOLOGCORE_API int orvoLogSetMsgAuditOutcome(LogMessage *m, int32_t outcome);
ORVOLOGCORE_API int orvoLogSetMsgLis(LogMessage *m, LIS *lis);

/* ---- Configuration: in memory, per product and originator.
 * Null texts mean none. Setting a pair again replaces it. */
ORVOLOGCORE_API int orvoLogCfgSetLocalizer(uint32_t productId, uint32_t originatorId,
                                           const char *l10nLibrary,
                                           const char *l10nResource,
                                           const char *l10nResourceDir,
                                           const char *productShortName,
                                           const char *originatorShortName);
ORVOLOGCORE_API void orvoLogCfgClear(void); /* every pair */
/* The tools resource folder; null: none. It starts as the installed
 * resource folder of the formatting library. */
ORVOLOGCORE_API int orvoLogCfgSetToolsResDir(const char *folder);

/* Loads a TOML configuration file: an optional top-level tools_res_dir,
 * [[localizer]] tables (product, originator, library, resource, resource_dir,
 * product_short_name, originator_short_name) and [[context]] tables (token,
 * title), whose titles go to handle when it is not null. Relative paths count
 * from the file's folder. 0 on success; otherwise non-zero with a message in
 * error (bounded by errorCapacity) and the configuration unchanged. */
ORVOLOGCORE_API int orvoLogCfgLoadFile(const char *path, LogHandle *handle,
                                       char *error, size_t errorCapacity);

/* Id validity; null restores the default rule (0 invalid, others valid). */
typedef int (*orvoLogIdValidator)(uint32_t id);
ORVOLOGCORE_API void orvoLogSetIdValidators(orvoLogIdValidator product,
                                            orvoLogIdValidator originator);

/* ---- Test hooks ------------------------------------------------------------ */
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

#endif /* ORVOLOGHOST_H */
