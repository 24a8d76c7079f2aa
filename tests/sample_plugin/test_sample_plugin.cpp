// The sample localization library: its four entry points called directly on
// the fixture catalog (texts, argument kinds, locales and their fallback, time
// zones, every failure), every line of a table of patterns and arguments
// compared with ICU's MessageFormat rendering the same (from one thread and
// from several at once), then the formatting library rendering LIS texts
// through it, from one thread and from several at once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "message_builder.h"
#include "orvoSampleL10n.h"
#include "test_support.h"

namespace orvolog::test {
namespace {

const std::string kFixtureDir = ORVOSAMPLE_FIXTURE_DIR;
constexpr int64_t kOneDayMs = 86400000;

// The plug-in's entry points, resolved once per program through the core's
// loader as the formatting library resolves them.
struct EntryPoints {
    orvoExtOpenCatalogFn open = nullptr;
    orvoExtCloseCatalogFn close = nullptr;
    orvoExtFormatMessageFn format = nullptr;
    orvoExtFreeFormatMessageFn free = nullptr;
};

const EntryPoints &plugin() {
    static const EntryPoints entries = [] {
        EntryPoints resolved;
        void *library = nullptr;
        char *key = nullptr;
        if (SharedLibLoad(&library, ORVOSAMPLE_PLUGIN_PATH, &key) != 0) {
            ADD_FAILURE() << "cannot load " << ORVOSAMPLE_PLUGIN_PATH;
            return resolved;
        }
        orvoLogFree(key);
        const auto resolve = [library](const char *symbol, auto *slot) {
            void *address = nullptr;
            if (SharedLibResolveFunc(library, symbol, &address) != 0) ADD_FAILURE() << "no " << symbol;
            *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(address);
        };
        resolve("orvoExtOpenCatalog", &resolved.open);
        resolve("orvoExtCloseCatalog", &resolved.close);
        resolve("orvoExtFormatMessage", &resolved.format);
        resolve("orvoExtFreeFormatMessage", &resolved.free);
        return resolved;  // the library stays loaded for the program's life
    }();
    return entries;
}

// LIS arguments as a case lists them.
struct Utf8 { const char *text; };
struct Native { const char *text; };
using Arg = std::variant<Utf8, Native, const wchar_t *, int64_t, double>;

struct LisDeleter {
    void operator()(LIS *lis) const { orvoLisDestroy(lis); }
};
using LisPtr = std::unique_ptr<LIS, LisDeleter>;

LIS *makeLis(uint32_t textId, const std::vector<Arg> &args) {
    LIS *lis = orvoLisCreate(textId);
    for (const Arg &arg : args) {
        if (auto *utf8 = std::get_if<Utf8>(&arg)) orvoLisAddUtf8String(lis, utf8->text);
        if (auto *native = std::get_if<Native>(&arg)) orvoLisAddNativeString(lis, native->text);
        if (auto *wide = std::get_if<const wchar_t *>(&arg)) orvoLisAddWString(lis, *wide);
        if (auto *integer = std::get_if<int64_t>(&arg)) orvoLisAddInt64(lis, *integer);
        if (auto *real = std::get_if<double>(&arg)) orvoLisAddDouble(lis, *real);
    }
    return lis;
}

struct Rendered {
    int status;
    std::string text;  // "<untouched>" when the slot kept its sentinel
};

// A catalog of the fixture bundle (or of the resource given), closed at the
// end of the scope.
class Catalog {
public:
    explicit Catalog(const char *locale, const char *timeZone = "UTC",
                     const char *resourceName = "sample", const char *resourceDir = kFixtureDir.c_str()) {
        orvoExtCatalog made = sentinel<void>();
        status_ = plugin().open(&made, resourceName, resourceDir, locale, timeZone);
        if (status_ == ORVOSAMPLE_OK) {
            catalog_ = made;
        } else {
            EXPECT_EQ(made, sentinel<void>()) << "a failed opening must leave the slot untouched";
        }
    }
    ~Catalog() {
        if (catalog_ != nullptr) {
            EXPECT_EQ(plugin().close(catalog_), ORVOSAMPLE_OK);
        }
    }
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    int status() const { return status_; }
    orvoExtCatalog get() const { return catalog_; }

    Rendered render(uint32_t textId, const std::vector<Arg> &args = {}) const {
        const LisPtr lis(makeLis(textId, args));
        char *text = sentinel<char>();
        Rendered result{plugin().format(catalog_, lis.get(), &text), "<untouched>"};
        if (text != sentinel<char>()) {
            result.text = text;
            plugin().free(text);
        }
        return result;
    }

private:
    int status_;
    orvoExtCatalog catalog_ = nullptr;
};

TEST(SamplePluginTest, RendersPatternsInTheLocaleOfTheCatalog) {
    const std::string nbsp = "\u00A0", narrowNbsp = "\u202F";
    struct Case {
        const char *locale;  // null: ICU's default (en_US_POSIX under the tests' C.UTF-8)
        uint32_t textId;
        std::vector<Arg> args;
        std::string expected;
    } cases[] = {
        {"root", 100, {Utf8{"World"}}, "Hello World"},
        {"de", 100, {Utf8{"Welt"}}, "Hallo Welt"},
        {"fr", 100, {Utf8{"monde"}}, "Bonjour monde"},
        {"de_AT", 100, {Utf8{"Welt"}}, "Hallo Welt"},     // texts of de
        {"xx_YY", 100, {Utf8{"World"}}, "Hello World"},   // no such locale: root
        // The BCP-47 spelling: ICU opens de_DE, and the per-id fallback
        // starts there, so the texts are de's.
        {"de-DE", 100, {Utf8{"Welt"}}, "Hallo Welt"},
        {"de-DE", 101, {int64_t{1234567}}, "1.234.567 Stück"},
        {nullptr, 100, {Utf8{"World"}}, "Hello World"},
        // Numbers and plural rules follow the requested locale, even where the
        // text comes from a parent.
        {"root", 101, {int64_t{1234567}}, "1,234,567 items"},
        {"de", 101, {int64_t{1234567}}, "1.234.567 Stück"},
        {"de_AT", 101, {int64_t{1234567}}, "1" + nbsp + "234" + nbsp + "567 Stück"},
        {"fr", 101, {int64_t{1234567}}, "1" + narrowNbsp + "234" + narrowNbsp + "567 articles"},
        {"de", 101, {1234.5}, "1.234,5 Stück"},
        {"en", 102, {int64_t{0}}, "0 files"},  // texts of root, English rules
        {"en", 102, {int64_t{1}}, "1 file"},
        {"de", 102, {int64_t{1}}, "1 Datei"},
        {"de", 102, {int64_t{2}}, "2 Dateien"},
        {"fr", 102, {int64_t{0}}, "0 fichier"},
        {"fr", 102, {2.0}, "2 fichiers"},
        // A date from integer milliseconds; the id lives in root only.
        {"en", 103, {int64_t{kOneDayMs}}, "Jan 2, 1970"},
        {"de", 103, {int64_t{kOneDayMs}}, "02.01.1970"},
        {"fr", 103, {int64_t{kOneDayMs}}, "2 janv. 1970"},
        // Every argument kind, a non-BMP wide character among them; more
        // arguments than the pattern uses are ignored.
        {"root", 104,
         {Utf8{"\xC3\xA4"}, Native{ORVOLOG_TEST_NATIVE("\xC3\xB6", "\xF6")}, L"\U0001D11E", int64_t{-42}, 2.5,
          Utf8{"x"}},
         "\xC3\xA4|\xC3\xB6|\xF0\x9D\x84\x9E|-42|2.5"},
        {"de", 104, {Utf8{""}, Native{""}, L"", int64_t{0}, 2.5}, "|||0|2,5"},
        // Wide texts mixing characters of two, three and four UTF-8 bytes
        // (two UTF-16 units beyond the BMP), at either end and among other
        // kinds, come out as they went in.
        {"de", 100, {L"Zo\u00EB \U0001F600"}, "Hallo Zo\u00EB \U0001F600"},
        {"root", 104,
         {L"\U0001F600Zo\u00EB", L"Zo\u00EB \U0001F600", Utf8{"Zo\u00EB \U0001F600"}, L"\u20AC\U0001F600\U0001F600",
          2.5},
         "\U0001F600Zo\u00EB|Zo\u00EB \U0001F600|Zo\u00EB \U0001F600|\u20AC\U0001F600\U0001F600|2.5"},
        // A native text goes through ICU's default converter (UTF-8 under the
        // tests' C.UTF-8), which stands in the replacement character for a
        // byte that is no character; as a UTF-8 text the same byte is refused
        // (below). In windows-1252, Windows' native text, the byte is ö.
        {"root", 100, {Native{"\xF6"}}, ORVOLOG_TEST_NATIVE("Hello \xEF\xBF\xBD", "Hello \xC3\xB6")},
    };
    for (const Case &c : cases) {
        const Catalog catalog(c.locale);
        ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK) << (c.locale ? c.locale : "(null)");
        const Rendered r = catalog.render(c.textId, c.args);
        EXPECT_EQ(r.status, ORVOSAMPLE_OK) << c.textId << " " << (c.locale ? c.locale : "(null)");
        EXPECT_EQ(r.text, native(c.expected)) << c.textId << " " << (c.locale ? c.locale : "(null)");
    }
}

TEST(SamplePluginTest, DatesAndTimesInTheZoneOfTheCatalog) {
    struct Case {
        const char *zone;  // null: ICU's default (UTC under the tests' TZ)
        uint32_t textId;
        std::vector<Arg> args;
        const char *expected;
    } cases[] = {
        {nullptr, 105, {int64_t{0}}, "00:00"},
        {"Asia/Kolkata", 105, {int64_t{0}}, "05:30"},
        {"America/New_York", 105, {int64_t{0}}, "19:00"},
        {"GMT-8", 105, {int64_t{0}}, "16:00"},
        {"UTC+05:30", 105, {int64_t{0}}, "05:30"},  // the core's spellings
        {"Z", 105, {int64_t{0}}, "00:00"},
        {"UTC", 105, {int64_t{-60000}}, "23:59"},   // before the epoch
        {"Asia/Kolkata", 105, {int64_t{90 * 60000}}, "07:00"},
        // A time nested in a plural sub-message gets the zone too.
        {"Asia/Kolkata", 106, {int64_t{0}, int64_t{2}}, "2 runs at 05:30"},
        {"America/New_York", 106, {int64_t{0}, int64_t{1}}, "1 run at 19:00"},
    };
    for (const Case &c : cases) {
        const Catalog catalog("de", c.zone);
        ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK) << (c.zone ? c.zone : "(null)");
        const Rendered r = catalog.render(c.textId, c.args);
        EXPECT_EQ(r.status, ORVOSAMPLE_OK) << (c.zone ? c.zone : "(null)");
        EXPECT_EQ(r.text, c.expected) << (c.zone ? c.zone : "(null)");
    }
}

// A zone of the database TZDIR names, which no other database holds, with
// its own offsets in and out of its daylight saving time.
TEST(SamplePluginTest, ZoneOfADatabaseInTzdirIsKnownAndUsed) {
    const ScopedEnv tzdir("TZDIR", std::string(ORVOLOG_TEST_ZONE_DATABASE));
    const Catalog catalog("en", "Test/Made_Up");
    ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK);
    const struct {
        int64_t instant;
        const char *expected;
    } cases[] = {
        {1749988800000, "06/15/25 14:23:00 +02:23"},  // 2025-06-15 12:00 UTC
        {1765800000000, "12/15/25 13:23:00 +01:23"},  // 2025-12-15 12:00 UTC
    };
    for (const auto &c : cases) {
        for (const uint32_t id : {109u, 110u}) {
            const Rendered r = catalog.render(id, {int64_t{c.instant}, Utf8{"x"}});
            EXPECT_EQ(r.status, ORVOSAMPLE_OK) << id;
            EXPECT_EQ(r.text, c.expected) << id;
        }
    }
}

TEST(SamplePluginTest, OpeningFailuresOpenNothing) {
    const std::string missingDir = kFixtureDir + "/no-such-folder";
    struct Case {
        const char *resourceName;
        const char *resourceDir;
        const char *timeZone;
        int status;
    } cases[] = {
        {"nosuch", kFixtureDir.c_str(), "UTC", ORVOSAMPLE_E_NO_CATALOG},
        {"sample", missingDir.c_str(), "UTC", ORVOSAMPLE_E_NO_CATALOG},
        {"notable", kFixtureDir.c_str(), "UTC", ORVOSAMPLE_E_NO_CATALOG},
        {nullptr, kFixtureDir.c_str(), "UTC", ORVOSAMPLE_E_NO_CATALOG},
        {"", kFixtureDir.c_str(), "UTC", ORVOSAMPLE_E_NO_CATALOG},
        {"sample", kFixtureDir.c_str(), "Mars/Olympus_Mons", ORVOSAMPLE_E_TIME_ZONE},
        {"sample", kFixtureDir.c_str(), "", ORVOSAMPLE_E_TIME_ZONE},
        {"sample", kFixtureDir.c_str(), "UTC+99", ORVOSAMPLE_E_TIME_ZONE},
    };
    for (const Case &c : cases) {
        const Catalog catalog("de", c.timeZone, c.resourceName, c.resourceDir);
        EXPECT_EQ(catalog.status(), c.status)
            << (c.resourceName ? c.resourceName : "(null)") << " " << c.timeZone;
    }
    const std::string unreadableLocale(600, 'x');
    EXPECT_EQ(Catalog(unreadableLocale.c_str()).status(), ORVOSAMPLE_E_NO_CATALOG);
}

TEST(SamplePluginTest, ResourceNameAloneIsHandedToIcu) {
    // Without a folder the name is ICU's package path; a folder may end in a
    // separator.
    const std::string path = kFixtureDir + "/sample";
    const std::string slashed = kFixtureDir + "/";
    for (const auto &[name, dir] : {std::pair{path.c_str(), static_cast<const char *>(nullptr)},
                                    std::pair{path.c_str(), ""}, std::pair{"sample", slashed.c_str()}}) {
        const Catalog catalog("fr", "UTC", name, dir);
        ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK) << name;
        EXPECT_EQ(catalog.render(100, {Utf8{"x"}}).text, "Bonjour x") << name;
    }
}

TEST(SamplePluginTest, FormattingFailuresLeaveTheTextSlotUntouched) {
    struct Case {
        uint32_t textId;
        std::vector<Arg> args;
        int status;
    } cases[] = {
        {999, {}, ORVOSAMPLE_E_NO_MESSAGE},
        {0, {}, ORVOSAMPLE_E_NO_MESSAGE},
        {100, {Utf8{"\xC3\x28"}}, ORVOSAMPLE_E_BAD_ARGUMENT},       // invalid UTF-8
        {100, {Utf8{"\xF6"}}, ORVOSAMPLE_E_BAD_ARGUMENT},           // read strictly, unlike native
        {100, {Utf8{"ok"}, Utf8{"\xF0\x9D\x84"}}, ORVOSAMPLE_E_BAD_ARGUMENT},  // cut short
#if WCHAR_MAX > 0xFFFF
        // Only a 32-bit wchar_t is checked: on Windows wchar_t is UTF-16,
        // which ICU takes over unchecked, and cannot hold a value beyond
        // Unicode.
        {100, {L"\xD800"}, ORVOSAMPLE_E_BAD_ARGUMENT},              // a lone surrogate
        {100, {static_cast<const wchar_t *>(L"\x110000")}, ORVOSAMPLE_E_BAD_ARGUMENT},
#endif
        {100, {Utf8{nullptr}}, ORVOSAMPLE_E_BAD_ARGUMENT},          // a null text
        {100, {Native{nullptr}}, ORVOSAMPLE_E_BAD_ARGUMENT},
        {107, {int64_t{1}}, ORVOSAMPLE_E_PATTERN},                  // does not parse
        {108, {Utf8{"many"}}, ORVOSAMPLE_E_PATTERN},                // a text as a number
    };
    const Catalog catalog("de");
    ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK);
    for (const Case &c : cases) {
        const Rendered r = catalog.render(c.textId, c.args);
        EXPECT_EQ(r.status, c.status) << c.textId;
        EXPECT_EQ(r.text, "<untouched>") << c.textId;
    }
    // A failure is not remembered against the id's later use.
    EXPECT_EQ(catalog.render(100, {Utf8{"wieder"}}).text, "Hallo wieder");
}

TEST(SamplePluginTest, NullSlotsAndHandles) {
    EXPECT_EQ(plugin().open(nullptr, "sample", kFixtureDir.c_str(), "de", "UTC"), ORVOSAMPLE_E_ARGUMENT);
    const Catalog catalog("de");
    ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK);
    const LisPtr lis(makeLis(100, {Utf8{"x"}}));
    char *text = sentinel<char>();
    EXPECT_EQ(plugin().format(nullptr, lis.get(), &text), ORVOSAMPLE_E_ARGUMENT);
    EXPECT_EQ(plugin().format(catalog.get(), nullptr, &text), ORVOSAMPLE_E_ARGUMENT);
    EXPECT_EQ(text, sentinel<char>());
    EXPECT_EQ(plugin().format(catalog.get(), lis.get(), nullptr), ORVOSAMPLE_E_ARGUMENT);
    EXPECT_EQ(plugin().close(nullptr), ORVOSAMPLE_E_ARGUMENT);
    EXPECT_EQ(plugin().free(nullptr), ORVOSAMPLE_OK);
}

// ---- Against ICU's MessageFormat ---------------------------------------------

// A line as ICU's MessageFormat renders it, the plain way: the arguments read
// strictly (UTF-8, wide) or through ICU's default converter (native), an
// integer in a date or time sub-format made a date, the pattern formatted with
// the locale, the text extracted through the default converter. The statuses
// are those the plug-in documents for each failure.
template <typename Char, typename Convert>
bool strictUnicode(const Char *text, Convert convert, icu::UnicodeString *out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    convert(nullptr, 0, &length, text, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    status = U_ZERO_ERROR;
    convert(out->getBuffer(length), length, nullptr, text, -1, &status);
    out->releaseBuffer(U_SUCCESS(status) ? length : 0);
    return U_SUCCESS(status);
}

bool plainFormattable(const Arg &arg, icu::Formattable *out) {
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    if (auto *utf8 = std::get_if<Utf8>(&arg)) {
        if (utf8->text == nullptr || !strictUnicode(utf8->text, u_strFromUTF8, &text)) return false;
    } else if (auto *nativeText = std::get_if<Native>(&arg)) {
        if (nativeText->text == nullptr) return false;
        text = icu::UnicodeString(nativeText->text, -1, nullptr, status);
    } else if (auto *wide = std::get_if<const wchar_t *>(&arg)) {
        if (!strictUnicode(*wide, u_strFromWCS, &text)) return false;
    } else if (auto *integer = std::get_if<int64_t>(&arg)) {
        *out = icu::Formattable(*integer);
        return true;
    } else {
        *out = icu::Formattable(std::get<double>(arg));
        return true;
    }
    *out = icu::Formattable(text);
    return U_SUCCESS(status);
}

Rendered plainRendering(const icu::UnicodeString &pattern, const char *locale, const std::vector<Arg> &args) {
    std::vector<icu::Formattable> values(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        if (!plainFormattable(args[i], &values[i])) return {ORVOSAMPLE_E_BAD_ARGUMENT, "<untouched>"};
    UErrorCode status = U_ZERO_ERROR;
    const icu::MessageFormat format(pattern, icu::Locale(locale), status);
    const icu::MessagePattern parts(pattern, nullptr, status);
    if (U_FAILURE(status)) return {ORVOSAMPLE_E_PATTERN, "<untouched>"};
    for (int32_t i = 0; i + 2 < parts.countParts(); ++i) {
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        const icu::UnicodeString type = parts.getSubstring(parts.getPart(i + 2));
        if (parts.getPart(i).getArgType() == UMSGPAT_ARG_TYPE_SIMPLE &&
            number.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER &&
            (type.caseCompare(u"date", 0) == 0 || type.caseCompare(u"time", 0) == 0) &&
            static_cast<size_t>(number.getValue()) < values.size() &&
            values[number.getValue()].getType() == icu::Formattable::kInt64)
            values[number.getValue()].setDate(static_cast<UDate>(values[number.getValue()].getInt64()));
    }
    icu::UnicodeString rendered;
    icu::FieldPosition ignored;
    format.format(values.data(), static_cast<int32_t>(values.size()), rendered, ignored, status);
    if (U_FAILURE(status)) return {ORVOSAMPLE_E_PATTERN, "<untouched>"};
    std::string text(static_cast<size_t>(rendered.extract(nullptr, 0, nullptr, status)), '\0');
    status = U_ZERO_ERROR;
    rendered.extract(text.data(), static_cast<int32_t>(text.size()), nullptr, status);
    return {U_SUCCESS(status) ? ORVOSAMPLE_OK : ORVOSAMPLE_E_PATTERN, text};
}

// The fixture's "patterns" catalog: each id with its pattern, as its root
// bundle holds them.
std::vector<std::pair<uint32_t, icu::UnicodeString>> fixturePatterns() {
    std::vector<std::pair<uint32_t, icu::UnicodeString>> patterns;
    UErrorCode status = U_ZERO_ERROR;
    const icu::LocalUResourceBundlePointer bundle(
        ures_openDirect((kFixtureDir + "/patterns").c_str(), "root", &status));
    const icu::LocalUResourceBundlePointer messages(ures_getByKey(bundle.getAlias(), "messages", nullptr, &status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    while (U_SUCCESS(status) && ures_hasNext(messages.getAlias())) {
        const char *key = nullptr;
        int32_t length = 0;
        const UChar *text = ures_getNextString(messages.getAlias(), &length, &key, &status);
        patterns.emplace_back(static_cast<uint32_t>(std::stoul(key)), icu::UnicodeString(text, length));
    }
    return patterns;
}

// Argument lists that every fixture pattern meets: strings, numbers and
// dates in the places the patterns give them, none at all, and arguments
// that cannot be read or converted.
const std::vector<std::vector<Arg>> &comparisonArguments() {
    static const std::vector<std::vector<Arg>> lists = {
        {},
        {Utf8{"SKU-7731"}, Native{"B-14"}, int64_t{12}},
        {Utf8{"Z\xC3\xBCrich"}, int64_t{1234567}, -1234.5678, Native{"B-14"}, L"wide \U0001D11E",
         int64_t{3 * kOneDayMs + 4567}},
        {int64_t{0}, int64_t{1}, int64_t{2}, 0.5, int64_t{-42}, int64_t{1797912900000}},
        {1.0, 2.5, -0.0, 1e21, 3.0, 86400000.0},
        // Dates on either side of a change of daylight saving time.
        {int64_t{1782000000000}, int64_t{1798000000000}, int64_t{-1}, 1.5e12, int64_t{2}, int64_t{1782000000000}},
        {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
         std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
        // Integers on either side of where a group starts, of the locales'
        // grouping and minimum grouping digits, of either sign.
        {int64_t{999}, int64_t{1000}, int64_t{9999}, int64_t{10000}, int64_t{99999}, int64_t{100000}},
        {int64_t{-999}, int64_t{-1000}, int64_t{-10000}, int64_t{1234567}, int64_t{-12345678901},
         int64_t{100000000000000000}},
        {int64_t{std::numeric_limits<int32_t>::min()}, int64_t{std::numeric_limits<int32_t>::max()},
         int64_t{2147483648}, int64_t{-1}, int64_t{10}, int64_t{9876543210}},
        // Dates one after the other in one second, its first and last
        // millisecond and a fraction of one, then the next second; and around
        // the epoch, where a second before it starts at -1000.
        std::vector<Arg>(6, int64_t{1797912900001}),
        std::vector<Arg>(6, int64_t{1797912900999}),
        std::vector<Arg>(6, 1797912900000.5),
        std::vector<Arg>(6, int64_t{1797912901000}),
        std::vector<Arg>(6, int64_t{-1001}),
        std::vector<Arg>(6, int64_t{-1000}),
        std::vector<Arg>(6, int64_t{-999}),
        std::vector<Arg>(6, int64_t{-1}),
        // Years of one and five digits, and before the common era.
        std::vector<Arg>(6, int64_t{-62135596800000}),
        std::vector<Arg>(6, int64_t{253402300800000}),
        std::vector<Arg>(6, int64_t{-70000000000000}),
        // Doubles as ICU rounds them, half to even from their shortest form:
        // ties at each place (2.675 is one there, though not in binary),
        // carries into a new digit, negatives that show as zero, the
        // smallest and the largest below where ICU may write otherwise.
        {2.675, 1.005, -2.5, 0.125, 999.995, -0.001},
        {0.05, 0.15, 0.25, -0.35, 1234567.891, 12345678901234.5},
        {9.4, 8.0, 1284.5, 99.995, -1e-7, 4.35},
        {-999999999999999.9, 0.0049999, 9.9999995, -1234.56789, 5e-324, 1e15 - 0.125},
        // Plural forms of the locales: one, few and many in their several
        // ranges, and the exact values and offsets of the patterns.
        {int64_t{21}, int64_t{22}, int64_t{25}, int64_t{11}, int64_t{111}, int64_t{101}},
        {int64_t{3}, int64_t{4}, int64_t{5}, int64_t{14}, int64_t{1000000}, int64_t{-1}},
        {int64_t{102}, int64_t{5}, int64_t{2}, int64_t{-21}, int64_t{4503599627370497}, int64_t{1}},
        {Utf8{"one"}, Utf8{""}, Native{"three"}, L"four", Utf8{"five"}, Utf8{"six"}},
        // The edges of what UTF-8 may hold: around the surrogates, the last
        // of the BMP, the first and last beyond it.
        {Utf8{"\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF"},
         Native{"\xF4\x8F\xBF\xBF|\xF0\x90\x80\x80"}, int64_t{3}},
        // UTF-8 that is no text: a bad continuation, overlong, a surrogate,
        // beyond Unicode, cut short, a lone continuation byte, a byte that
        // never occurs.
        {Utf8{"\xC3\x28"}},
        {Utf8{"ok"}, Utf8{"\xC0\xAF"}},
        {Utf8{"\xED\xA0\x80"}},
        {Utf8{"\xF4\x90\x80\x80"}},
        {Utf8{"\xF0\x9D\x84"}},
        {Utf8{"\x80"}},
        {Utf8{"\xFE"}},
        // A lone surrogate: refused where wchar_t is UTF-32, taken over (and
        // then converted by the code page) where it is UTF-16.
        {L"a\xD800" L"b", int64_t{1}},
        // Native bytes that are no character: cut short, overlong, a
        // surrogate, beyond Unicode, a lone continuation byte.
        {Native{"\xF0\x9D\x84|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xFF\x80|\xE2\x82"}, int64_t{2}},
    };
    return lists;
}

// The last names a zone, which its dates and times are shown in. Between
// them: digits of other scripts (ar_EG, fa, bn), Indian grouping
// (hi_IN, en_IN, bn), minimum grouping digits (es, pl), minus signs of more
// than one character (ar_EG, fa, ps), a narrow no-break space between groups
// (fr), plurals of several forms (ru, pl, ar).
constexpr const char *kComparisonLocales[] = {"en", "de", "de_AT", "fr", "ar_EG", "hi_IN", "en_IN", "es", "pl",
                                              "fa", "bn", "ps", "ru", "ar", "en_US@timezone=America/New_York"};

std::string describe(const char *locale, uint32_t id, const icu::UnicodeString &pattern, size_t list) {
    std::string text;
    pattern.toUTF8String(text);
    return std::string(locale) + " id " + std::to_string(id) + " \"" + text + "\" arguments #" +
           std::to_string(list);
}

TEST(SamplePluginTest, RendersEveryLineAsMessageFormatDoes) {
    const auto patterns = fixturePatterns();
    ASSERT_FALSE(patterns.empty());
    for (const char *locale : kComparisonLocales) {
        const Catalog catalog(locale, nullptr, "patterns");
        ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK) << locale;
        // Each locale on a new thread, whose lines start with nothing kept
        // from earlier ones; each line twice, the second using what the
        // first of its id made.
        std::thread([&] {
            for (int round = 0; round < 2; ++round) {
                for (const auto &[id, pattern] : patterns) {
                    for (size_t list = 0; list < comparisonArguments().size(); ++list) {
                        const std::vector<Arg> &args = comparisonArguments()[list];
                        const Rendered expected = plainRendering(pattern, locale, args);
                        const Rendered r = catalog.render(id, args);
                        EXPECT_EQ(r.status, expected.status) << describe(locale, id, pattern, list);
                        EXPECT_EQ(r.text, expected.text) << describe(locale, id, pattern, list);
                    }
                }
            }
        }).join();
    }
}

TEST(SamplePluginTest, TextsItConvertsItselfSurviveTheGrowthOfItsArgumentSlots) {
    // A thread's first line: the slots grow while the line's arguments are
    // read, after the wide texts and the native bytes that are no character
    // were converted and kept.
    const std::vector<Arg> args = {L"wide first", Native{"\xFF"}, Utf8{"a"}, L"\U0001D11E", Native{"n\xC3\xA4"},
                                   Utf8{"z"}};
    const Catalog catalog("de", nullptr, "patterns");
    ASSERT_EQ(catalog.status(), ORVOSAMPLE_OK);
    for (const auto &[id, pattern] : fixturePatterns()) {
        if (id != 8) continue;  // "{0}{1}{2}{3}{4}{5}"
        const Rendered expected = plainRendering(pattern, "de", args);
        ASSERT_EQ(expected.status, ORVOSAMPLE_OK);
        std::thread([&] {
            const Rendered r = catalog.render(id, args);
            EXPECT_EQ(r.status, ORVOSAMPLE_OK);
            EXPECT_EQ(r.text, expected.text);
        }).join();
    }
}

TEST(SamplePluginTest, ThreadsRenderingAtOnceRenderAsMessageFormatDoes) {
    const auto patterns = fixturePatterns();
    std::vector<std::unique_ptr<Catalog>> catalogs;
    struct Line {
        const Catalog *catalog;
        uint32_t id;
        const std::vector<Arg> *args;
        Rendered expected;
    };
    std::vector<Line> lines;
    for (const char *locale : {"de", "fr", "ar_EG"}) {
        catalogs.push_back(std::make_unique<Catalog>(locale, nullptr, "patterns"));
        ASSERT_EQ(catalogs.back()->status(), ORVOSAMPLE_OK) << locale;
        for (const auto &[id, pattern] : patterns)
            for (const std::vector<Arg> &args : comparisonArguments())
                lines.push_back({catalogs.back().get(), id, &args, plainRendering(pattern, locale, args)});
    }
    constexpr size_t kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at a different line, so that they meet ids
            // for the first time at once and later ones in different orders.
            for (size_t i = 0; i < lines.size(); ++i) {
                const Line &line = lines[(i + t * lines.size() / kThreads) % lines.size()];
                const Rendered r = line.catalog->render(line.id, *line.args);
                if (r.status != line.expected.status || r.text != line.expected.text) ++wrong;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Through the formatting library -----------------------------------------

constexpr uint32_t kProduct = 21;
constexpr uint32_t kOriginator = 22;

// A handle whose pair renders through the sample plug-in and the fixture
// catalog.
class SamplePluginLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvoLogCfgClear();
        orvoLogCfgSetLocalizer(kProduct, kOriginator, ORVOSAMPLE_PLUGIN_PATH, "sample",
                               kFixtureDir.c_str(), nullptr, nullptr);
        handle_ = orvoLogCreateHandle();
    }
    void TearDown() override {
        EXPECT_EQ(RemoveAllLocalizers(&handle_->registry), ORVOLOG_OK);
        orvoLogDestroyHandle(handle_);
        orvoLogCfgClear();
        orvoLog_cleanup(0);
    }

    // The text (or the fields given) of a line of the pair's application
    // message with a LIS.
    FormatResult line(const char *locale, const char *timeZone, uint32_t textId, const std::vector<Arg> &args,
                      uint32_t fields = ORVOLOG_FMT_TEXT, int64_t timestamp = 0) const {
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgTimestamp(m.get(), timestamp);
        orvoLogSetMsgProductId(m.get(), kProduct);
        orvoLogSetMsgOriginatorId(m.get(), kOriginator);
        orvoLogSetMsgDefaultText(m.get(), "Disk full");
        orvoLogSetMsgLis(m.get(), makeLis(textId, args));
        char *text = nullptr;
        FormatResult result{orvoLogFormatMessage(handle_, locale, timeZone, fields, m.get(), &text),
                            text != nullptr, text != nullptr ? text : ""};
        orvoLogFree(text);
        return result;
    }

    LogHandle *handle_ = nullptr;
};

TEST_F(SamplePluginLineTest, RendersTheTextOrNamesThePluginsStatus) {
    struct Case {
        const char *locale;
        const char *timeZone;
        uint32_t textId;
        std::vector<Arg> args;
        int failure;           // 0: the text is rendered
        const char *expected;  // the text, or what follows the status text
    } cases[] = {
        {"de", "UTC", 100, {Utf8{"Welt"}}, 0, "Hallo Welt"},
        {"de", "UTC", 100, {L"Zo\u00EB \U0001F600"}, 0, "Hallo Zo\u00EB \U0001F600"},
        {"fr", "Asia/Kolkata", 106, {int64_t{0}, int64_t{2}}, 0, "2 runs at 05:30"},
        {"de", "UTC", 999, {}, ORVOSAMPLE_E_NO_MESSAGE, " Locale=de; TextId=999; DefaultMsg=Disk full]"},
        {"de", "UTC", 100, {Utf8{"\xFF"}}, ORVOSAMPLE_E_BAD_ARGUMENT,
         " Locale=de; TextId=100; DefaultMsg=Disk full]"},
        // The catalog cannot open: the registry reports that as its own status.
        {"fr_CA", "Mars/Olympus_Mons", 100, {Utf8{"x"}}, ORVOLOG_E_CATALOG,
         " Locale=fr_CA; TextId=100; DefaultMsg=Disk full]"},
    };
    for (const Case &c : cases) {
        const FormatResult r = line(c.locale, c.timeZone, c.textId, c.args);
        EXPECT_EQ(r.status, ORVOLOG_OK) << c.textId;
        if (c.failure == 0) {
            EXPECT_EQ(r.line, native(c.expected)) << c.textId;
            continue;
        }
        // The failure text leads with the status's unique message id.
        const std::string statusId = "[Q-1-" + std::to_string(c.failure) + " ";
        const std::string tail = c.expected;
        EXPECT_EQ(r.line.substr(0, statusId.size()), statusId) << r.line;
        ASSERT_GE(r.line.size(), tail.size()) << r.line;
        EXPECT_EQ(r.line.substr(r.line.size() - tail.size()), tail) << r.line;
    }
}

// A LIS text's dates and times are in the zone of its own call, whichever
// zone the handle served first: from one thread in either order, and from
// several threads at once, each formatting in a zone of its own.
TEST_F(SamplePluginLineTest, DatesFollowTheZoneOfEachCallWhicheverCameFirst) {
    constexpr int64_t kInstant = 1797912900000;  // 2026-12-22 04:15 UTC
    struct Zone {
        const char *name;
        const char *time, *date;
    };
    const Zone zones[] = {{"America/New_York", "23:15", "Dec 21, 2026"},
                          {"UTC", "04:15", "Dec 22, 2026"},
                          {"Asia/Kolkata", "09:45", "Dec 22, 2026"},
                          {nullptr, "04:15", "Dec 22, 2026"}};  // ICU's default: UTC under the tests' TZ
    const auto wrongLines = [&](const Zone &zone) {
        int wrong = 0;
        for (const auto &[id, expected] : {std::pair{105u, zone.time}, std::pair{103u, zone.date}}) {
            const FormatResult r = line("en", zone.name, id, {int64_t{kInstant}});
            if (r.status != ORVOLOG_OK || r.line != expected) ++wrong;
            EXPECT_EQ(r.line, expected) << (zone.name != nullptr ? zone.name : "(null)") << " id " << id;
        }
        return wrong;
    };
    for (const bool reversed : {false, true}) {
        for (size_t i = 0; i < std::size(zones); ++i)
            wrongLines(zones[reversed ? std::size(zones) - 1 - i : i]);
        EXPECT_EQ(RemoveAllLocalizers(&handle_->registry), ORVOLOG_OK);
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) wrong += wrongLines(zones[(t + round) % std::size(zones)]);
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A LIS text's dates follow the zone's rules in the time-zone database, as
// the line's own time does and as the C library does under TZ=, also where
// ICU's own zone data is older: zones whose rules changed since (Mexico
// ended daylight saving time, Egypt restored it, Paraguay, Greenland and
// Kazakhstan moved their standard time) and zones it lacks. A date at the
// top level, nested in a sub-message, and a plain argument in MessageFormat's
// default format.
TEST_F(SamplePluginLineTest, DatesFollowTheDatabaseAsTheLinesOwnTimeDoes) {
    constexpr int64_t kInstants[] = {
        1749988800000,  // 2025-06-15 12:00 UTC
        1765800000000,  // 2025-12-15 12:00 UTC
        1745532000000,  // 2025-04-24 22:00 UTC: Egypt's daylight saving time starts
        1745531999000,  // the second before
    };
    const char *const zones[] = {"America/Mexico_City", "Africa/Cairo", "America/Asuncion", "America/Nuuk",
                                 "Asia/Almaty", "America/Ciudad_Juarez", "America/Coyhaique"};
    for (const char *zone : zones) {
        for (const int64_t instant : kInstants) {
            const std::string where = std::string(zone) + " @" + std::to_string(instant);
            // "MM/DD/YY HH:MM:SS.mmm text": the line's date and time, then
            // the text with the same date and time and the offset.
            const uint32_t fields = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_TEXT;
            for (const uint32_t id : {109u, 110u}) {
                const FormatResult r = line("en", zone, id, {int64_t{instant}, Utf8{"x"}}, fields, instant);
                ASSERT_EQ(r.status, ORVOLOG_OK) << where;
                ASSERT_GT(r.line.size(), 22u) << where << ": " << r.line;
                EXPECT_EQ(r.line.substr(22, 17), r.line.substr(0, 17)) << where << " id " << id << ": " << r.line;
#if !defined(_WIN32)
                const ScopedTz tz(zone);
                const time_t t = static_cast<time_t>(instant / 1000);
                struct tm local{};
                ASSERT_NE(localtime_r(&t, &local), nullptr);
                char expected[64];
                const long offset = local.tm_gmtoff;
                const size_t length = std::strftime(expected, sizeof expected, "%m/%d/%y %H:%M:%S", &local);
                std::snprintf(expected + length, sizeof expected - length, " %c%02ld:%02ld", offset < 0 ? '-' : '+',
                              std::labs(offset) / 3600, std::labs(offset) / 60 % 60);
                EXPECT_EQ(r.line.substr(22), expected) << where << " id " << id;
#endif
            }
        }
    }
    // MessageFormat's own default format of a date, in the zone's time.
    const FormatResult plain = line("de", "America/Mexico_City", 111, {int64_t{1749988800000}});
    EXPECT_EQ(plain.line, "15.06.25, 06:00 | 06:00");
}

TEST_F(SamplePluginLineTest, SeveralThreadsFormatThroughOneHandle) {
    struct Case {
        const char *locale;
        uint32_t textId;
        std::vector<Arg> args;
        const char *expected;
    } cases[] = {
        {"de", 100, {Utf8{"Welt"}}, "Hallo Welt"},
        {"fr", 102, {int64_t{0}}, "0 fichier"},
        {"root", 104, {Utf8{"a"}, Native{"b"}, L"c", int64_t{1}, 0.5}, "a|b|c|1|0.5"},
        {"de_AT", 106, {int64_t{0}, int64_t{3}}, "3 runs at 00:00"},
        {"de", 103, {int64_t{kOneDayMs}}, "02.01.1970"},
    };
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const Case &c = cases[(t + round) % std::size(cases)];
                const FormatResult r = line(c.locale, "UTC", c.textId, c.args);
                if (r.status != ORVOLOG_OK || r.line != c.expected) ++wrong;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvolog::test
