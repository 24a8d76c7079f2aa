/*
 * The LIS library: a log message's localizable text reference, a text id and
 * a list of typed insertion arguments. The formatting library reads the text
 * id directly (first member) and the arguments through the readers below.
 */
#ifndef ORVOLIS_H
#define ORVOLIS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(ORVOLIS_BUILDING)
#    define ORVOLIS_API __declspec(dllexport)
#  else
#    define ORVOLIS_API __declspec(dllimport)
#  endif
#else
#  define ORVOLIS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Argument kinds. 5, 10 and 11 are the framework's string kinds; the numbers
 * are the LIS library's own. */
#define ORVOLIS_ARG_INT64    1  /* signed 64-bit integer */
#define ORVOLIS_ARG_DOUBLE   2  /* floating-point number */
#define ORVOLIS_ARG_WSTRING  5  /* wide-character string */
#define ORVOLIS_ARG_UTF8     10 /* UTF-8 string */
#define ORVOLIS_ARG_NATIVE   11 /* native multibyte string */

struct LisArg;

typedef struct LIS {
    uint32_t textId;       /* 0: the message has no localizable text */
    uint32_t argCount;
    struct LisArg *first;  /* arguments in order */
    struct LisArg *last;
} LIS;

/* One pointer-sized word owned by the caller: the current argument. */
typedef uintptr_t LisArgIterator;

ORVOLIS_API int orvoLisGetTextId(const LIS *lis, uint32_t *textId);
/* Places *it on the first argument; non-zero when there is none. */
ORVOLIS_API int orvoLisGetArgsBegin(const LIS *lis, LisArgIterator *it);
/* Moves *it to the next argument; non-zero when there is none. */
ORVOLIS_API int orvoLisGetNextArg(LisArgIterator *it);
ORVOLIS_API int orvoLisGetArgTypeId(const LisArgIterator *it, int32_t *kind);
/* The current argument's text, owned by the LIS; non-zero for another kind. */
ORVOLIS_API int orvoLisGetArg_wstring(const LisArgIterator *it, const wchar_t **text);
ORVOLIS_API int orvoLisGetArg_utf8string(const LisArgIterator *it, const char **text);
ORVOLIS_API int orvoLisGetArg_nativeString(const LisArgIterator *it, const char **text);
ORVOLIS_API int orvoLisGetArg_int64(const LisArgIterator *it, int64_t *value);
ORVOLIS_API int orvoLisGetArg_double(const LisArgIterator *it, double *value);

/* Builder, for hosts and tests. Blocks are the LIS library's own.
 * A null text argument is kept as a null text (its reader then
 * fails). Each adder returns 0, 3 for a null lis, 4 without memory. */
ORVOLIS_API LIS *orvoLisCreate(uint32_t textId);
ORVOLIS_API void orvoLisDestroy(LIS *lis);
ORVOLIS_API int orvoLisAddWString(LIS *lis, const wchar_t *text);
ORVOLIS_API int orvoLisAddUtf8String(LIS *lis, const char *text);
ORVOLIS_API int orvoLisAddNativeString(LIS *lis, const char *text);
ORVOLIS_API int orvoLisAddInt64(LIS *lis, int64_t value);
ORVOLIS_API int orvoLisAddDouble(LIS *lis, double value);

#ifdef __cplusplus
}
#endif

#endif /* ORVOLIS_H */
