// A localization library for tests, built several times; compile definitions
// choose how one build misbehaves:
//   TEST_PLUGIN_OMIT_OPEN, _OMIT_CLOSE, _OMIT_FORMAT, _OMIT_FREE
//                                 that entry point is not exported
//   TEST_PLUGIN_OPEN_GIVES_NOTHING the opening gives 0 without a catalog
//   TEST_PLUGIN_OPEN_REFUSES       the opening gives TEST_PLUGIN_OPEN_REFUSED
//   TEST_PLUGIN_FORMAT_FAILS       the formatting gives TEST_PLUGIN_FORMAT_FAILED
// Without any it is well behaved. Every build records its calls for the
// query functions of test_plugin.h; several threads may call it at once.
#include "test_plugin.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace {

// Backs the four plug-in entry points with one mutex-guarded Record per built library. Opening
// stores its arguments as one line of text in a Catalog, formatting puts the text id in front of
// that line, and the close and free calls release only blocks that Record still lists as handed
// out. The exported functions at the end forward to these helpers or read the record. The four
// texts, cut to 255 characters each, fit the description with its labels; longer ones are
// truncated by snprintf.
struct Catalog {
    char description[4 * TEST_PLUGIN_TEXT_CAPACITY + 64];
};

struct Record {
    std::mutex mutex;
    TestPluginCalls calls{};
    std::vector<TestPluginOpenCall> opens;
    std::set<const void *> catalogs, texts;

    // Runs forget so that a fresh record also starts with unloadsAtLastClose at -1.
    Record() { forget(); }
    // The sets survive, and the live counts are taken from them, so a block handed out before a
    // reset can still be returned without a misuse. With one catalog open, a reset leaves
    // liveCatalogs 1 and catalogsOpened 0.
    void forget() {
        const long liveCatalogs = static_cast<long>(catalogs.size());
        const long liveTexts = static_cast<long>(texts.size());
        calls = TestPluginCalls{};
        calls.liveCatalogs = liveCatalogs;
        calls.liveTexts = liveTexts;
        calls.unloadsAtLastClose = -1;
        opens.clear();
    }

    // A catalog or text handed out, or taken back (a block that is not out
    // is a misuse). The caller holds the mutex.
    void handOut(std::set<const void *> &out, long &liveCount, long &madeCount, const void *block) {
        ++madeCount;
        out.insert(block);
        liveCount = static_cast<long>(out.size());
    }
    bool takeBack(std::set<const void *> &out, long &liveCount, const void *block) {
        // Compares addresses only and never reads the block, so null, foreign or already returned
        // pointers are harmless here. False tells the caller not to free.
        if (out.erase(block) == 0) {
            ++calls.misuses;
            return false;
        }
        liveCount = static_cast<long>(out.size());
        return true;
    }
};

Record &record() {
    static Record instance;
    return instance;
}

// Copies the text, so the record does not depend on the caller's string later. At most 255
// characters are kept, and present tells null from empty.
TestPluginText keep(const char *text) {
    TestPluginText kept{};
    kept.present = text != nullptr;
    if (text != nullptr) std::snprintf(kept.text, sizeof kept.text, "%s", text);
    return kept;
}

// Passing null to %s is undefined, hence the dash. The attribute covers builds whose definitions
// leave a helper without a caller.
[[maybe_unused]] const char *shown(const char *text) { return text != nullptr ? text : "-"; }

[[maybe_unused]] int openCatalog(orvoExtCatalog *catalog, const char *resourceName,
                                 const char *resourceDir, const char *locale,
                                 const char *timeZone) {
    Record &r = record();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        ++r.calls.openCalls;
        // openCalls keeps counting past the limit: after 70 openings it is 70, while indexes 0 to
        // 63 are readable.
        if (r.opens.size() < TEST_PLUGIN_OPEN_RECORDS)
            r.opens.push_back(TestPluginOpenCall{keep(resourceName), keep(resourceDir),
                                                 keep(locale), keep(timeZone),
                                                 catalog != nullptr && *catalog == nullptr});
    }
    // Comes after the recording, so an opening without a slot is still counted.
    if (catalog == nullptr) return 3;
#if defined(TEST_PLUGIN_OPEN_REFUSES)
    (void)resourceName, (void)resourceDir, (void)locale, (void)timeZone;
    return TEST_PLUGIN_OPEN_REFUSED;
#elif defined(TEST_PLUGIN_OPEN_GIVES_NOTHING)
    (void)resourceName, (void)resourceDir, (void)locale, (void)timeZone;
    // Reports success with the slot untouched.
    return 0;
#else
    auto *made = static_cast<Catalog *>(orvoLogMalloc(sizeof(Catalog)));
    if (made == nullptr) return TEST_PLUGIN_NO_MEMORY;
    std::snprintf(made->description, sizeof made->description,
                  "locale %s zone %s resource %s folder %s", shown(locale), shown(timeZone),
                  shown(resourceName), shown(resourceDir));
    {
        // Registered before the slot is written, so the caller never holds a catalog that the
        // record does not know.
        std::lock_guard<std::mutex> guard(r.mutex);
        r.handOut(r.catalogs, r.calls.liveCatalogs, r.calls.catalogsOpened, made);
    }
    *catalog = made;
    return 0;
#endif
}

[[maybe_unused]] int closeCatalog(orvoExtCatalog catalog) {
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    ++r.calls.closeCalls;
    // Sampled during the close itself, even a rejected one, so a test can tell whether an unload
    // came before it.
    r.calls.unloadsAtLastClose = orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD);
    if (!r.takeBack(r.catalogs, r.calls.liveCatalogs, catalog)) return 1;
    orvoLogFree(catalog);
    return 0;
}

[[maybe_unused]] int formatMessage(orvoExtCatalog catalog, const LIS *lis, char **text) {
    Record &r = record();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        ++r.calls.formatCalls;
        r.calls.lastLis = lis;
        r.calls.lastFormatCatalog = catalog;
        // Membership is checked before the handle is cast and read below. Several faults in one
        // call count as one misuse, and the failing build also answers 3 here first.
        if (r.catalogs.count(catalog) == 0 || text == nullptr || *text != nullptr) {
            ++r.calls.misuses;
            return 3;
        }
    }
#if defined(TEST_PLUGIN_FORMAT_FAILS)
    (void)lis;
    return TEST_PLUGIN_FORMAT_FAILED;
#else
    uint32_t textId = 0;
    orvoLisGetTextId(lis, &textId);
    const char *description = static_cast<const Catalog *>(catalog)->description;
    // Measures without writing. Id 7 with "locale en zone UTC resource r folder f" gives 45, so 46
    // bytes are allocated to include the NUL.
    const int length = std::snprintf(nullptr, 0, "text %u %s", textId, description);
    auto *made = static_cast<char *>(orvoLogMalloc(static_cast<size_t>(length) + 1));
    if (made == nullptr) return TEST_PLUGIN_NO_MEMORY;
    std::snprintf(made, static_cast<size_t>(length) + 1, "text %u %s", textId, description);
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        r.handOut(r.texts, r.calls.liveTexts, r.calls.textsMade, made);
    }
    *text = made;
    return 0;
#endif
}

[[maybe_unused]] int freeFormatMessage(char *text) {
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    ++r.calls.freeCalls;
    // A null text is never in the set, so freeing it counts as a misuse and gives 1.
    if (!r.takeBack(r.texts, r.calls.liveTexts, text)) return 1;
    orvoLogFree(text);
    return 0;
}

}  // namespace

extern "C" {

#if !defined(TEST_PLUGIN_OMIT_OPEN)
ORVOEXT_API int orvoExtOpenCatalog(orvoExtCatalog *catalog, const char *resourceName,
                                   const char *resourceDir, const char *locale,
                                   const char *timeZone) {
    return openCatalog(catalog, resourceName, resourceDir, locale, timeZone);
}
#endif

#if !defined(TEST_PLUGIN_OMIT_CLOSE)
ORVOEXT_API int orvoExtCloseCatalog(orvoExtCatalog catalog) { return closeCatalog(catalog); }
#endif

#if !defined(TEST_PLUGIN_OMIT_FORMAT)
ORVOEXT_API int orvoExtFormatMessage(orvoExtCatalog catalog, const LIS *lis, char **text) {
    return formatMessage(catalog, lis, text);
}
#endif

#if !defined(TEST_PLUGIN_OMIT_FREE)
ORVOEXT_API int orvoExtFreeFormatMessage(char *text) { return freeFormatMessage(text); }
#endif

TEST_PLUGIN_API void testPluginCalls(TestPluginCalls *out) {
    Record &r = record();
    // The lock makes the copy one consistent snapshot, not a mix of counters from calls in
    // progress.
    std::lock_guard<std::mutex> guard(r.mutex);
    *out = r.calls;
}

TEST_PLUGIN_API int testPluginOpenCall(long index, TestPluginOpenCall *out) {
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    // The negative test comes first because the cast would turn -1 into a huge index. On 1, out is
    // left as it was.
    if (index < 0 || static_cast<size_t>(index) >= r.opens.size()) return 1;
    *out = r.opens[static_cast<size_t>(index)];
    return 0;
}

TEST_PLUGIN_API void testPluginReset(void) {
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.forget();
}

}  // extern "C"
