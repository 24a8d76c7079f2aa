/*
 * The interface of a product's localization library: a shared library that
 * renders a message's LIS as localized text through catalogs it opens. The
 * formatting library resolves these four functions by their exact names.
 */
#ifndef ORVOLOGL10NPLUGIN_H
#define ORVOLOGL10NPLUGIN_H

#include "orvoLogFormatMsg.h"

#if defined(_WIN32)
#  define ORVOEXT_API __declspec(dllexport)
#else
#  define ORVOEXT_API __attribute__((visibility("default")))
#endif

ORVOLOG_BEGIN_DECLS

struct LIS;

/* A catalog: an opaque handle of the library's making. */
typedef void *orvoExtCatalog;

/* Opens a catalog for locale and timeZone (either may be null) from the
 * localizer's resource name and folder (either may be null). *catalog is null
 * on entry. 0 with a non-null *catalog: open, kept until teardown. Non-zero,
 * or 0 with *catalog still null: nothing opened. The texts stay the caller's. */
typedef int (*orvoExtOpenCatalogFn)(orvoExtCatalog *catalog,
                                    const char *resourceName,
                                    const char *resourceDir,
                                    const char *locale, const char *timeZone);
/* Closes a catalog, once, at teardown; the result is not read. */
typedef int (*orvoExtCloseCatalogFn)(orvoExtCatalog catalog);
/* Renders lis into *text (null on entry): 0 with a native text that stays the
 * library's until orvoExtFreeFormatMessage; any other status is handed to the
 * line formatter unchanged. */
typedef int (*orvoExtFormatMessageFn)(orvoExtCatalog catalog,
                                      const struct LIS *lis, char **text);
/* Takes back a text of orvoExtFormatMessage; the result is not read. */
typedef int (*orvoExtFreeFormatMessageFn)(char *text);

ORVOEXT_API int orvoExtOpenCatalog(orvoExtCatalog *catalog,
                                   const char *resourceName,
                                   const char *resourceDir, const char *locale,
                                   const char *timeZone);
ORVOEXT_API int orvoExtCloseCatalog(orvoExtCatalog catalog);
ORVOEXT_API int orvoExtFormatMessage(orvoExtCatalog catalog,
                                     const struct LIS *lis, char **text);
ORVOEXT_API int orvoExtFreeFormatMessage(char *text);

ORVOLOG_END_DECLS

#endif /* ORVOLOGL10NPLUGIN_H */
