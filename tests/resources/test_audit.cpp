// Audit message texts: the audit table's patterns filled with the string
// arguments of a LIS, the order of the checks, and every status on the way.
#include <cwchar>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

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
// arguments are collected (the UTF-8 form of a native text, each argument's
// UTF-16 buffer) give 1; the failure of the result block, the last
// allocation, gives 4. Out stays untouched and nothing stays allocated.
struct SweepCase {
    const char *name;
    uint32_t textId;
    std::vector<Arg> args;
    const char *text;
    int argumentFailures;  // at least this many allocations give 1
};

const SweepCase kSweepCases[] = {
    {"Argumentless", 1, {}, "Audit trail started", 0},
    {"ThreeKinds", 7, {Native{"n"}, L"w\U0001F600", Utf8{"u"}}, "n|w\xf0\x9f\x98\x80|u", 3},
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class AuditSweepTest : public AuditTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AuditSweepTest, EveryAllocationFailure) {
    const SweepCase &c = GetParam();
    useBundle("twelve");
    const LisPtr lis = makeLis(c.textId, c.args);
    ASSERT_EQ(audit("en", lis.get()).text, native(c.text));  // opens the bundle and the converter outside the sweep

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

    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), ORVOLOG_E_NO_MEMORY) << "the result block";
    failures.pop_back();
    EXPECT_GE(static_cast<int>(failures.size()), c.argumentFailures);
    for (int status : failures) EXPECT_EQ(status, ORVOLOG_E_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Sweep, AuditSweepTest, ::testing::ValuesIn(kSweepCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
