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
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/locid.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "orvoLis.h"

namespace {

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

// A pattern made ready for formatting, kept per text id. It is only ever
// cloned: each thread formats with clones of its own (see threadFormat).
struct PreparedMessage {
    std::unique_ptr<icu::MessageFormat> format;
    std::vector<bool> dateArguments;  // [n]: {n} appears in a date or time sub-format
};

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
    // The requested locale, carrying the catalog's zone as its "timezone"
    // keyword: ICU makes every date and time sub-format of a pattern, nested
    // ones inside plural or select included, in the zone its locale names.
    icu::Locale formatLocale;

    // Guards the prepared messages. Opening and closing are not concurrent
    // with formatting.
    std::mutex mutex;
    std::unordered_map<uint32_t, PreparedMessage> prepared;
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

// The zone of a name, also accepting the logging core's spellings "Z" and
// "UTC+hh:mm", which ICU spells "UTC" and "GMT+hh:mm". Null when unknown.
std::unique_ptr<icu::TimeZone> findZone(const char *name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (auto zone = knownZone(text)) return zone;
    if (text == u"Z") return knownZone(u"UTC");
    if (text.startsWith(u"UTC+") || text.startsWith(u"UTC-"))
        return knownZone(icu::UnicodeString(u"GMT") + text.tempSubString(3));
    return nullptr;
}

// The requested locale with the zone as its "timezone" keyword (a keyword
// value holds no ':', and ICU reads "GMT+0530" as "GMT+05:30"). Without a
// zone the sub-formats take ICU's default zone.
int formatLocaleFor(const char *locale, const char *timeZone, icu::Locale *out) {
    icu::Locale made = locale != nullptr ? icu::Locale(locale) : icu::Locale::getDefault();
    if (made.isBogus()) return ORVOSAMPLE_E_NO_CATALOG;
    if (timeZone != nullptr) {
        const std::unique_ptr<icu::TimeZone> zone = findZone(timeZone);
        if (zone == nullptr) return ORVOSAMPLE_E_TIME_ZONE;
        icu::UnicodeString id;
        zone->getID(id);
        std::string keyword;
        id.findAndReplace(u":", u"").toUTF8String(keyword);
        UErrorCode status = U_ZERO_ERROR;
        made.setKeywordValue("timezone", keyword.c_str(), status);
        if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_TIME_ZONE);
    }
    *out = made;
    return ORVOSAMPLE_OK;
}

int openCatalog(orvoExtCatalog *catalog, const char *resourceName, const char *resourceDir,
                const char *locale, const char *timeZone) {
    if (catalog == nullptr) return ORVOSAMPLE_E_ARGUMENT;
    if (resourceName == nullptr || *resourceName == '\0') return ORVOSAMPLE_E_NO_CATALOG;
    auto made = std::make_unique<Catalog>();
    int status = formatLocaleFor(locale, timeZone, &made->formatLocale);
    if (status != ORVOSAMPLE_OK) return status;
    status = openMessageTables(packagePath(resourceName, resourceDir), locale, &made->tables);
    if (status != ORVOSAMPLE_OK) return status;
    *catalog = made.release();
    return ORVOSAMPLE_OK;
}

// ---- Arguments -------------------------------------------------------------

// UTF-16 from UTF-8 or UTF-32 text, sized by ICU's preflight; invalid input
// fails rather than being replaced.
template <typename Char, typename Convert>
bool preflightedUnicode(const Char *text, Convert convert, icu::UnicodeString *out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    convert(nullptr, 0, &length, text, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    UChar *buffer = out->getBuffer(length);
    if (buffer == nullptr) throw std::bad_alloc();
    status = U_ZERO_ERROR;
    convert(buffer, length, nullptr, text, -1, &status);
    out->releaseBuffer(U_SUCCESS(status) ? length : 0);
    return U_SUCCESS(status);
}

bool utf8ToUnicode(const char *text, icu::UnicodeString *out) {
    return preflightedUnicode(text, u_strFromUTF8, out);
}

// wchar_t is UTF-32 on Linux: a character beyond the BMP takes two UTF-16
// units, which the preflight counts.
bool wideToUnicode(const wchar_t *text, icu::UnicodeString *out) {
    return preflightedUnicode(text, u_strFromWCS, out);
}

// Each thread keeps ICU objects of its own (a converter, clones of the
// prepared formats), so that threads formatting at once do not queue for
// shared ones. Not on Windows: there MinGW-w64 runs a DLL's thread_local
// destructors at thread exit under the loader lock, where closing ICU
// objects deadlocks with threads still formatting; the shared objects serve
// there, under their locks.
#if defined(_WIN32)
#  define ORVOSAMPLE_THREAD_OWN_ICU 0
#else
#  define ORVOSAMPLE_THREAD_OWN_ICU 1
#endif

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

bool nativeToUnicode(const char *text, icu::UnicodeString *out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = nativeConverter(status);
    if (U_FAILURE(status)) return false;
    *out = icu::UnicodeString(text, -1, converter, status);
    return U_SUCCESS(status);
}

// A text argument through its LIS reader, converted straight into the
// argument's own string; a null text cannot be read.
template <typename Char, typename ToUnicode>
bool readText(const LisArgIterator *it, int (*reader)(const LisArgIterator *, const Char **),
              ToUnicode toUnicode, icu::Formattable *out) {
    const Char *text = nullptr;
    if (reader(it, &text) != 0 || text == nullptr) return false;
    out->setString(icu::UnicodeString());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString &converted = out->getString(status);
    return U_SUCCESS(status) && toUnicode(text, &converted);
}

template <typename Value>
bool readNumber(const LisArgIterator *it, int (*reader)(const LisArgIterator *, Value *),
                icu::Formattable *out) {
    Value value{};
    if (reader(it, &value) != 0) return false;
    *out = icu::Formattable(value);
    return true;
}

// The current argument as ICU formats it; false when it cannot be read.
bool readArgument(const LisArgIterator *it, icu::Formattable *out) {
    int32_t kind = 0;
    if (orvoLisGetArgTypeId(it, &kind) != 0) return false;
    switch (kind) {
    case ORVOLIS_ARG_UTF8: return readText(it, orvoLisGetArg_utf8string, utf8ToUnicode, out);
    case ORVOLIS_ARG_WSTRING: return readText(it, orvoLisGetArg_wstring, wideToUnicode, out);
    case ORVOLIS_ARG_NATIVE: return readText(it, orvoLisGetArg_nativeString, nativeToUnicode, out);
    case ORVOLIS_ARG_INT64: return readNumber(it, orvoLisGetArg_int64, out);
    case ORVOLIS_ARG_DOUBLE: return readNumber(it, orvoLisGetArg_double, out);
    default: return false;
    }
}

size_t countArguments(const LIS *lis) {
    size_t count = 0;
    LisArgIterator it = 0;
    for (bool more = orvoLisGetArgsBegin(lis, &it) == 0; more; more = orvoLisGetNextArg(&it) == 0) ++count;
    return count;
}

// Every argument read in its place: the vector is sized once, and no
// argument is copied after it was read.
int readArguments(const LIS *lis, std::vector<icu::Formattable> *arguments) {
    arguments->reserve(countArguments(lis));
    LisArgIterator it = 0;
    for (bool more = orvoLisGetArgsBegin(lis, &it) == 0; more; more = orvoLisGetNextArg(&it) == 0) {
        arguments->emplace_back();
        if (!readArgument(&it, &arguments->back())) return ORVOSAMPLE_E_BAD_ARGUMENT;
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

// Which arguments the pattern formats as dates or times, at any depth: ICU's
// date formats take a date, not the LIS's integer milliseconds.
std::vector<bool> dateArguments(const icu::UnicodeString &pattern, UErrorCode &status) {
    std::vector<bool> dates;
    const icu::MessagePattern parts(pattern, nullptr, status);
    if (U_FAILURE(status)) return dates;
    for (int32_t i = 0; i + 2 < parts.countParts(); ++i) {
        const icu::MessagePattern::Part &start = parts.getPart(i);
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        const icu::MessagePattern::Part &type = parts.getPart(i + 2);
        if (start.getType() != UMSGPAT_PART_TYPE_ARG_START ||
            start.getArgType() != UMSGPAT_ARG_TYPE_SIMPLE ||
            number.getType() != UMSGPAT_PART_TYPE_ARG_NUMBER)
            continue;
        const icu::UnicodeString keyword = pattern.tempSubString(type.getIndex(), type.getLength());
        if (keyword.caseCompare(u"date", 0) != 0 && keyword.caseCompare(u"time", 0) != 0) continue;
        const auto index = static_cast<size_t>(number.getValue());
        if (dates.size() <= index) dates.resize(index + 1, false);
        dates[index] = true;
    }
    return dates;
}

// The prepared message of an id, made on its first use. The caller holds the
// catalog's lock.
int preparedMessage(Catalog &catalog, uint32_t textId, PreparedMessage **out) {
    const auto found = catalog.prepared.find(textId);
    if (found != catalog.prepared.end()) {
        *out = &found->second;
        return ORVOSAMPLE_OK;
    }
    icu::UnicodeString pattern;
    if (!findPattern(catalog, textId, &pattern)) return ORVOSAMPLE_E_NO_MESSAGE;
    UErrorCode status = U_ZERO_ERROR;
    PreparedMessage made;
    made.format = std::make_unique<icu::MessageFormat>(pattern, catalog.formatLocale, status);
    if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_PATTERN);
    made.dateArguments = dateArguments(pattern, status);
    if (U_FAILURE(status)) return icuFailure(status, ORVOSAMPLE_E_PATTERN);
    *out = &catalog.prepared.emplace(textId, std::move(made)).first->second;
    return ORVOSAMPLE_OK;
}

#if ORVOSAMPLE_THREAD_OWN_ICU
// This thread's clone of a prepared format, with the format's date
// arguments. ICU's MessageFormat fills parts of itself on first use even in
// its const formatting calls, so one object formats for one thread only:
// each thread keeps clones of the formats it has used, and takes the
// catalog's lock only when it first meets an id, so that threads formatting
// at once do not queue for it. A thread keeps a bounded number and then
// starts again, which also lets go of clones of closed catalogs.
struct ThreadFormat {
    uint64_t catalog;
    uint32_t textId;
    std::unique_ptr<icu::MessageFormat> format;
    std::vector<bool> dateArguments;
};
constexpr size_t kThreadFormatsKept = 64;

int threadFormat(Catalog &catalog, uint32_t textId, const ThreadFormat **out) {
    thread_local std::vector<ThreadFormat> formats;
    for (const ThreadFormat &kept : formats) {
        if (kept.catalog == catalog.serial && kept.textId == textId) {
            *out = &kept;
            return ORVOSAMPLE_OK;
        }
    }
    const std::lock_guard<std::mutex> guard(catalog.mutex);
    PreparedMessage *message = nullptr;
    const int status = preparedMessage(catalog, textId, &message);
    if (status != ORVOSAMPLE_OK) return status;
    std::unique_ptr<icu::MessageFormat> clone(message->format->clone());
    if (!clone) return ORVOSAMPLE_E_NO_MEMORY;
    if (formats.size() == kThreadFormatsKept) formats.clear();
    formats.push_back({catalog.serial, textId, std::move(clone), message->dateArguments});
    *out = &formats.back();
    return ORVOSAMPLE_OK;
}
#endif

int renderUnicode(Catalog &catalog, uint32_t textId, std::vector<icu::Formattable> &arguments,
                  icu::UnicodeString *rendered) {
#if ORVOSAMPLE_THREAD_OWN_ICU
    const ThreadFormat *message = nullptr;
    const int status = threadFormat(catalog, textId, &message);
#else
    const std::lock_guard<std::mutex> guard(catalog.mutex);
    PreparedMessage *message = nullptr;
    const int status = preparedMessage(catalog, textId, &message);
#endif
    if (status != ORVOSAMPLE_OK) return status;
    for (size_t i = 0; i < arguments.size() && i < message->dateArguments.size(); ++i) {
        if (message->dateArguments[i] && arguments[i].getType() == icu::Formattable::kInt64)
            arguments[i].setDate(static_cast<UDate>(arguments[i].getInt64()));
    }
    UErrorCode icuStatus = U_ZERO_ERROR;
    icu::FieldPosition ignored;
    message->format->format(arguments.data(), static_cast<int32_t>(arguments.size()), *rendered, ignored,
                            icuStatus);
    return U_FAILURE(icuStatus) ? icuFailure(icuStatus, ORVOSAMPLE_E_PATTERN) : ORVOSAMPLE_OK;
}

// The text in the native code page, in a new block of this library's
// allocator. A text that fits the stack buffer is extracted once and copied
// once into a block of its size; a longer one is measured first.
int toNative(const icu::UnicodeString &text, char **out) {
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

int formatMessage(orvoExtCatalog handle, const LIS *lis, char **text) {
    if (handle == nullptr || lis == nullptr || text == nullptr) return ORVOSAMPLE_E_ARGUMENT;
    Catalog &catalog = *static_cast<Catalog *>(handle);
    uint32_t textId = 0;
    if (orvoLisGetTextId(lis, &textId) != 0) return ORVOSAMPLE_E_ARGUMENT;
    std::vector<icu::Formattable> arguments;
    int status = readArguments(lis, &arguments);
    if (status != ORVOSAMPLE_OK) return status;
    icu::UnicodeString rendered;
    status = renderUnicode(catalog, textId, arguments, &rendered);
    if (status != ORVOSAMPLE_OK) return status;
    return toNative(rendered, text);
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
