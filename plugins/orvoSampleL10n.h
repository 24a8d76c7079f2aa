/*
 * orvoSampleL10n: a product's localization library that renders a LIS
 * through ICU resource bundles. The formatting library loads it by name and
 * calls the four entry points of orvoLogL10nPlugin.h; a host that calls them
 * itself reads the statuses below.
 *
 * The catalog format
 * ------------------
 * A catalog is the ICU resource bundle named by the localizer's resource name
 * in its resource folder: the package path "<folder>/<name>", whose locales
 * lie as <folder>/<name>/<locale>.res (genrb -d <folder>/<name> root.txt
 * de.txt ...). With a null or empty folder the name goes to ICU unchanged: a
 * package in ICU's data path, or a path of its own when it holds a separator.
 * The bundle is opened with ICU's fallback (de_AT, then de, then ICU's
 * default locale, then root); a null locale is ICU's default locale.
 *
 * Every locale of the bundle holds a table "messages" keyed by the LIS text id
 * in decimal ("1001"); an id missing from a locale's table is looked up in its
 * parent locales' tables, up to root. Each entry is an ICU MessageFormat
 * pattern over the LIS arguments in order, {0} being the first:
 *
 *     root {
 *         messages {
 *             "1001" { "Shipment {0} weighed {1,number,#,##0.0#} kg" }
 *             "1002" { "Backup finished at {0,time,short} on {0,date,medium}" }
 *         }
 *     }
 *
 * Argument kinds: the three string kinds are texts (UTF-8 must be valid; a
 * native text goes through ICU's default converter; a wide text may hold any
 * Unicode character); a 64-bit integer is a number, and in a date or time
 * sub-format (at any depth of the pattern) milliseconds since the Unix epoch;
 * a floating-point number is a number. An integer used in a date or time
 * sub-format is a date throughout its pattern, so it cannot also be a number
 * there.
 *
 * Numbers, dates and plural rules follow the requested locale (de_AT formats
 * the de_AT way even when its texts come from de). Dates and times are shown
 * in the catalog's time zone: any name ICU knows, plus the logging core's
 * spellings "Z" and "UTC+hh:mm" (read as "UTC" and "GMT+hh:mm"); a null zone
 * is ICU's default zone.
 *
 * A formatted text is in the process's native multibyte code page (ICU's
 * default converter) and comes from this library's own allocator: hand it
 * back with orvoExtFreeFormatMessage. A catalog may be used by several
 * threads at once.
 */
#ifndef ORVOSAMPLEL10N_H
#define ORVOSAMPLEL10N_H

#include "orvoLogL10nPlugin.h"

/* Statuses of the entry points: 0 is success; the others start at 1001 so
 * they never meet the formatting library's own. */
#define ORVOSAMPLE_OK              0
/* A null catalog slot (opening), catalog, LIS or text slot (formatting), or
 * catalog (closing). */
#define ORVOSAMPLE_E_ARGUMENT      1001
/* An allocation failed. */
#define ORVOSAMPLE_E_NO_MEMORY     1002
/* No catalog: a null or empty resource name, no bundle of that name, a bundle
 * without a "messages" table, or a locale ICU cannot read. */
#define ORVOSAMPLE_E_NO_CATALOG    1003
/* A time zone that ICU does not know. */
#define ORVOSAMPLE_E_TIME_ZONE     1004
/* The LIS text id is in no "messages" table of the catalog. */
#define ORVOSAMPLE_E_NO_MESSAGE    1005
/* An argument that cannot be read or converted: invalid UTF-8 or wide text,
 * a null text, a kind this library does not know. */
#define ORVOSAMPLE_E_BAD_ARGUMENT  1006
/* The message's pattern does not parse, or formatting it with the arguments
 * fails (a text where a number is meant, for one). */
#define ORVOSAMPLE_E_PATTERN       1007

#endif /* ORVOSAMPLEL10N_H */
