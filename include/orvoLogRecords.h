/*
 * orvoLogRecords: stored log records (JSON Lines, one object a line) into
 * their display output, as orvolog-format shows them: the records are read,
 * chosen by the filters that need only the record (and --grep), formatted
 * through orvoLogFormatMsg and written in one of the output forms (line,
 * json, json-seq, csv). The command-line tool is a front end over this
 * library (inputs, following, merging, threads, --lines and --reverse, the
 * output file); any other program gets the same bytes from it.
 *
 * Sessions. A session is made once from options, each a name and a text
 * value, named and written as the tool's long options are (without "--"):
 *
 *   fields          --fields: names, comma-separated, or a number
 *   locale          --locale: an ICU locale of labels and texts
 *   tz              --tz: UTC, GMT-8, UTC+05:30 or an IANA name
 *   time-format     legacy, iso, iso-utc or epoch
 *   output-format   line, json, json-seq or csv
 *   raw             a flag: texts unescaped
 *   color           a flag: each line in its record's colour (line form);
 *                   the tool's "auto" is the front end's to decide
 *   since, until    a time: "2026-12-21 22:40", "-2h", "@1766356800", ...
 *   severity        a name, number or range: "warning..", "..error"
 *   type            message types, comma-separated
 *   product         ID[:ORIGINATOR]; give it again for more, any passes
 *   grep            an ICU regular expression on the rendered text
 *   ignore-case, invert-grep   flags of grep
 *   config          the core's configuration file; without it, the one
 *                   the environment variable ORVOLOG_CONFIG names, else
 *                   (with a handle) the first file of the usual places:
 *                   $XDG_CONFIG_HOME/orvolog/orvolog.toml (when unset,
 *                   $HOME/.config/orvolog/orvolog.toml), then etc/orvolog/
 *                   orvolog.toml of the installation, found from the
 *                   program's folder as the bundle is
 *   no-config       a flag: read no configuration at all (not with config)
 *   no-handle       a flag: no handle (not with config or l10n-dir)
 *   l10n-dir        a localization folder over the configured ones
 *   max-record-size a line longer than this (1 to ..., K, M, G) is
 *                   reported and not read; default 64M
 *
 * A flag takes NULL, "", "1" or "true" for on and "0" or "false" for off. A
 * later pair of the same name replaces an earlier one, but for product,
 * which adds one. Values are in the process's multibyte character set, as a
 * command line is. The options are read in the tool's order and the first
 * that cannot be used ends the making with its status and its message,
 * exactly the text the tool prints after "orvolog-format: " (it names the
 * option as the tool's command line does: "--since: ...").
 *
 * Blocks. orvoLogRecordsFormat takes a block of JSON Lines (one record or
 * many; lines end in LF, a CR before it stays in its line, the bytes after
 * the last LF are the last line; a blank line is no record) and gives back
 * the output of its records one after the other, the reports of the
 * records that failed or were told about, in line order, and the counts of
 * the block. Every line and output is the tool's byte for byte.
 *
 * Threads. Sessions are independent of each other, but for what the
 * logging core keeps for the process: the configuration file loaded last
 * and the framework's bundle (open in the language of the first session).
 * One session may be used from several threads at once: each call of
 * orvoLogRecordsFormat is independent of every other (it takes state of
 * its own from the session's pool), and its result is the caller's.
 * Making and closing sessions is not to race with other calls on the same
 * session. Closing a session releases what it made (its handle, its
 * localizers, its pools) and nothing of the process: the configuration the
 * core loaded, the framework's bundle and ICU stay for the other sessions
 * and the rest of the program, until it calls orvoLogCfgClear and
 * orvoLog_cleanup itself (as at its end), when no session is open.
 *
 * Memory and statuses. Every block handed out comes from the logging
 * core's allocator and has its way back: texts through orvoLogRecordsFree,
 * results through orvoLogRecordsFreeResult, sessions through
 * orvoLogRecordsCloseSession. Out places are left untouched when a call
 * fails, but for a message, which says why. No exception leaves the
 * library; memory that cannot be had is ORVOLOG_RECORDS_E_NO_MEMORY.
 *
 * Memory that runs out midway. A session that cannot be made for want of
 * memory, its configuration's included, is ORVOLOG_RECORDS_E_NO_MEMORY
 * (never ORVOLOG_RECORDS_E_SETUP), with *session and *message as they were.
 * A block is whole or nothing: when any allocation of the call fails (a
 * record's message, a line the formatting library cannot allocate, a label
 * or status text that cannot be copied, the result) the call gives
 * ORVOLOG_RECORDS_E_NO_MEMORY and no partial result, *result as it was, and
 * the caller may give the block again. As the formatting library does, a
 * localized text that cannot be rendered (its localizer, library or catalog
 * could not be had, for want of memory too) is not a failure of the call:
 * its line shows the library's failure text "[<status text> Locale=...;
 * TextId=...; DefaultMsg=...]" in place of the text and counts in
 * renderFailed; and a localizer that could not be made shows no short
 * names on that line.
 */
#ifndef ORVOLOGRECORDS_H
#define ORVOLOGRECORDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORVOLOG_BUILDING_RECORDS)
#    define ORVOLOG_RECORDS_API __declspec(dllexport)
#  else
#    define ORVOLOG_RECORDS_API __declspec(dllimport)
#  endif
#else
#  define ORVOLOG_RECORDS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the calls. */
#define ORVOLOG_RECORDS_OK            0  /* success */
#define ORVOLOG_RECORDS_E_INVALID_ARG 3  /* a required argument is null */
#define ORVOLOG_RECORDS_E_NO_MEMORY   4  /* an allocation failed */
#define ORVOLOG_RECORDS_E_OPTION     20  /* an option's name or value cannot be used (a usage error) */
#define ORVOLOG_RECORDS_E_SETUP      21  /* the configuration file, the folders or the zone cannot be used */

/* Statuses of the reports of a block. */
#define ORVOLOG_RECORDS_R_PARSE      30  /* the line is no record (or is too long): not shown */
#define ORVOLOG_RECORDS_R_RENDER     31  /* the library refused the record, or its line lacks what it needs */
#define ORVOLOG_RECORDS_R_GREP       32  /* the search of --grep gave up on the record: not shown */
#define ORVOLOG_RECORDS_R_WARNING    33  /* a warning of the session, said for the first record that gives
                                            cause in this block (a front end says it once) */
#define ORVOLOG_RECORDS_R_UTF8       34  /* a warning, not a failure: the record's strings held invalid UTF-8,
                                            each ill-formed sequence read as U+FFFD (its maximal part, as
                                            ICU and the WHATWG decoders replace); the record counts and shows
                                            as any other. Told for every such record that is not filtered
                                            out (a front end may say it once per input) */

/* The readable bytes after a block given with ORVOLOG_RECORDS_PADDED: the
 * JSON reader reads ahead; without the flag the library copies the block. */
#define ORVOLOG_RECORDS_PADDING 64
#define ORVOLOG_RECORDS_PADDED 1u

typedef struct orvoLogRecordsSession orvoLogRecordsSession;

typedef struct orvoLogRecordsOption {
    const char *name;
    const char *value; /* NULL for a flag that is on */
} orvoLogRecordsOption;

/* A record that failed or that a warning is told for: its line within the
 * block (from 1), one of the ORVOLOG_RECORDS_R_ statuses, the formatting
 * library's status for ORVOLOG_RECORDS_R_RENDER (0 when the library gave a
 * line that lacks what it needs) and the message, in the library's native
 * text, as the tool writes it after "FILE:LINE: ". A record may have
 * several, in the order the tool says them. */
typedef struct orvoLogRecordsReport {
    uint64_t line;
    int32_t status;
    int32_t libraryStatus;
    const char *message;
} orvoLogRecordsReport;

/* A record that gave output: its line within the block and where its output
 * ends in the block's output (it begins where the one before ends). */
typedef struct orvoLogRecordsShown {
    uint64_t line;
    uint64_t end;
} orvoLogRecordsShown;

/* The counts of a block, as --summary shows them: lines (every line, blank
 * ones too), read (every record line), shown, filteredOut, parseFailed,
 * renderFailed; byType (debug, diagnostic, application, context, audit,
 * unlabelled) and bySeverity (info ... emergency) of the records that
 * parsed, with withoutSeverity and otherSeverity (above 4). */
typedef struct orvoLogRecordsCounts {
    uint64_t lines, read, shown, filteredOut, parseFailed, renderFailed;
    uint64_t byType[6];
    uint64_t bySeverity[5];
    uint64_t withoutSeverity, otherSeverity;
} orvoLogRecordsCounts;

/* A record that parsed and has a time, for a picture of the records over
 * time: its line within the block, its time (milliseconds since the epoch)
 * and its severity (0 to 4; -1 without one, 5 for one above 4), as the
 * counts count it, whether it is shown or not. */
typedef struct orvoLogRecordsTimed {
    uint64_t line;
    int64_t time;
    int32_t severity;
    int32_t reserved; /* 0 */
} orvoLogRecordsTimed;

/* The outcome of a block, one block of the core's allocator: the output
 * (outputLength bytes, NUL after them), reportCount reports, shownCount
 * records shown, the counts and timedCount records with a time, in line
 * order. The last two members came after the others: a program built before
 * them reads the rest as it did. */
typedef struct orvoLogRecordsResult {
    const char *output;
    uint64_t outputLength;
    const orvoLogRecordsReport *reports;
    uint64_t reportCount;
    const orvoLogRecordsShown *shown;
    uint64_t shownCount;
    orvoLogRecordsCounts counts;
    const orvoLogRecordsTimed *timed;
    uint64_t timedCount;
} orvoLogRecordsResult;

/* Makes a session of count options. On success *session is the new session
 * and *message (when message is not NULL) the warnings of its making, one a
 * line (the framework's bundle cannot be opened, so labels are in English;
 * a localization folder or library the configuration names with a folder
 * part does not exist, naming both), or NULL.
 * On failure *session stays as it was and *message holds why, for
 * ORVOLOG_RECORDS_E_OPTION and ORVOLOG_RECORDS_E_SETUP. */
ORVOLOG_RECORDS_API int32_t orvoLogRecordsOpenSession(const orvoLogRecordsOption *options, uint32_t count,
                                                      orvoLogRecordsSession **session, char **message);

/* A session like parent but for the options given, which change how records
 * are chosen and shown (not locale, tz, config, no-handle, l10n-dir: those
 * are ORVOLOG_RECORDS_E_OPTION); it shares the parent's formatting, which
 * stays until both are closed. *message as for orvoLogRecordsOpenSession. */
ORVOLOG_RECORDS_API int32_t orvoLogRecordsDeriveSession(const orvoLogRecordsSession *parent,
                                                        const orvoLogRecordsOption *options, uint32_t count,
                                                        orvoLogRecordsSession **session, char **message);

/* Closes a session (NULL is fine); the blocks it handed out stay valid. */
ORVOLOG_RECORDS_API void orvoLogRecordsCloseSession(orvoLogRecordsSession *session);

/* The text that goes before the first record: the header row of CSV (its
 * CRLF included), empty for the other forms. */
ORVOLOG_RECORDS_API int32_t orvoLogRecordsHeader(const orvoLogRecordsSession *session, char **text);

/* The outcome of a block of length bytes (flags: 0 or
 * ORVOLOG_RECORDS_PADDED). A record's failure is a report, not a status. */
ORVOLOG_RECORDS_API int32_t orvoLogRecordsFormat(orvoLogRecordsSession *session, const char *block, uint64_t length,
                                                 uint32_t flags, orvoLogRecordsResult **result);

ORVOLOG_RECORDS_API void orvoLogRecordsFreeResult(orvoLogRecordsResult *result); /* NULL is fine */
ORVOLOG_RECORDS_API void orvoLogRecordsFree(char *text);                         /* NULL is fine */

#ifdef __cplusplus
}
#endif

#endif /* ORVOLOGRECORDS_H */
