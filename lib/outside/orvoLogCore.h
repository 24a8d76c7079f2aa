/*
 * The logging core as the formatting library sees it: the layouts it reads
 * directly and the operations it calls. The core's host interface (creating
 * handles and messages, configuration, test hooks) is framework/core/orvoLogHost.h.
 */
#ifndef ORVOLOGCORE_H
#define ORVOLOGCORE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "orvoLogFormatMsg.h"
#include "orvoLis.h"

#if defined(_WIN32)
#  if defined(ORVOLOGCORE_BUILDING)
#    define ORVOLOGCORE_API __declspec(dllexport)
#  else
#    define ORVOLOGCORE_API __declspec(dllimport)
#  endif
#else
#  define ORVOLOGCORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message types as orvoLogGetMsgType gives them. */
#define ORVOLOG_MSG_DEBUG       0
#define ORVOLOG_MSG_DIAGNOSTIC  1
#define ORVOLOG_MSG_APPLICATION 2
#define ORVOLOG_MSG_CONTEXT     3
#define ORVOLOG_MSG_AUDIT       4
#define ORVOLOG_MSG_UNLABELLED  5

/* Context titles of a handle: token to title, owned by the core. */
typedef struct ContextTitleEntry {
    uint32_t token;
    char *title;
    struct ContextTitleEntry *next;
} ContextTitleEntry;

struct ContextTitleList {
    ContextTitleEntry *head;
};

struct LogHandle {
    LocalizerRegistry registry;     /* embedded, handed to the formatter */
    ContextTitleList contextTitles; /* embedded, handed to the formatter */
};

/* Bits of LogMessage.present: which fields the record holds. */
enum {
    ORVOLOG_HAS_TYPE = 1u << 0, ORVOLOG_HAS_TIMESTAMP = 1u << 1,
    ORVOLOG_HAS_PRODUCT = 1u << 2, ORVOLOG_HAS_ORIGINATOR = 1u << 3,
    ORVOLOG_HAS_PID = 1u << 4, ORVOLOG_HAS_TID = 1u << 5,
    ORVOLOG_HAS_FID = 1u << 6, ORVOLOG_HAS_DEBUG_LEVEL = 1u << 7,
    ORVOLOG_HAS_DIAG_LEVEL = 1u << 8, ORVOLOG_HAS_SEVERITY = 1u << 9,
    ORVOLOG_HAS_CONTEXT = 1u << 10
};

/* A log message record. The formatting library reads defaultText,
 * auditWhoText and auditOutcome directly; every other member belongs to the
 * core and is read through the accessors. Texts are owned by the record. */
struct LogMessage {
    char *defaultText;     /* native text or null */
    char *auditWhoText;    /* native text or null */
    int32_t auditOutcome;  /* 0: success */
    uint32_t present;      /* ORVOLOG_HAS_* */
    int32_t type;
    int64_t timestamp;     /* milliseconds since the Unix epoch */
    uint32_t productId, originatorId, pid, tid, fid;
    int32_t debugLevel, diagLevel, severity;
    uint32_t contextToken;
    char *contextAttrToken, *debugWho, *diagWho, *appWho, *text;
    LIS *lis;              /* owned by the record */
};

/* ---- Memory: every block the formatting library keeps or hands out ------ */
ORVOLOGCORE_API void *orvoLogMalloc(size_t size);
ORVOLOGCORE_API void orvoLogFree(void *block);            /* accepts null */
ORVOLOGCORE_API char *orvoLogSafeStrdup(const char *text); /* null for null */

/* ---- Message accessors: 0 with the field, non-zero when it is not set ---- */
ORVOLOGCORE_API int orvoLogGetMsgType(const LogMessage *m, int32_t *type);
ORVOLOGCORE_API int orvoLogGetMsgTimestamp(const LogMessage *m, int64_t *ms);
ORVOLOGCORE_API int orvoLogGetMsgProductId(const LogMessage *m, uint32_t *id);
ORVOLOGCORE_API int orvoLogGetMsgOriginatorId(const LogMessage *m, uint32_t *id);
ORVOLOGCORE_API int orvoLogGetMsgPid(const LogMessage *m, uint32_t *id);
ORVOLOGCORE_API int orvoLogGetMsgTid(const LogMessage *m, uint32_t *id);
ORVOLOGCORE_API int orvoLogGetMsgFid(const LogMessage *m, uint32_t *id);
ORVOLOGCORE_API int orvoLogGetMsgDebugLevel(const LogMessage *m, int32_t *level);
ORVOLOGCORE_API int orvoLogGetMsgDiagLevel(const LogMessage *m, int32_t *level);
ORVOLOGCORE_API int orvoLogGetMsgAppAttrSeverity(const LogMessage *m, int32_t *severity);
ORVOLOGCORE_API int orvoLogGetMsgContextToken(const LogMessage *m, uint32_t *token);
ORVOLOGCORE_API int orvoLogGetMsgContextAttrToken(const LogMessage *m, const char **token);
ORVOLOGCORE_API int orvoLogGetMsgDebugAttrWho(const LogMessage *m, const char **who);
ORVOLOGCORE_API int orvoLogGetMsgDiagAttrWho(const LogMessage *m, const char **who);
ORVOLOGCORE_API int orvoLogGetMsgAppAttrWho(const LogMessage *m, const char **who);
ORVOLOGCORE_API int orvoLogGetMsgText(const LogMessage *m, const char **text);
ORVOLOGCORE_API int orvoLogGetMsgLis(const LogMessage *m, const LIS **lis);

/* ---- Time ------------------------------------------------------------------
 * TimeZoneToOffset knows "UTC", "GMT", "Z", fixed offsets such as "UTC+05:30"
 * or "GMT-8" (east of Greenwich: "GMT-8" is 8 hours west, the opposite of the
 * sign in POSIX TZ strings), and every zone of the time-zone database (on
 * Linux the system's: TZDIR, else /usr/share/zoneinfo), such as
 * "Europe/Berlin", "GMT0" or "Etc/GMT+5", with its standard offset now; 0
 * with the offset east of Greenwich in seconds, non-zero for anything else.
 * The two breakdowns give 0 with *out filled, non-zero (out untouched) for
 * seconds outside the calendar's range (years 1 to 9999). */
ORVOLOGCORE_API int TimeZoneToOffset(const char *zone, int32_t *seconds);
ORVOLOGCORE_API int orvoLogOs_gmtime_r(int64_t seconds, struct tm *out);
ORVOLOGCORE_API int orvoLogOs_localtime_r(int64_t seconds, struct tm *out);

/* ---- Text ------------------------------------------------------------------
 * fstrncat appends printf output to the NUL-terminated text in buffer; text
 * and NUL stay within capacity (the buffer's whole size), output that does
 * not fit is cut. Returns the text's length after the call. */
ORVOLOGCORE_API size_t fstrncat(char *buffer, size_t capacity, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
/* The UTF-8 form of a native text: 0 with a new text in *out, which the
 * caller releases with orvoLogFree; non-zero (out untouched) for a null or
 * unconvertible text or without memory. */
ORVOLOGCORE_API int mbs2utf8(char **out, const char *native);
/* The entry of token in list, or null. The message and flags are not read. */
ORVOLOGCORE_API const ContextTitleEntry *SearchContextTitleInList(
    const LogMessage *message, int flags, uint32_t token,
    const ContextTitleList *list);

/* ---- Ids and configuration ------------------------------------------------ */
ORVOLOGCORE_API int isProdIdValid(uint32_t productId);  /* 0: invalid */
ORVOLOGCORE_API int isOrigIdValid(uint32_t originatorId);

/* Configuration of one product and originator, in the caller's storage. */
typedef struct orvoLogCfgRecord {
    char *l10nLibrary, *l10nResource, *l10nResourceDir;
    char *productShortName, *originatorShortName;
} orvoLogCfgRecord;

/* 0 with the record filled; 4 when a setting cannot be copied (nothing is
 * filled); another non-zero status when the pair has no configuration. */
ORVOLOGCORE_API int orvoLogReadCfg(uint32_t productId, uint32_t originatorId,
                                   orvoLogCfgRecord *record);
/* Getters: 0 with a new text in *text, non-zero (text untouched) for none. */
ORVOLOGCORE_API int orvoLogCfgGetL10nLib(const orvoLogCfgRecord *record, char **text);
ORVOLOGCORE_API int orvoLogCfgGetL10nResource(const orvoLogCfgRecord *record, char **text);
ORVOLOGCORE_API int orvoLogCfgGetL10nResourceDir(const orvoLogCfgRecord *record, char **text);
/* item 263: product short name, 264: originator short name. */
ORVOLOGCORE_API int LogCfgGetShortNames(const orvoLogCfgRecord *record, uint16_t item,
                                        char **text);
ORVOLOGCORE_API void orvoLogFreeCfg(orvoLogCfgRecord *record);
/* 0 with a new text naming the tools resource folder; non-zero for none. */
ORVOLOGCORE_API int orvoLogCfgGetToolsResDir(char **text);

/* ---- Shared libraries ------------------------------------------------------
 * SharedLibLoad loads by name or path and gives back, in *key (a new text,
 * released with orvoLogFree), the name exactly as it was asked for: later
 * requests are matched against it byte for byte. A bare file name (no folder
 * part) is looked for in the core's own folder first, then by the system
 * loader's search (on Windows: the system's search alone). */
ORVOLOGCORE_API int SharedLibLoad(void **handle, const char *name, char **key);
/* 0 with the address in *entry; non-zero with *entry null when missing. */
ORVOLOGCORE_API int SharedLibResolveFunc(void *handle, const char *symbol, void **entry);
ORVOLOGCORE_API int SharedLibUnload(void *handle);  /* ignores null */

/* ---- The process-wide common lock; the tag names the caller -------------- */
ORVOLOGCORE_API int orvoLockCommon(const char *tag);
ORVOLOGCORE_API int orvoUnlockCommon(const char *tag);

#ifdef __cplusplus
}
#endif

#endif /* ORVOLOGCORE_H */
