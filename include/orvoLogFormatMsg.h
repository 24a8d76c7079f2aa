/*
 * orvoLogFormatMsg: turns one log message record of the logging core into one
 * display line, and supplies the localized texts around it.
 *
 * Every text handed back through a char** out place is a new NUL-terminated
 * string in the process's native multibyte code page, allocated with the
 * logging core's allocator; release it with orvoLogFree. The short names of
 * GetDisplaySingleShortName stay the registry's and are never released.
 *
 * A status is an int; 0 is success. Out places are left untouched when a call
 * fails before it produces a result.
 */
#ifndef ORVOLOGFORMATMSG_H
#define ORVOLOGFORMATMSG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* The library's version. ORVOLOG_FORMATMSG_VERSION is one number for
 * comparisons in the preprocessor, major * 10000 + minor * 100 + patch (1.2.3
 * is 10203; minor and patch stay below 100). The build refuses to configure
 * when these differ from the project's version. */
#define ORVOLOG_FORMATMSG_VERSION_MAJOR 1
#define ORVOLOG_FORMATMSG_VERSION_MINOR 0
#define ORVOLOG_FORMATMSG_VERSION_PATCH 0
#define ORVOLOG_FORMATMSG_VERSION                                              \
    (ORVOLOG_FORMATMSG_VERSION_MAJOR * 10000 +                                 \
     ORVOLOG_FORMATMSG_VERSION_MINOR * 100 + ORVOLOG_FORMATMSG_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(ORVOLOG_BUILDING_LIBRARY)
#    define ORVOLOG_API __declspec(dllexport)
#  else
#    define ORVOLOG_API __declspec(dllimport)
#  endif
#else
#  define ORVOLOG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define ORVOLOG_BEGIN_DECLS extern "C" {
#  define ORVOLOG_END_DECLS }
#else
#  define ORVOLOG_BEGIN_DECLS
#  define ORVOLOG_END_DECLS
#endif

ORVOLOG_BEGIN_DECLS

/* Status numbers. orvoLogGetErrorMessage turns any of them into text.
 * A localization library's own statuses pass through unchanged. */
#define ORVOLOG_OK             0  /* success */
#define ORVOLOG_E_FAILED       1  /* a lookup found nothing, or an outside call failed */
#define ORVOLOG_E_INVALID_ARG  3  /* a required argument is null, or a value is out of range */
#define ORVOLOG_E_NO_MEMORY    4  /* an allocation failed */
#define ORVOLOG_E_NO_CONFIG    6  /* the localizer of a product and originator cannot be created */
#define ORVOLOG_E_RES_PATH     7  /* no resource folder was found */
#define ORVOLOG_E_RES_OPEN     8  /* a resource folder was found but the bundle did not open */
#define ORVOLOG_E_L10N_LIB    37  /* no usable localization library */
#define ORVOLOG_E_CATALOG     38  /* no catalog for the locale */
#define ORVOLOG_E_FORMAT      40  /* ICU message formatting failed */
#define ORVOLOG_E_ARGS        41  /* message arguments do not fit (audit number outside 1 to 12) */
#define ORVOLOG_E_ARGS_2      59  /* an audit message of two arguments has fewer */
#define ORVOLOG_E_ARGS_3      60  /* an audit message of three arguments has fewer */

/* The flag word: the low 16 bits choose the fields of a line; higher bits are
 * ignored. Fields always appear in this order, whatever the order of the bits:
 * date, time, [message type], product name, product id, originator name,
 * originator id, PID:, TID:, File ID:, [context title], [context token],
 * [severity], level, Q-umi, [who], text. The file id is shown whenever PID or
 * TID is set. */
#define ORVOLOG_FMT_TIME             0x0001u
#define ORVOLOG_FMT_DATE             0x0002u
#define ORVOLOG_FMT_MSGTYPE          0x0004u
#define ORVOLOG_FMT_PRODUCT_ID       0x0008u
#define ORVOLOG_FMT_ORIGINATOR_ID    0x0010u
#define ORVOLOG_FMT_PID              0x0020u
#define ORVOLOG_FMT_TID              0x0040u
#define ORVOLOG_FMT_CONTEXT          0x0080u
#define ORVOLOG_FMT_SEVERITY         0x0100u
#define ORVOLOG_FMT_UMI              0x0200u
#define ORVOLOG_FMT_TEXT             0x0400u
#define ORVOLOG_FMT_WHO              0x0800u
#define ORVOLOG_FMT_PRODUCT_NAME     0x1000u
#define ORVOLOG_FMT_ORIGINATOR_NAME  0x2000u
#define ORVOLOG_FMT_LEVEL            0x4000u
#define ORVOLOG_FMT_CONTEXT_TOKEN    0x8000u

/* Short-name items of GetDisplaySingleShortName. */
#define ORVOLOG_SHORT_NAME_PRODUCT     263
#define ORVOLOG_SHORT_NAME_ORIGINATOR  264

/* Records of the logging core, read through its accessors. */
typedef struct LogHandle LogHandle;
typedef struct LogMessage LogMessage;
typedef struct ContextTitleList ContextTitleList;
struct UResourceBundle;

/* The registry of localization libraries and localizers that every LogHandle
 * carries. Its owner provides it empty (both heads null) and calls
 * RemoveAllLocalizers before it goes away. One registry may be used by several
 * threads at once, and a line never depends on the calls before it: a pair's
 * configuration is read once, and a pair whose configuration cannot be read
 * gives status 6 to every text it is asked for; each locale and time zone
 * (names compared byte for byte, null a name of its own) gets a catalog of
 * its own, opened with that zone. */
struct L10nLibNode;
struct LocalizerNode;
typedef struct LocalizerRegistry {
    struct L10nLibNode *l10nLibs;     /* library list, newest first */
    struct LocalizerNode *localizers; /* localizer list, newest first */
} LocalizerRegistry;

/* Localization settings that a caller may impose on the body of a line: the
 * pair whose localizer renders the text, and the library, resource name and
 * resource folder a new localizer of that pair takes. The settings are only
 * read; null texts mean none. */
typedef struct LocalizationSettings {
    uint32_t productId;
    uint32_t originatorId;
    const char *l10nLibrary;
    const char *l10nResource;
    const char *l10nResourceDir;
} LocalizationSettings;

typedef struct LocalizationOverride {
    const LocalizationSettings *settings; /* null: no override */
} LocalizationOverride;

/* ---- Line formatting ---------------------------------------------------- */

/* Formats message under flags into a new line stored in *outLine.
 * registry and contextTitles may be null (no short names, context titles or
 * localizers). locale (ICU id) and timeZone (a name the core knows) may be
 * null: ICU's default locale, local time. A named zone (a name of the
 * time-zone database such as "Europe/Berlin") gives the offset in force at
 * the message's own instant, daylight saving time included, the one the C
 * library gives under TZ= for that zone; a fixed offset ("UTC", "Z",
 * "UTC+05:30", "GMT-8", hours east of Greenwich, the opposite of the sign of
 * POSIX TZ strings and of "Etc/GMT+5") always the same; a name the core
 * rejects gives local time.
 * Zone rules come from the time-zone database, read when a zone is first
 * named and kept for the process: on Linux the system's (the folder TZDIR
 * names, else /usr/share/zoneinfo), so they are as current as the system's
 * tzdata; on Windows the database compiled from the same tzdata release
 * that the Linux build used, shipped in the folder zoneinfo beside the DLL
 * (TZDIR names another). Nothing in the process's environment is changed.
 * resourceDir, when not null, overrides the configured localization folder
 * of a localizer created by this call, whichever field (short name or body)
 * needs it first. A LIS body that cannot be rendered becomes a one-line
 * failure text "[<status text> Locale=...; TextId=...; DefaultMsg=...]";
 * without a registry its status is 37. Returns 0 with a line; 3 when message
 * or outLine is null; 1 when the line cannot be allocated (*outLine then
 * null); the status of a failed audit text, or of a failed body of a type-5
 * message, without a line. */
ORVOLOG_API int LogFormatMessage(LocalizerRegistry *registry,
                                 const ContextTitleList *contextTitles,
                                 const char *locale, const char *timeZone,
                                 uint32_t flags, const char *resourceDir,
                                 const LogMessage *message,
                                 const LocalizationOverride *override_,
                                 char **outLine);

/* LogFormatMessage with the handle's registry and context titles (none for a
 * null handle), no resource folder and no override. */
ORVOLOG_API int orvoLogFormatMessage(LogHandle *handle, const char *locale,
                                     const char *timeZone, uint32_t flags,
                                     const LogMessage *message, char **outLine);

/* The same, with a localization resource folder passed on. */
ORVOLOG_API int orvoLogFormatMessageEx(LogHandle *handle, const char *locale,
                                       const char *timeZone, uint32_t flags,
                                       const char *resourceDir,
                                       const LogMessage *message,
                                       char **outLine);

/* Appends the unique message id "Q-%lu-%lu " (or "Q-%lu-%lu-%lu " for a text
 * id above 0xFFFF, split into its high and low 16 bits) to buffer, within
 * capacity (the buffer's whole size). Nothing is appended when either id is 0.
 * Returns the length of the buffer's text after the call. */
ORVOLOG_API size_t orvoLog_fstrncatumi(uint32_t originatorId, uint32_t textId,
                                       char *buffer, size_t capacity);

/* ---- Bundles ------------------------------------------------------------ */

/* Finds the resource folder and opens bundleName in it for locale (null: ICU's
 * default). The folder is ORVOLOG_RES_PATH when set (taken as it is), else
 * the folder of the file named by hint along PATH or below the current folder
 * (a relative hint, "./" or "../" included, counts from the current folder);
 * without a hint, the folder of the marker "kivo_root.res" in a full
 * (absolute) PATH element: empty, "." and relative elements are passed over
 * and the current folder is never searched for it, so files the user did not
 * choose cannot decide which bundle is read. Failing that the core's tools
 * resource folder, else $ProgramFiles/ORVOSYS/resources. Returns 0 with the
 * bundle in *outBundle (close it with ures_close), 3 for a null bundleName or
 * outBundle, 7 when no folder was found (*outBundle untouched), 8 when the
 * bundle did not open (*outBundle null). */
ORVOLOG_API int orvoLogResOpenResourceBundle(const char *locale,
                                             const char *bundleName,
                                             const char *hint,
                                             struct UResourceBundle **outBundle);

/* The process-wide logging bundle "kivo", opened once by the first request
 * that succeeds (with that request's locale) and shared afterwards; never
 * close it. Returns 3 for a null outBundle. */
ORVOLOG_API int orvoLogResOpenKivoResourceBundle(const char *locale,
                                                 const char *hint,
                                                 struct UResourceBundle **outBundle);

/* Does nothing: bundles stay open. */
ORVOLOG_API void orvoLogResCloseResourceBundle(void);

/* ---- Bundle messages ---------------------------------------------------- */

/* Reads string index of entry entryKey in table tableKey of bundle and stores
 * it in *outText as native text. With a null bundle the table key's own text
 * is the message. With substitution (low 8 bits non-zero) and a "{" in the
 * message, it is formatted by ICU message formatting with the UChar* string
 * arguments that follow. Entry "errorcodes" gets the status's unique message
 * id in front. Returns 0 with the text (a formatting failure gives the stored
 * text), 1 with a "Message text not found" text when the entry is missing,
 * 1 for a null tableKey, entryKey or outText (nothing written), 4 when no
 * block can be allocated (*outText null). */
ORVOLOG_API int orvoLogResFormatMessage(struct UResourceBundle *bundle,
                                        const char *tableKey,
                                        const char *entryKey, int32_t index,
                                        uint32_t substitution, char **outText,
                                        ...);

/* The same with the string arguments as one argument list. */
ORVOLOG_API int orvoLogResFormatMessage2(struct UResourceBundle *bundle,
                                         const char *tableKey,
                                         const char *entryKey, int32_t index,
                                         uint32_t substitution, char **outText,
                                         va_list args);

/* ---- Localized texts and shutdown --------------------------------------- */

/* The texts the logging bundle gives for the labels below and for the
 * library's own statuses are converted once and kept until orvoLog_cleanup;
 * each call hands out a new copy. Built-in texts are not kept, so a bundle
 * that can be found later is still used. */

/* The text of a status. Returns 0 with it, 1 with a not-found text when the
 * bundle has none, 7 or 8 with a built-in English text when the logging bundle
 * cannot be found or opened, 3 for a null outText. */
ORVOLOG_API int orvoLogGetErrorMessage(int32_t status, char **outText);

/* Labels of severities and message types 0 to 4, and the missing-context
 * label: the logging bundle's, else the built-in English ones ("Info",
 * "Warning", "Error", "Critical", "Emergency"; "Debug", "Diagnostic",
 * "Application", "Context", "Audit"; "no context"). Return 0, or 3 for a
 * value above 4 or a null outLabel (untouched). */
ORVOLOG_API int orvoLogGetLocalizedSeverity(const char *locale, int32_t severity,
                                            char **outLabel);
ORVOLOG_API int orvoLogGetLocalizedMsgType(const char *locale, int32_t msgType,
                                           char **outLabel);
ORVOLOG_API int orvoLogGetLocalizedContextErr(const char *locale, char **outLabel);

/* The last call of a process into the library: closes the logging bundle
 * (a later request opens it anew), frees the kept labels and status texts,
 * releases the entries kept for named zones and, with icuFlag 1 exactly,
 * releases ICU. No other call may run
 * meanwhile. */
ORVOLOG_API void orvoLog_cleanup(int32_t icuFlag);

/* ---- Localizers --------------------------------------------------------- */

/* The short name of a product (item 263) or of an originator (any other item)
 * from the configuration of the pair, or null. The text stays the registry's
 * until RemoveAllLocalizers. */
ORVOLOG_API const char *GetDisplaySingleShortName(LocalizerRegistry *registry,
                                                  uint16_t item,
                                                  uint32_t productId,
                                                  uint32_t originatorId);

/* Closes every catalog, gives every localization library back and empties the
 * registry, which can be used again. Returns 0, or 3 for a null registry. No
 * other call may use the registry meanwhile. */
ORVOLOG_API int RemoveAllLocalizers(LocalizerRegistry *registry);

ORVOLOG_END_DECLS

#endif /* ORVOLOGFORMATMSG_H */
