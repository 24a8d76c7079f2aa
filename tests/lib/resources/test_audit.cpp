// Audit message texts: the audit table's patterns filled with the string
// arguments of a LIS, the order of the checks, and every status on the way.
#include <algorithm>
#include <cwchar>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/fmtable.h>
#include <unicode/msgfmt.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "orvoLogFormatMsg.h"
#include "orvoLis.h"
#include "resources/resources.h"
#include "test_support.h"

namespace {

using orvolog::GetAuditMessageText;
using orvolog::test::allocationSweep;
using orvolog::test::native;
using orvolog::test::ScopedEnv;
using orvolog::test::sentinel;

// LIS arguments of every kind the builder knows.
struct Utf8 { const char *text; };
struct Native { const char *text; };
struct Number { int64_t value; };
using Arg = std::variant<const wchar_t *, Utf8, Native, Number>;

using LisPtr = std::unique_ptr<LIS, decltype(&orvoLisDestroy)>;

LisPtr makeLis(uint32_t textId, const std::vector<Arg> &args) {
    LisPtr lis(orvoLisCreate(textId), &orvoLisDestroy);
    for (const Arg &arg : args) {
        int added = 0;
        if (auto wide = std::get_if<const wchar_t *>(&arg)) added = orvoLisAddWString(lis.get(), *wide);
        else if (auto utf8 = std::get_if<Utf8>(&arg)) added = orvoLisAddUtf8String(lis.get(), utf8->text);
        else if (auto native = std::get_if<Native>(&arg)) added = orvoLisAddNativeString(lis.get(), native->text);
        else added = orvoLisAddInt64(lis.get(), std::get<Number>(arg).value);
        EXPECT_EQ(added, 0);
    }
    return lis;
}

std::string fixture(const char *name) { return std::string(ORVOLOG_TEST_FIXTURE_DIR) + "/audit-" + name; }

// One call: the status, and the text when there is one. A failing call must
// leave its out place untouched.
struct Outcome {
    int status;
    std::string text;
};

Outcome audit(const char *locale, const LIS *lis) {
    char *out = sentinel<char>();
    const int status = GetAuditMessageText(locale, lis, &out);
    if (status != ORVOLOG_OK) {
        EXPECT_EQ(out, sentinel<char>()) << "status " << status;
        return {status, {}};
    }
    std::string text = out;
    orvoLogFree(out);
    return {status, text};
}

// Each test reads the logging bundle of one fixture folder: the process-wide
// bundle slot is emptied before and after, so the next request opens anew.
class AuditTest : public ::testing::Test {
protected:
    void useBundle(const char *name) {
        resPath_.emplace("ORVOLOG_RES_PATH", fixture(name));
        orvoLog_cleanup(0);
    }
    void TearDown() override { orvoLog_cleanup(0); }

private:
    std::optional<ScopedEnv> resPath_;
};

struct FormatCase {
    const char *name;
    uint32_t textId;
    std::vector<Arg> args;
    int status;
    const char *text;  // for status 0
};

// Patterns of the fixture "twelve" (tests/fixtures/audit/twelve/root.txt).
const FormatCase kFormatCases[] = {
    {"ArgumentlessLiteral", 3, {}, ORVOLOG_OK, "It''s {literal}, '{0}' stays"},
    {"ArgumentlessReadsNoArgument", 3, {Utf8{"\xff"}, Number{1}}, ORVOLOG_OK, "It''s {literal}, '{0}' stays"},
    {"QuotingApplied", 6, {Utf8{"alice"}, Utf8{"x"}}, ORVOLOG_OK, "User 'alice' changed {x}"},
    {"ThreeKinds", 7, {L"a\U0001F600b", Utf8{"abc"}, Native{ORVOLOG_TEST_NATIVE("na\xc3\xafve", "na\xefve")}}, ORVOLOG_OK,
     "a\xf0\x9f\x98\x80" "b|abc|na\xc3\xafve"},
    {"WideOutsideBmpOnly", 7, {L"\U0001F600\U0001F601\U00010348", L"", L"z"}, ORVOLOG_OK,
     "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x90\x8d\x88||z"},
    {"FirstThreeOfFour", 7, {Utf8{"a"}, Utf8{"b"}, Utf8{"c"}, Utf8{"d"}}, ORVOLOG_OK, "a|b|c"},
    {"NumbersPassedOver", 8, {Number{5}, Utf8{"bob"}, Utf8{"host"}}, ORVOLOG_OK, "bob logged in from host"},
    {"TwoNumbersNoString", 8, {Number{5}, Number{6}}, ORVOLOG_E_FAILED, nullptr},
    {"TooFewStrings", 9, {Utf8{"a"}, Number{6}, Utf8{"c"}}, ORVOLOG_E_FAILED, nullptr},
    {"TwoArgsNone", 6, {}, ORVOLOG_E_ARGS_2, nullptr},
    {"TwoArgsOne", 8, {Utf8{"a"}}, ORVOLOG_E_ARGS_2, nullptr},
    {"ThreeArgsNone", 7, {}, ORVOLOG_E_ARGS_3, nullptr},
    {"ThreeArgsTwo", 9, {Utf8{"a"}, Utf8{"b"}}, ORVOLOG_E_ARGS_3, nullptr},
    // A text that is not available keeps a null slot: it fails the message
    // where the pattern uses it, and only there.
    {"InvalidUtf8Used", 7, {Utf8{"a"}, Utf8{"b\xff"}, Utf8{"c"}}, ORVOLOG_E_FORMAT, nullptr},
    {"InvalidUtf8Unused", 9, {Utf8{"a"}, Utf8{"b\xff"}, Utf8{"c"}}, ORVOLOG_OK, "c before a"},
#if WCHAR_MAX > 0xFFFF
    // (Only a 32-bit wchar_t is checked: on Windows wchar_t is UTF-16, which
    // ICU takes over unchecked.)
    {"LoneSurrogateWide", 7, {L"\xD800", Utf8{"b"}, Utf8{"c"}}, ORVOLOG_E_FORMAT, nullptr},
#endif
    {"NullNativeUsed", 8, {Native{nullptr}, Utf8{"b"}}, ORVOLOG_E_FORMAT, nullptr},
#if !defined(_WIN32)
    // (Windows' native windows-1252 has a character for every byte.)
    {"InvalidNativeUsed", 8, {Utf8{"a"}, Native{"\xff"}}, ORVOLOG_E_FORMAT, nullptr},
#endif
    // Message 10 names argument 3, which no audit message supplies: ICU's
    // own rendering of an argument it was not given stays in the text.
    {"ArgumentBeyondCount", 10, {Utf8{"a"}, Utf8{"b"}, Utf8{"c"}}, ORVOLOG_OK, "a b c {3}"},
    {"EmptyFormattedText", 11, {Utf8{""}, Utf8{""}, Utf8{""}}, ORVOLOG_E_FORMAT, nullptr},
    {"TextIdZero", 0, {}, ORVOLOG_E_FAILED, nullptr},
    {"BeyondTwelveEntryTable", 13, {}, ORVOLOG_E_FAILED, nullptr},
};

// Cases show by name in test listings.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class AuditFormatTest : public AuditTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AuditFormatTest, GivesStatusAndText) {
    const FormatCase &c = GetParam();
    useBundle("twelve");
    const LisPtr lis = makeLis(c.textId, c.args);
    const Outcome outcome = audit("en", lis.get());
    EXPECT_EQ(outcome.status, c.status);
    if (c.status == ORVOLOG_OK) {
        EXPECT_EQ(outcome.text, native(c.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Twelve, AuditFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The table and the pattern are looked up before the number is examined.
struct TableCase {
    const char *name;
    const char *fixture;
    uint32_t textId;
    int status;
};

const TableCase kTableCases[] = {
    {"LongTableThirteen", "long", 13, ORVOLOG_E_ARGS},
    {"LongTableTwelve", "long", 12, ORVOLOG_OK},
    {"LongTableZero", "long", 0, ORVOLOG_E_FAILED},
    {"NoAuditTable", "no-auditmsgs", 1, ORVOLOG_E_FAILED},
    {"NoLoggingTable", "no-orvolog", 1, ORVOLOG_E_FAILED},
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class AuditTableTest : public AuditTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(AuditTableTest, ChecksTableBeforeNumber) {
    const TableCase &c = GetParam();
    useBundle(c.fixture);
    const LisPtr lis = makeLis(c.textId, {});
    EXPECT_EQ(audit("en", lis.get()).status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Tables, AuditTableTest, ::testing::ValuesIn(kTableCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuditTest, NullArgumentsGiveInvalidArg) {
    useBundle("twelve");
    const LisPtr lis = makeLis(1, {});
    EXPECT_EQ(audit("en", nullptr).status, ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(GetAuditMessageText("en", lis.get(), nullptr), ORVOLOG_E_INVALID_ARG);
}

// The first request fixes the bundle's language; later calls with other
// locales (or none) still format, from that language's table.
TEST_F(AuditTest, FirstLocaleFixesLanguage) {
    useBundle("twelve");
    const LisPtr plain = makeLis(1, {});
    const LisPtr args = makeLis(8, {Utf8{"bob"}, Utf8{"host"}});
    EXPECT_EQ(audit("de", plain.get()).text, native("Pr\xc3\xbc" "fprotokoll gestartet"));
    EXPECT_EQ(audit("fr", args.get()).text, "bob meldete sich von host an");
    EXPECT_EQ(audit(nullptr, args.get()).text, "bob meldete sich von host an");
}

// The patterns and prepared formats are kept per number and locale and
// shared: threads formatting in several locales at once all get the text a
// single call gets, and after cleanup (the bundle closed, the formats gone)
// the next calls make them anew.
TEST_F(AuditTest, PreparedFormatsSharedByThreadsAndRenewedAfterCleanup) {
    const LisPtr two = makeLis(8, {Utf8{"bob"}, Utf8{"host"}});
    const LisPtr three = makeLis(7, {Utf8{"a"}, Utf8{"b"}, Utf8{"c"}});
    const char *const locales[] = {"en", "de", "fr", nullptr};
    for (int round = 0; round < 2; ++round) {
        useBundle("twelve");
        UResourceBundle *bundle = nullptr;  // in English, whichever thread comes first
        ASSERT_EQ(orvoLogResOpenKivoResourceBundle("en", nullptr, &bundle), ORVOLOG_OK);
        std::vector<std::thread> threads;
        std::vector<int> wrong(8, 0);
        for (size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    const char *locale = locales[(t + static_cast<size_t>(i)) % 4];
                    if (audit(locale, two.get()).text != "bob logged in from host") ++wrong[t];
                    if (audit(locale, three.get()).text != "a|b|c") ++wrong[t];
                }
            });
        for (std::thread &thread : threads) thread.join();
        for (int count : wrong) EXPECT_EQ(count, 0) << "round " << round;
    }
}

// Every allocation of a call fails once in turn. Failures while the string
// arguments are collected (the core's UTF-8 form of a native text, the block
// of an argument too long for the stack) give 1, and come first; the block
// of a long assembled text and the result block, the last allocations, give
// 4. Out stays untouched and nothing stays allocated.
struct SweepCase {
    const char *name;
    uint32_t textId;
    std::vector<Arg> args;
    std::string text;
    int argumentFailures;  // at least this many allocations give 1
    int textFailures;      // then exactly this many give 4
};

// Arguments longer than an argument's stack room (128 units), and together
// longer than the assembled text's (512 units).
const std::string kLongA(340, 'a'), kLongB(180, 'b');

const SweepCase kSweepCases[] = {
    {"Argumentless", 1, {}, "Audit trail started", 0, 1},
    {"ThreeKinds", 7, {Native{"n"}, L"w\U0001F600", Utf8{"u"}}, "n|w\xf0\x9f\x98\x80|u", 1, 1},
    {"LongArguments", 7, {Utf8{kLongA.c_str()}, Native{kLongB.c_str()}, L"w\U0001F600"},
     kLongA + "|" + kLongB + "|w\xf0\x9f\x98\x80", 4, 2},
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class AuditSweepTest : public AuditTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AuditSweepTest, EveryAllocationFailure) {
    const SweepCase &c = GetParam();
    useBundle("twelve");
    const LisPtr lis = makeLis(c.textId, c.args);
    // Opens the bundle and the converter and compiles the pattern outside the sweep.
    ASSERT_EQ(audit("en", lis.get()).text, native(c.text));

    char *out = nullptr;
    std::vector<int> failures;  // status of each run with an injected failure
    allocationSweep(
        [&] {
            out = sentinel<char>();
            return GetAuditMessageText("en", lis.get(), &out);
        },
        [&](int status, bool injected) {
            if (!injected) {
                ASSERT_EQ(status, ORVOLOG_OK);
                EXPECT_EQ(std::string(out), native(c.text));
                return;
            }
            failures.push_back(status);
            EXPECT_EQ(out, sentinel<char>());
        },
        [&] {
            if (out != sentinel<char>()) orvoLogFree(out);
        });
    const auto firstTextFailure = std::find(failures.begin(), failures.end(), ORVOLOG_E_NO_MEMORY);
    EXPECT_GE(firstTextFailure - failures.begin(), c.argumentFailures);
    EXPECT_TRUE(std::all_of(failures.begin(), firstTextFailure,
                            [](int status) { return status == ORVOLOG_E_FAILED; }));
    EXPECT_EQ(std::vector<int>(firstTextFailure, failures.end()),
              std::vector<int>(static_cast<size_t>(c.textFailures), ORVOLOG_E_NO_MEMORY));
}

INSTANTIATE_TEST_SUITE_P(Sweep, AuditSweepTest, ::testing::ValuesIn(kSweepCases),
                         [](const auto &info) { return std::string(info.param.name); });

// From cold (nothing compiled or prepared, the bundle open): a compilation
// that finds no memory leaves the line to the formatter, which gives the
// same text; the result block's failure gives 4. What a run keeps is
// released after it, so each run starts cold.
TEST_F(AuditTest, CompilationWithoutMemoryLeavesTheLineToTheFormatter) {
    useBundle("twelve");
    const LisPtr lis = makeLis(7, {Utf8{"a"}, Utf8{"b"}, Utf8{"c"}});
    ASSERT_EQ(audit("en", lis.get()).text, "a|b|c");  // opens the bundle and the converter
    orvolog::ReleaseAuditFormats();
    char *out = nullptr;
    std::vector<int> failures;
    allocationSweep(
        [&] {
            out = sentinel<char>();
            return GetAuditMessageText("en", lis.get(), &out);
        },
        [&](int status, bool injected) {
            if (status == ORVOLOG_OK) {
                EXPECT_STREQ(out, "a|b|c");
            } else {
                EXPECT_EQ(out, sentinel<char>());
            }
            if (injected) failures.push_back(status);
        },
        [&] {
            if (out != sentinel<char>()) orvoLogFree(out);
            orvolog::ReleaseAuditFormats();
        });
    EXPECT_EQ(failures, (std::vector<int>{ORVOLOG_OK, ORVOLOG_E_NO_MEMORY})) << "the compilation, the result block";
}

// The compiled walk against the formatter: every pattern of the fixture
// "patterns" (tests/fixtures/audit/patterns) with every argument list gives,
// byte for byte, what ICU's MessageFormat with the arguments named "0" to "2"
// and the converter's native text give, and 40 where they fail.

// One argument: what the LIS holds, and its UTF-16 text (null: not available).
struct ArgText {
    Arg lis;
    const char16_t *utf16;
};

// Arguments at and around an argument's stack room (128 units), and one well
// beyond it with characters outside the Basic Multilingual Plane.
const std::string kRoom128(128, 'r'), kRoom127(127, 's');
const std::u16string kRoom128u(128, u'r'), kRoom127u(127, u's');
std::wstring repeated(const wchar_t *piece, int times) {
    std::wstring text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}
std::u16string repeated(const char16_t *piece, int times) {
    std::u16string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}
const std::wstring kWideLong = repeated(L"\u00E9\U0001F600x", 75);
const std::u16string kWideLongU = repeated(u"\u00E9\U0001F600x", 75);

const std::vector<std::vector<ArgText>> kArgLists = {
    {{Utf8{"alice"}, u"alice"}, {Utf8{"console"}, u"console"}, {Utf8{"10.0.0.5"}, u"10.0.0.5"}},
    {{L"\U0001F600 w\u00FC", u"\U0001F600 w\u00FC"}, {L"\U00010348", u"\U00010348"}, {L"", u""}},
    {{Native{ORVOLOG_TEST_NATIVE("na\xc3\xafve", "na\xefve")}, u"na\u00EFve"},
     {Native{"plain"}, u"plain"},
     {Utf8{"it's {0} '{1}'"}, u"it's {0} '{1}'"}},
    {{Utf8{"\xff"}, nullptr}, {Utf8{"b"}, u"b"}, {Utf8{"c"}, u"c"}},
    {{Utf8{"a"}, u"a"}, {Native{nullptr}, nullptr}, {Utf8{"c"}, u"c"}},
    {{Utf8{"a"}, u"a"}, {Utf8{"b"}, u"b"}, {Utf8{"x\xc3"}, nullptr}},
    {{Utf8{""}, u""}, {Utf8{""}, u""}, {Utf8{""}, u""}},
    {{Utf8{""}, u""}, {L"x", u"x"}, {Utf8{""}, u""}},
    {{Utf8{kRoom128.c_str()}, kRoom128u.c_str()},
     {Native{kRoom127.c_str()}, kRoom127u.c_str()},
     {kWideLong.c_str(), kWideLongU.c_str()}},
    {{Utf8{kRoom127.c_str()}, kRoom127u.c_str()}, {Utf8{"y"}, u"y"}, {L"z", u"z"}},
    // UTF-8 arguments, which go into a UTF-8 text as they are when they are
    // well formed: beyond the assembled text's stack room together, of one
    // to four bytes a character, and ill formed as ICU's strict conversion
    // sees it (an encoded surrogate, an overlong form, a byte past U+10FFFF).
    {{Utf8{kRoom128.c_str()}, kRoom128u.c_str()},
     {Utf8{kRoom128.c_str()}, kRoom128u.c_str()},
     {Utf8{"\xf0\x9f\x98\x80 w\xc3\xbc \xe2\x82\xac"}, u"\U0001F600 w\u00FC \u20AC"}},
    {{Utf8{"a"}, u"a"}, {Utf8{"\xed\xa0\x80"}, nullptr}, {Utf8{"c"}, u"c"}},
    {{Utf8{"\xc0\xaf"}, nullptr}, {Utf8{"b"}, u"b"}, {Utf8{"\xf4\x90\x80\x80"}, nullptr}},
};

constexpr int32_t kArgCounts[] = {0, 0, 0, 0, 0, 2, 3, 2, 3, 3, 3, 0};  // of numbers 1 to 12

const char *const kPatternLocales[] = {"qaa", "qab", "qac", "qad"};

// The pattern of number textId in the open logging bundle.
const UChar *auditPattern(const char *locale, uint32_t textId) {
    UResourceBundle *bundle = nullptr;
    EXPECT_EQ(orvoLogResOpenKivoResourceBundle(locale, nullptr, &bundle), ORVOLOG_OK);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer table(ures_getByKey(bundle, "orvolog", nullptr, &status));
    icu::LocalUResourceBundlePointer audits(ures_getByKey(table.getAlias(), "auditmsgs", nullptr, &status));
    int32_t length = 0;
    const UChar *pattern =
        ures_getStringByIndex(audits.getAlias(), static_cast<int32_t>(textId) - 1, &length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale << " " << textId;
    return pattern;
}

// The native text that ICU's default converter writes into a zeroed block of
// its maximum bytes per character for each unit and the NUL.
std::string converterNative(const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
    const size_t size = static_cast<size_t>(ucnv_getMaxCharSize(converter.getAlias())) *
                        (static_cast<size_t>(text.length()) + 1);
    std::vector<char> block(size, '\0');
    icu::UnicodeString terminated(text);
    u_austrncpy(block.data(), terminated.getTerminatedBuffer(), static_cast<int32_t>(size - 1));
    return block.data();
}

// The formatter's text: the pattern as it stands without arguments, else
// MessageFormat's with an argument that is not available as an empty array,
// which no placeholder accepts; nothing where formatting fails or gives an
// empty text (40).
std::optional<std::string> formatterText(const char *locale, const UChar *pattern, int32_t count,
                                         const std::vector<ArgText> &args) {
    if (count == 0) return converterNative(icu::UnicodeString(pattern));
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat format(icu::UnicodeString(pattern), icu::Locale(locale), status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString names[] = {u"0", u"1", u"2"};
    icu::Formattable values[3];
    for (int32_t i = 0; i < count; ++i) {
        if (args[i].utf16 != nullptr) values[i].setString(icu::UnicodeString(args[i].utf16));
        else values[i].adoptArray(nullptr, 0);
    }
    icu::UnicodeString formatted;
    format.format(names, values, count, formatted, status);
    if (U_FAILURE(status) || formatted.isEmpty()) return std::nullopt;
    return converterNative(formatted);
}

LisPtr makeLis(uint32_t textId, const std::vector<ArgText> &args) {
    std::vector<Arg> lisArgs;
    for (const ArgText &arg : args) lisArgs.push_back(arg.lis);
    return makeLis(textId, lisArgs);
}

std::string caseName(const char *locale, uint32_t textId, size_t list) {
    std::ostringstream name;
    name << locale << " message " << textId << " argument list " << list;
    return name.str();
}

// Every outcome of a locale's table: per number and argument list, the text,
// or nothing for 40.
using Outcomes = std::vector<std::optional<std::string>>;

Outcomes formatterOutcomes(const char *locale) {
    Outcomes outcomes;
    for (uint32_t textId = 1; textId <= 12; ++textId) {
        const UChar *pattern = auditPattern(locale, textId);
        for (const std::vector<ArgText> &args : kArgLists)
            outcomes.push_back(formatterText(locale, pattern, kArgCounts[textId - 1], args));
    }
    return outcomes;
}

// How many outcomes of one locale's table differ from expected.
int countDifferences(const char *locale, const Outcomes &expected, bool report) {
    int differences = 0;
    size_t index = 0;
    for (uint32_t textId = 1; textId <= 12; ++textId)
        for (size_t list = 0; list < kArgLists.size(); ++list) {
            const LisPtr lis = makeLis(textId, kArgLists[list]);
            const Outcome got = audit(locale, lis.get());
            const std::optional<std::string> &want = expected[index++];
            const bool same =
                want ? got.status == ORVOLOG_OK && got.text == *want : got.status == ORVOLOG_E_FORMAT;
            if (same) continue;
            ++differences;
            if (report)
                ADD_FAILURE() << caseName(locale, textId, list) << ": status " << got.status << " text \""
                              << got.text << "\", formatter " << (want ? "\"" + *want + "\"" : "40");
        }
    return differences;
}

TEST_F(AuditTest, EveryPatternAsTheFormatterRendersIt) {
    for (const char *locale : kPatternLocales) {
        useBundle("patterns");  // the first request fixes the language
        ASSERT_NE(icu::UnicodeString(auditPattern(locale, 12)), icu::UnicodeString(u"Root twelve"))
            << "no table of its own: " << locale;
        const Outcomes expected = formatterOutcomes(locale);
        countDifferences(locale, expected, true);
        // Once more, from the kept forms.
        countDifferences(locale, expected, true);
    }
}

// Threads that start at once after cleanup compile, prepare and share the
// patterns' forms while they format: each gets what one thread gets.
TEST_F(AuditTest, ThreadsRenderEveryPatternAsOneThreadDoes) {
    for (const char *locale : {"qaa", "qac"}) {
        useBundle("patterns");
        const Outcomes expected = formatterOutcomes(locale);
        orvoLog_cleanup(0);
        UResourceBundle *bundle = nullptr;  // in the locale, whichever thread comes first
        ASSERT_EQ(orvoLogResOpenKivoResourceBundle(locale, nullptr, &bundle), ORVOLOG_OK);
        std::vector<int> wrong(8, 0);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) wrong[t] += countDifferences(locale, expected, false);
            });
        for (std::thread &thread : threads) thread.join();
        for (int count : wrong) EXPECT_EQ(count, 0) << locale;
    }
}

}  // namespace
