// The sample localization library in a host whose C library locale is
// de_DE.ISO-8859-1 (LC_ALL for this program alone). Native text is what
// ICU's default converter reads and writes: UTF-8 on Linux whatever the
// locale says (this ICU is built so), the ANSI code page (windows-1252) on
// Windows, where the library converts native arguments in and every line
// out with a converter of each thread's own. Threads formatting native,
// wide and UTF-8 arguments at once through one handle give the lines of
// one thread.
#include <atomic>
#include <clocale>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "message_builder.h"
#include "orvoLis.h"
#include "test_support.h"

namespace orvolog::test {
namespace {

constexpr uint32_t kProduct = 21;
constexpr uint32_t kOriginator = 22;

// LIS arguments as a case lists them: a native text given in UTF-8 and
// handed to the library in the native code page, native bytes handed over
// as they are, a wide text, a UTF-8 text, an integer.
struct Native { const char *utf8; };
struct NativeBytes { const char *bytes; };
using Arg = std::variant<Native, NativeBytes, const wchar_t *, const char *, int64_t>;

struct Line {
    uint32_t textId;
    std::vector<Arg> args;
    const char *expected;  // in UTF-8; the library gives it in native text
};

MessagePtr lineMessage(const Line &line) {
    LIS *lis = orvoLisCreate(line.textId);
    for (const Arg &arg : line.args) {
        if (auto *text = std::get_if<Native>(&arg)) orvoLisAddNativeString(lis, inDefaultCodePage(text->utf8).c_str());
        if (auto *bytes = std::get_if<NativeBytes>(&arg)) orvoLisAddNativeString(lis, bytes->bytes);
        if (auto *wide = std::get_if<const wchar_t *>(&arg)) orvoLisAddWString(lis, *wide);
        if (auto *utf8 = std::get_if<const char *>(&arg)) orvoLisAddUtf8String(lis, *utf8);
        if (auto *integer = std::get_if<int64_t>(&arg)) orvoLisAddInt64(lis, *integer);
    }
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgProductId(m.get(), kProduct);
    orvoLogSetMsgOriginatorId(m.get(), kOriginator);
    orvoLogSetMsgLis(m.get(), lis);
    return m;
}

TEST(SamplePluginLatin1Test, ThreadsFormatNativeAndWideArgumentsAsOneThreadDoes) {
#if !defined(_WIN32)
    // Windows' C library takes its locale from the system, not from LC_ALL.
    if (std::setlocale(LC_ALL, "") == nullptr)
        GTEST_SKIP() << "de_DE.ISO-8859-1 is not installed (scripts/make-test-locales.sh makes it)";
#endif
    orvoLogCfgClear();
    orvoLogCfgSetLocalizer(kProduct, kOriginator, ORVOSAMPLE_PLUGIN_PATH, "sample", ORVOSAMPLE_FIXTURE_DIR,
                           nullptr, nullptr);
    LogHandle *handle = orvoLogCreateHandle();

    // Characters of the code page and beyond it (which become its
    // substitute where it lacks them), beyond the BMP among them, in every
    // string kind.
    const std::vector<Line> lines = {
        {100, {Native{"Z\xC3\xBCrich"}}, "Hallo Z\xC3\xBCrich"},
        {100, {L"Zo\u00EB \u00C5ngstr\u00F6m"}, "Hallo Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"},
        {104,
         {Native{"D\xC3\xBC" "bel"}, L"Zo\u00EB \U0001F600", "na\xC3\xAFve", L"\u20AC \u00DF", Native{"\xC3\xA9t\xC3\xA9"}},
         "D\xC3\xBC" "bel|Zo\xC3\xAB \xF0\x9F\x98\x80|na\xC3\xAFve|\xE2\x82\xAC \xC3\x9F|\xC3\xA9t\xC3\xA9"},
        {101, {int64_t{1234567}}, "1.234.567 St\xC3\xBC" "ck"},
        {104, {L"", Native{""}, "", L"\U0001D11E", Native{"\xC3\xBF"}}, "|||\xF0\x9D\x84\x9E|\xC3\xBF"},
        // Bytes of the C library's ISO-8859-1: where native text is UTF-8
        // they are no characters and each reads as U+FFFD; in windows-1252
        // they are the same letters.
        {100, {NativeBytes{"Z\xFCrich \xE9t\xE9"}},
         ORVOLOG_TEST_NATIVE("Hallo Z\xEF\xBF\xBDrich \xEF\xBF\xBDt\xEF\xBF\xBD", "Hallo Z\xC3\xBCrich \xC3\xA9t\xC3\xA9")},
    };
    std::vector<MessagePtr> messages;
    std::vector<std::string> expected;
    for (const Line &line : lines) {
        messages.push_back(lineMessage(line));
        expected.push_back(inDefaultCodePage(line.expected));
    }
    // One thread first: each line as the code page gives it.
    for (size_t i = 0; i < lines.size(); ++i) {
        const FormatResult r =
            formatLine(messages[i].get(), ORVOLOG_FMT_TEXT, "de", "UTC", &handle->registry);
        EXPECT_EQ(r.status, ORVOLOG_OK) << i;
        EXPECT_EQ(r.line, expected[i]) << i;
    }

    // Then threads at once on a fresh handle, each new thread making its own
    // converter on its first line, each starting at another line.
    EXPECT_EQ(RemoveAllLocalizers(&handle->registry), ORVOLOG_OK);
    constexpr size_t kThreads = 8;
    constexpr size_t kRounds = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < kRounds; ++round) {
                const size_t i = (t + round) % lines.size();
                const FormatResult r =
                    formatLine(messages[i].get(), ORVOLOG_FMT_TEXT, "de", "UTC", &handle->registry);
                if (r.status != ORVOLOG_OK || r.line != expected[i]) ++wrong;
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    EXPECT_EQ(RemoveAllLocalizers(&handle->registry), ORVOLOG_OK);
    orvoLogDestroyHandle(handle);
    orvoLogCfgClear();
    orvoLog_cleanup(0);
}

}  // namespace
}  // namespace orvolog::test
