// The sample localization library: catalogs are ICU resource bundles whose
// "messages" tables map LIS text ids to MessageFormat patterns (the format is
// described in orvoSampleL10n.h). It is a product's library, not the
// formatting library: it uses its own allocator and C++ freely inside, but
// every entry point catches what C++ throws and answers with a status.
#include "orvoSampleL10n.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>

#include "databaseZone.h"
#include "lineRenderer.h"
#include "orvoLis.h"
#include "zone_rules.h"

namespace {

using orvosample::Argument;
using orvosample::LineScratch;
using orvosample::MessageRenderer;

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The one place where an ICU failure becomes a status: a lack of memory is
// always reported as such, anything else as the caller's status.
int icuFailure(UErrorCode status, int otherwise) {
    return status == U_MEMORY_ALLOCATION_ERROR ? ORVOSAMPLE_E_NO_MEMORY : otherwise;
}

// One locale's "messages" table and the bundle it came from.
struct MessageTable {
    icu::LocalUResourceBundlePointer bundle;
    icu::LocalUResourceBundlePointer messages;
};

// Each thread keeps ICU objects of its own (a converter, clones of the
// prepared formats, what a line renders into), so that threads formatting
// at once do not queue for shared ones. Not on Windows: there MinGW-w64 runs
// a DLL's thread_local destructors at thread exit under the loader lock,
// where closing ICU objects deadlocks with threads still formatting; the
// shared objects serve there, under their locks.
#if defined(_WIN32)
#  define ORVOSAMPLE_THREAD_OWN_ICU 0
#else
#  define ORVOSAMPLE_THREAD_OWN_ICU 1
#endif

// Catalogs are told apart by a number that is never used again, so that a
// thread's clone of a closed catalog's format is never taken for a new
// catalog's at the same address.
uint64_t nextCatalogSerial() {
    static std::atomic<uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct Catalog {
    const uint64_t serial = nextCatalogSerial();
    // The opened locale's table first, then its parents' up to root: an id
    // that a locale lacks is taken from the nearest parent that has it.
    std::vector<MessageTable> tables;
    // The requested locale, which the patterns' formats are made for.
    icu::Locale formatLocale;
    // The catalog's zone, which every date and time of its patterns is shown
    // in (see MessageRenderer); null: ICU's default zone, or the one the
    // locale names.
    std::unique_ptr<icu::TimeZone> zone;

    // Guards the prepared messages (and on Windows the line scratch).
    // Opening and closing are not concurrent with formatting. A prepared
    // message is kept per text id; where threads own ICU objects it is only
    // ever cloned, each thread rendering with clones of its own (see
    // threadRenderer), and once made it is neither changed nor moved (the
    // map's nodes stay put), so a clone is taken outside the lock.
    std::mutex mutex;
    std::unordered_map<uint32_t, MessageRenderer> prepared;
#if !ORVOSAMPLE_THREAD_OWN_ICU
    LineScratch scratch;
#endif
};

// ---- Opening ---------------------------------------------------------------

std::string packagePath(const char *resourceName, const char *resourceDir) {
    if (resourceDir == nullptr || *resourceDir == '\0') return resourceName;
    std::string path(resourceDir);
    if (path.back() != kPathSeparator && path.back() != '/') path += kPathSeparator;
    return path + resourceName;
}

// The table "messages" of one locale's bundle opened without fallback, or
// nothing when that locale has no bundle or no such table.
bool openMessageTable(const std::string &path, const char *locale, MessageTable *table) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer bundle(ures_openDirect(path.c_str(), locale, &status));
    if (U_FAILURE(status)) return false;
    icu::LocalUResourceBundlePointer messages(
        ures_getByKey(bundle.getAlias(), "messages", nullptr, &status));
    if (U_FAILURE(status) || ures_getType(messages.getAlias()) != URES_TABLE) return false;
    table->bundle.adoptInstead(bundle.orphan());
    table->messages.adoptInstead(messages.orphan());
    return true;
}

// Opens the bundle with ICU's fallback to learn which locale serves the
// request, then that locale's table and those of its parents.
int openMessageTables(const std::string &path, const char *locale,
                      std::vector<MessageTable> *tables) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer bundle(ures_open(path.c_str(), locale, &status));
    if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_NO_CATALOG);
    const char *actual = ures_getLocaleByType(bundle.getAlias(), ULOC_ACTUAL_LOCALE, &status);
    if (U_FAILURE(status) || actual == nullptr) return icuFailure(status, ORVOSAMPLE_E_NO_CATALOG);

    char current[ULOC_FULLNAME_CAPACITY];
    std::snprintf(current, sizeof current, "%s", actual);
    for (;;) {
        const bool atRoot = std::strcmp(current, "root") == 0;
        MessageTable table;
        if (openMessageTable(path, current, &table)) tables->push_back(std::move(table));
        if (atRoot) break;
        char parent[ULOC_FULLNAME_CAPACITY];
        status = U_ZERO_ERROR;
        uloc_getParent(current, parent, sizeof parent, &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parent[0] == '\0')
            std::snprintf(parent, sizeof parent, "root");
        std::snprintf(current, sizeof current, "%s", parent);
    }
    return tables->empty() ? ORVOSAMPLE_E_NO_CATALOG : ORVOSAMPLE_OK;
}

std::unique_ptr<icu::TimeZone> knownZone(const icu::UnicodeString &name) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    if (zone == nullptr || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

// The zone of a name, read as the logging core reads it. The fixed-offset
// forms are ICU's own fixed zones, the core's spellings "Z" and "UTC+hh:mm"
// being ICU's "UTC" and "GMT+hh:mm"; every other name is a zone of the
// time-zone database, with the database's rules rather than ICU's older
// zone data. Null when unknown.
std::unique_ptr<icu::TimeZone> findZone(const char *name) {
    int32_t offset = 0;
    if (!orvolog::zones::FixedOffsetOf(name, &offset)) return orvosample::databaseZone(name);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (auto zone = knownZone(text)) return zone;
    if (text == u"Z") return knownZone(u"UTC");
    if (text.startsWith(u"UTC+") || text.startsWith(u"UTC-"))
        return knownZone(icu::UnicodeString(u"GMT") + text.tempSubString(3));
    return nullptr;
}

// The requested locale and the catalog's zone (none without a name).
int formatLocaleFor(const char *locale, const char *timeZone, Catalog *catalog) {
    icu::Locale made = locale != nullptr ? icu::Locale(locale) : icu::Locale::getDefault();
    if (made.isBogus()) return ORVOSAMPLE_E_NO_CATALOG;
    if (timeZone != nullptr) {
        catalog->zone = findZone(timeZone);
        if (catalog->zone == nullptr) return ORVOSAMPLE_E_TIME_ZONE;
    }
    catalog->formatLocale = made;
    return ORVOSAMPLE_OK;
}

int openCatalog(orvoExtCatalog *catalog, const char *resourceName, const char *resourceDir,
                const char *locale, const char *timeZone) {
    if (catalog == nullptr) return ORVOSAMPLE_E_ARGUMENT;
    if (resourceName == nullptr || *resourceName == '\0') return ORVOSAMPLE_E_NO_CATALOG;
    auto made = std::make_unique<Catalog>();
    int status = formatLocaleFor(locale, timeZone, made.get());
    if (status != ORVOSAMPLE_OK) return status;
    status = openMessageTables(packagePath(resourceName, resourceDir), locale, &made->tables);
    if (status != ORVOSAMPLE_OK) return status;
    *catalog = made.release();
    return ORVOSAMPLE_OK;
}

// ---- Arguments -------------------------------------------------------------

// A converter to the native code page of this thread's own: ICU's shared
// default converter takes ICU's global lock twice a use, which threads
// formatting at once would queue for. Null on Windows: ICU's default
// converter.
UConverter *nativeConverter(UErrorCode &status) {
#if ORVOSAMPLE_THREAD_OWN_ICU
    thread_local icu::LocalUConverterPointer converter;
    if (converter.isNull()) converter.adoptInstead(ucnv_open(nullptr, &status));
    return converter.getAlias();
#else
    (void)status;
    return nullptr;
#endif
}

// The native code page is UTF-8: a line is then made in UTF-8 from the
// start, and ICU's UTF-8 conversions stand in for the converter, giving the
// same text (U+FFFD for what is no character, either way).
bool nativeIsUtf8() {
    static const bool utf8 = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
        return U_SUCCESS(status) && ucnv_getType(converter.getAlias()) == UCNV_UTF8;
    }();
    return utf8;
}

// A text through its LIS reader; a null text cannot be read.
template <typename Char>
const Char *readText(const LisArgIterator *it, int (*reader)(const LisArgIterator *, const Char **)) {
    const Char *text = nullptr;
    return reader(it, &text) == 0 ? text : nullptr;
}

// The current argument into its slot; false when it cannot be read.
bool readArgument(const LisArgIterator *it, bool nativeUtf8, Argument *out) {
    int32_t kind = 0;
    if (orvoLisGetArgTypeId(it, &kind) != 0) return false;
    switch (kind) {
    case ORVOLIS_ARG_UTF8: {
        const char *text = readText(it, orvoLisGetArg_utf8string);
        return text != nullptr && out->setUtf8(text, nativeUtf8);
    }
    case ORVOLIS_ARG_WSTRING: {
        const wchar_t *text = readText(it, orvoLisGetArg_wstring);
        return text != nullptr && out->setWide(text, nativeUtf8);
    }
    case ORVOLIS_ARG_NATIVE: {
        const char *text = readText(it, orvoLisGetArg_nativeString);
        UErrorCode status = U_ZERO_ERROR;
        UConverter *converter = nativeUtf8 ? nullptr : nativeConverter(status);
        return text != nullptr && U_SUCCESS(status) && out->setNative(text, converter, nativeUtf8);
    }
    case ORVOLIS_ARG_INT64: {
        int64_t value = 0;
        if (orvoLisGetArg_int64(it, &value) != 0) return false;
        out->setInteger(value);
        return true;
    }
    case ORVOLIS_ARG_DOUBLE: {
        double value = 0;
        if (orvoLisGetArg_double(it, &value) != 0) return false;
        out->setReal(value);
        return true;
    }
    default: return false;
    }
}

// Every argument read into the line's slots, which grow to the most
// arguments a line of this thread has had and are never given back.
int readArguments(const LIS *lis, bool nativeUtf8, LineScratch *scratch) {
    scratch->argumentCount = 0;
    LisArgIterator it = 0;
    for (bool more = orvoLisGetArgsBegin(lis, &it) == 0; more; more = orvoLisGetNextArg(&it) == 0) {
        const auto index = static_cast<size_t>(scratch->argumentCount);
        if (index == scratch->arguments.size()) scratch->arguments.emplace_back();
        if (!readArgument(&it, nativeUtf8, &scratch->arguments[index])) return ORVOSAMPLE_E_BAD_ARGUMENT;
        ++scratch->argumentCount;
    }
    return ORVOSAMPLE_OK;
}

// ---- Formatting ------------------------------------------------------------

// The pattern of an id from the nearest table that has it. The text stays in
// the catalog's open bundles.
bool findPattern(const Catalog &catalog, uint32_t textId, icu::UnicodeString *pattern) {
    char key[16];
    std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(textId));
    for (const MessageTable &table : catalog.tables) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        const UChar *text = ures_getStringByKey(table.messages.getAlias(), key, &length, &status);
        if (U_SUCCESS(status)) {
            pattern->setTo(false, text, length);
            return true;
        }
    }
    return false;
}

// The prepared message of an id, made on its first use. The caller holds the
// catalog's lock.
int preparedMessage(Catalog &catalog, uint32_t textId, MessageRenderer **out) {
    const auto found = catalog.prepared.find(textId);
    if (found != catalog.prepared.end()) {
        *out = &found->second;
        return ORVOSAMPLE_OK;
    }
    icu::UnicodeString pattern;
    if (!findPattern(catalog, textId, &pattern)) return ORVOSAMPLE_E_NO_MESSAGE;
    UErrorCode status = U_ZERO_ERROR;
    MessageRenderer made = MessageRenderer::prepare(pattern, catalog.formatLocale, catalog.zone.get(), status);
    if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_PATTERN);
    if (!made.isValid()) return ORVOSAMPLE_E_NO_MEMORY;
    *out = &catalog.prepared.emplace(textId, std::move(made)).first->second;
    return ORVOSAMPLE_OK;
}

#if ORVOSAMPLE_THREAD_OWN_ICU
// This thread's renderer of a prepared message. ICU's MessageFormat fills
// parts of itself on first use even in its const formatting calls, so one
// object formats for one thread only: each thread keeps clones of the
// renderers it has used, and takes the catalog's lock only when it first
// meets an id, to find or prepare the message, so that threads formatting
// at once do not queue for it. A
// thread keeps a bounded number and then starts again, which also lets go of
// clones of closed catalogs.
struct ThreadRenderer {
    uint64_t catalog;
    uint32_t textId;
    MessageRenderer renderer;
};
constexpr size_t kThreadRenderersKept = 64;

// What a thread keeps from line to line: its renderers and the line's
// scratch, in one place so that a line looks its thread's storage up once.
struct ThreadLines {
    std::vector<ThreadRenderer> renderers;
    LineScratch scratch;
};

// This thread's lines, found once per call and handed on by reference: a
// thread_local of a shared library is found through __tls_get_addr, which
// the compiler calls again after every call it cannot see into.
__attribute__((noinline)) ThreadLines &threadLines() {
    thread_local ThreadLines lines;
    return lines;
}

int threadRenderer(Catalog &catalog, uint32_t textId, std::vector<ThreadRenderer> &renderers,
                   MessageRenderer **out) {
    // The newest first: those of closed catalogs lie before those of the
    // open ones.
    for (auto kept = renderers.rbegin(); kept != renderers.rend(); ++kept) {
        if (kept->catalog == catalog.serial && kept->textId == textId) {
            *out = &kept->renderer;
            return ORVOSAMPLE_OK;
        }
    }
    MessageRenderer *prepared = nullptr;
    {
        const std::lock_guard<std::mutex> guard(catalog.mutex);
        const int status = preparedMessage(catalog, textId, &prepared);
        if (status != ORVOSAMPLE_OK) return status;
    }
    // Cloning only reads the prepared message, which stays where it is and
    // as it is until the catalog closes, so threads meeting an id at once
    // clone it side by side rather than one after the other.
    MessageRenderer clone = prepared->clone();
    if (!clone.isValid()) return ORVOSAMPLE_E_NO_MEMORY;
    if (renderers.size() == kThreadRenderersKept) renderers.clear();
    renderers.push_back({catalog.serial, textId, std::move(clone)});
    *out = &renderers.back().renderer;
    return ORVOSAMPLE_OK;
}
#endif

// The line in the native code page, in a new block of this library's
// allocator sized to it. A line in UTF-8 is copied; one in UTF-16 goes
// through the converter: a text that fits the stack buffer is converted
// once and copied once, a longer one is converted again into its block.
int toNative(const LineScratch &scratch, bool nativeUtf8, char **out) {
    if (nativeUtf8) {
        const size_t length = scratch.utf8Line.size();
        auto *native = static_cast<char *>(std::malloc(length + 1));
        if (native == nullptr) return ORVOSAMPLE_E_NO_MEMORY;
        std::memcpy(native, scratch.utf8Line.data(), length);
        native[length] = '\0';
        *out = native;
        return ORVOSAMPLE_OK;
    }
    const icu::UnicodeString &text = scratch.unicodeLine;
    char buffer[1024];
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = nativeConverter(status);
    if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_PATTERN);
    int32_t length = text.extract(buffer, sizeof buffer, converter, status);
    const bool fits = U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING;
    if (!fits && status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return icuFailure(status, ORVOSAMPLE_E_PATTERN);
    auto *native = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (native == nullptr) return ORVOSAMPLE_E_NO_MEMORY;
    if (fits) {
        std::memcpy(native, buffer, static_cast<size_t>(length));
    } else {
        status = U_ZERO_ERROR;
        length = text.extract(native, length + 1, converter, status);
        if (U_FAILURE(status)) {
            std::free(native);
            return icuFailure(status, ORVOSAMPLE_E_PATTERN);
        }
    }
    native[length] = '\0';
    *out = native;
    return ORVOSAMPLE_OK;
}

// A line: its arguments read into the thread's scratch (on Windows the
// catalog's, under its lock), rendered by the thread's renderer of the id,
// then handed out in native text.
int formatMessage(orvoExtCatalog handle, const LIS *lis, char **text) {
    if (handle == nullptr || lis == nullptr || text == nullptr) return ORVOSAMPLE_E_ARGUMENT;
    Catalog &catalog = *static_cast<Catalog *>(handle);
    uint32_t textId = 0;
    if (orvoLisGetTextId(lis, &textId) != 0) return ORVOSAMPLE_E_ARGUMENT;
    const bool nativeUtf8 = nativeIsUtf8();
#if ORVOSAMPLE_THREAD_OWN_ICU
    ThreadLines &lines = threadLines();
    LineScratch &scratch = lines.scratch;
#else
    const std::lock_guard<std::mutex> guard(catalog.mutex);
    LineScratch &scratch = catalog.scratch;
#endif
    int status = readArguments(lis, nativeUtf8, &scratch);
    if (status != ORVOSAMPLE_OK) return status;
    MessageRenderer *renderer = nullptr;
#if ORVOSAMPLE_THREAD_OWN_ICU
    status = threadRenderer(catalog, textId, lines.renderers, &renderer);
#else
    status = preparedMessage(catalog, textId, &renderer);
#endif
    if (status != ORVOSAMPLE_OK) return status;
    UErrorCode icuStatus = U_ZERO_ERROR;
    renderer->render(scratch, nativeUtf8, icuStatus);
    if (U_FAILURE(icuStatus)) return icuFailure(icuStatus, ORVOSAMPLE_E_PATTERN);
    return toNative(scratch, nativeUtf8, text);
}

// Runs an entry point's work with nothing thrown across the C boundary: the
// standard library throws here only when memory or another resource runs out.
template <typename Work>
int guarded(Work work) noexcept {
    try {
        return work();
    } catch (...) {
        return ORVOSAMPLE_E_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

ORVOEXT_API int orvoExtOpenCatalog(orvoExtCatalog *catalog, const char *resourceName,
                                   const char *resourceDir, const char *locale,
                                   const char *timeZone) {
    return guarded([&] { return openCatalog(catalog, resourceName, resourceDir, locale, timeZone); });
}

ORVOEXT_API int orvoExtCloseCatalog(orvoExtCatalog catalog) {
    if (catalog == nullptr) return ORVOSAMPLE_E_ARGUMENT;
    delete static_cast<Catalog *>(catalog);
    return ORVOSAMPLE_OK;
}

ORVOEXT_API int orvoExtFormatMessage(orvoExtCatalog catalog, const LIS *lis, char **text) {
    return guarded([&] { return formatMessage(catalog, lis, text); });
}

ORVOEXT_API int orvoExtFreeFormatMessage(char *text) {
    std::free(text);
    return ORVOSAMPLE_OK;
}

}  // extern "C"
