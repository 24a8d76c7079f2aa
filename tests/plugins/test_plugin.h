/*
 * What the test localization libraries tell the tests. Each plug-in built from
 * test_plugin.cpp keeps its own record of the calls of its four entry points
 * and exports the query functions below under the same names; a test resolves
 * them in the plug-in it means.
 *
 * A catalog of these plug-ins remembers the resource name, folder, locale and
 * zone it was opened with; a text reads
 * "text <id> locale <locale> zone <zone> resource <name> folder <folder>"
 * with "-" for a null text. Catalogs and texts come from the logging core's
 * allocator, so the core's live-block count sees them.
 */
#ifndef ORVOLOG_TEST_PLUGIN_H
#define ORVOLOG_TEST_PLUGIN_H

#include "orvoLogL10nPlugin.h"

#if defined(_WIN32)
#  define TEST_PLUGIN_API __declspec(dllexport)
#else
#  define TEST_PLUGIN_API __attribute__((visibility("default")))
#endif

ORVOLOG_BEGIN_DECLS

/* Statuses of the plug-ins' own. */
#define TEST_PLUGIN_OPEN_REFUSED   77   /* the refusing plug-in's opening */
#define TEST_PLUGIN_FORMAT_FAILED  91   /* the failing plug-in's formatting */
#define TEST_PLUGIN_NO_MEMORY      92   /* an allocation of a plug-in failed */

enum { TEST_PLUGIN_TEXT_CAPACITY = 256, TEST_PLUGIN_OPEN_RECORDS = 64 };

/* A text argument as an entry point received it. */
typedef struct TestPluginText {
    int present; /* 0: the argument was null */
    char text[TEST_PLUGIN_TEXT_CAPACITY];
} TestPluginText;

/* One call of orvoExtOpenCatalog, with its arguments. */
typedef struct TestPluginOpenCall {
    TestPluginText resourceName, resourceDir, locale, timeZone;
    int catalogSlotWasNull; /* the slot was null on entry */
} TestPluginOpenCall;

typedef struct TestPluginCalls {
    long openCalls;       /* orvoExtOpenCatalog, whatever it gave */
    long catalogsOpened;  /* of those, the ones that gave a catalog */
    long closeCalls;
    long formatCalls;
    long textsMade;       /* formattings that gave a text */
    long freeCalls;
    long liveCatalogs;    /* opened and not yet closed */
    long liveTexts;       /* made and not yet handed back */
    long misuses;         /* a close or format of no live catalog, a free of
                             no live text, a text slot not null on entry */
    const void *lastLis;  /* the LIS of the last formatting */
    const void *lastFormatCatalog;
    long unloadsAtLastClose; /* the core's library-unload count that the last
                                close saw; -1 before any close */
} TestPluginCalls;

TEST_PLUGIN_API void testPluginCalls(TestPluginCalls *out);
/* The index-th recorded opening (the first TEST_PLUGIN_OPEN_RECORDS are
 * kept): 0 with it, 1 when there is none. */
TEST_PLUGIN_API int testPluginOpenCall(long index, TestPluginOpenCall *out);
/* Forgets every call; live catalogs and texts stay counted. */
TEST_PLUGIN_API void testPluginReset(void);

typedef void (*testPluginCallsFn)(TestPluginCalls *out);
typedef int (*testPluginOpenCallFn)(long index, TestPluginOpenCall *out);
typedef void (*testPluginResetFn)(void);

ORVOLOG_END_DECLS

#endif /* ORVOLOG_TEST_PLUGIN_H */
