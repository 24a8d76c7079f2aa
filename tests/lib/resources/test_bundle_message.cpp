// Bundle message formatting, the default converter and the native text
// conversion, against the sparse fixture bundle (entries with gaps, braces
// and apostrophes) and without a bundle.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/localpointer.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "call_probes.h"
#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "resources/resources.h"
#include "test_support.h"

namespace {

using orvolog::test::native;
using orvolog::test::sentinel;

constexpr char kSparseBundle[] = ORVOLOG_TEST_FIXTURE_DIR "/res_sparse/kivo";

class BundleMessage : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        bundle_ = ures_open(kSparseBundle, "", &status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    }
    void TearDown() override { ures_close(bundle_); }
    UResourceBundle *bundle_ = nullptr;
};

struct MessageCase {
    const char *title;
    bool withBundle;
    const char *tableKey;
    const char *entryKey;
    int32_t index;
    uint32_t substitution;
    const UChar *argument;  // the one insertion value
    int status;
    const char *text;
};

const MessageCase kMessageCases[] = {
    // Status texts: the identifier of the whole index in front, bits 16 to 19 cleared for the lookup.
    {"status text", true, "orvolog", "errorcodes", 7, 0, nullptr, 0, "Q-1-7 Fixture status 7"},
    {"missing status text", true, "orvolog", "errorcodes", 9, 0, nullptr, 1,
     "Q-1-9 Message text not found for orvolog:errorcodes=9\n"},
    {"bits 16 to 19 name the identifier only", true, "orvolog", "errorcodes", (3 << 16) | 7, 0, nullptr, 0,
     "Q-1-3-7 Fixture status 7"},
    {"bit 20 stays in the index", true, "orvolog", "errorcodes", (1 << 20) | 7, 0, nullptr, 1,
     "Q-1-16-7 Message text not found for orvolog:errorcodes=1048583\n"},
    {"index 0 has no identifier", true, "orvolog", "errorcodes", 0, 0, nullptr, 0, "Fixture status 0"},
    {"the entry key is compared by case", true, "orvolog", "ErrorCodes", 7, 0, nullptr, 1,
     "Message text not found for orvolog:ErrorCodes=7\n"},
    {"status text formatted to nothing keeps its identifier", true, "orvolog", "errorcodes", 5, 1, u"", 0,
     "Q-1-5 "},
    // Not found
    {"negative index", true, "orvolog", "severities", -1, 0, nullptr, 1,
     "Message text not found for orvolog:severities=-1\n"},
    {"index past the entry", true, "orvolog", "severities", 3, 0, nullptr, 1,
     "Message text not found for orvolog:severities=3\n"},
    {"missing entry", true, "orvolog", "msgtypes", 2, 0, nullptr, 1,
     "Message text not found for orvolog:msgtypes=2\n"},
    {"missing table", true, "nosuch", "severities", 0, 0, nullptr, 1,
     "Message text not found for nosuch:severities=0\n"},
    {"an element that is no string", true, "samples", "texts", 4, 0, nullptr, 1,
     "Message text not found for samples:texts=4\n"},
    // Substitution
    {"substitution on formats in full", true, "samples", "texts", 0, 1, u"x", 0, "It's x"},
    {"substitution off keeps the text as stored", true, "samples", "texts", 0, 0, u"x", 0, "It''s {0}"},
    {"only the flag's low byte counts", true, "samples", "texts", 0, 0x100, u"x", 0, "It''s {0}"},
    {"no placeholder: never formatted", true, "samples", "texts", 1, 1, u"x", 0, "No placeholder, it''s kept"},
    {"a pattern ICU rejects is kept", true, "samples", "texts", 2, 1, u"x", 0, "Unbalanced { brace"},
    {"formatted to nothing", true, "samples", "texts", 3, 1, u"", 0, ""},
    // Without a bundle the table key is the message.
    {"no bundle, substitution on", false, "Hello {0}", "entry", 0, 1, u"World", 0, "Hello World"},
    {"no bundle, substitution off", false, "Hello {0}", "entry", 0, 0, u"World", 0, "Hello {0}"},
    {"no bundle, status entry", false, "Some text", "errorcodes", 7, 0, nullptr, 0, "Q-1-7 Some text"},
    {"no bundle, text beyond ASCII", false, "Grüße {0}", "entry", 0, 1, u"€ 😀", 0, "Grüße € 😀"},
};

// Without a bundle the table key is the caller's native text; every text
// comes back native.
std::string tableKey(const MessageCase &c) { return c.withBundle ? c.tableKey : native(c.tableKey); }

TEST_F(BundleMessage, ReadsFormatsAndReportsMissingMessages) {
    for (const MessageCase &c : kMessageCases) {
        SCOPED_TRACE(c.title);
        char *text = sentinel<char>();
        EXPECT_EQ(orvoLogResFormatMessage(c.withBundle ? bundle_ : nullptr, tableKey(c).c_str(), c.entryKey,
                                          c.index, c.substitution, &text, c.argument),
                  c.status);
        ASSERT_NE(text, sentinel<char>());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, native(c.text));
        orvoLogFree(text);
    }
}

TEST_F(BundleMessage, RefusesNullKeysAndOut) {
    char *text = sentinel<char>();
    EXPECT_EQ(orvoLogResFormatMessage(bundle_, nullptr, "errorcodes", 7, 0, &text), ORVOLOG_E_FAILED);
    EXPECT_EQ(orvoLogResFormatMessage(bundle_, "orvolog", nullptr, 7, 0, &text), ORVOLOG_E_FAILED);
    EXPECT_EQ(text, sentinel<char>());
    EXPECT_EQ(orvoLogResFormatMessage(bundle_, "orvolog", "errorcodes", 7, 0, nullptr), ORVOLOG_E_FAILED);
}

// Keys of any length stay inside the not-found text's block.
TEST_F(BundleMessage, NotFoundTextHoldsLongKeys) {
    const std::string table(500, 't');
    const std::string entry(300, 'e');
    for (const char *entryKey : {entry.c_str(), "errorcodes"}) {
        const std::string prefix = entryKey == entry ? "" : "Q-1-65535-65535 ";
        char *text = nullptr;
        EXPECT_EQ(orvoLogResFormatMessage(bundle_, table.c_str(), entryKey, -1, 0, &text), ORVOLOG_E_FAILED);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, prefix + "Message text not found for " + table + ":" + entryKey + "=" +
                            (entryKey == entry ? "-1" : "-983041") + "\n");
        orvoLogFree(text);
    }
}

// An allocation that fails gives 4 with a null out; only the scratch buffer
// of formatting has a fallback, the message as stored (what the same call
// gives with substitution off).
TEST_F(BundleMessage, AllocationFailures) {
    for (const MessageCase &c : kMessageCases) {
        SCOPED_TRACE(c.title);
        UResourceBundle *bundle = c.withBundle ? bundle_ : nullptr;
        const std::string key = tableKey(c);
        char *text = nullptr;
        ASSERT_EQ(orvoLogResFormatMessage(bundle, key.c_str(), c.entryKey, c.index, 0, &text), c.status);
        const std::string stored = text;
        orvoLogFree(text);
        orvolog::test::allocationSweep(
            [&] {
                text = sentinel<char>();
                return orvoLogResFormatMessage(bundle, key.c_str(), c.entryKey, c.index, c.substitution, &text,
                                               c.argument);
            },
            [&](int status, bool injected) {
                if (injected && status == ORVOLOG_E_NO_MEMORY) {
                    EXPECT_EQ(text, nullptr);
                    return;
                }
                EXPECT_EQ(status, c.status);
                ASSERT_NE(text, nullptr);
                ASSERT_NE(text, sentinel<char>());
                EXPECT_TRUE(text == native(c.text) || (injected && text == stored)) << text;
            },
            [&] {
                if (text != sentinel<char>()) orvoLogFree(text);
            });
    }
}

TEST(NativeText, PrefixAndTextBeyondAscii) {
    char *text = sentinel<char>();
    ASSERT_EQ(orvolog::ConvertToNative(u"Grüße € 😀", "Q-1-7 ", 6, &text), ORVOLOG_OK);
#if defined(_WIN32)
    // Wine's ANSI code page, windows-1252, has the umlauts and the euro sign
    // but no emoji: ICU puts its substitute in its place.
    EXPECT_STREQ(text, "Q-1-7 Gr\xFC\xDF" "e \x80 \x1A");
#else
    EXPECT_STREQ(text, "Q-1-7 Grüße € 😀");
#endif
    orvoLogFree(text);
    ASSERT_EQ(orvolog::ConvertToNative(u"plain", nullptr, 0, &text), ORVOLOG_OK);
    EXPECT_STREQ(text, "plain");
    orvoLogFree(text);
    orvolog::test::allocationSweep(
        [&] {
            text = sentinel<char>();
            return orvolog::ConvertToNative(u"plain", nullptr, 0, &text);
        },
        [&](int status, bool injected) {
            EXPECT_EQ(status, injected ? ORVOLOG_E_NO_MEMORY : ORVOLOG_OK);
            if (injected) {
                EXPECT_EQ(text, nullptr);
            }
        },
        [&] { orvoLogFree(text); });
}

// The native text holds what ICU's default converter writes, byte for byte,
// on every platform: lone surrogates (U+FFFD in UTF-8), texts up to, at and
// beyond the 1,024 bytes that a UTF-8 text is first converted into on the
// stack, with and without a prefix.
TEST(NativeText, SameBytesAsTheDefaultConverter) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
    ASSERT_TRUE(U_SUCCESS(status));
#if !defined(_WIN32)
    // (The tests run under a UTF-8 locale, so the conversion without the
    // shared converter is the one checked here.)
    ASSERT_EQ(ucnv_getType(converter.getAlias()), UCNV_UTF8);
#endif
    const auto converterText = [&](const std::u16string &text, const std::string &prefix) {
        const size_t size = static_cast<size_t>(ucnv_getMaxCharSize(converter.getAlias())) *
                            (text.size() + prefix.size() + 1);
        std::vector<char> block(size, '\0');
        u_austrncpy(block.data(), text.c_str(), static_cast<int32_t>(size - 1));
        return prefix + block.data();
    };
    struct Case {
        const char *name;
        std::u16string text;
        const char *utf8;  // what UTF-8 holds, for the short cases
    };
    const Case cases[] = {
        {"LoneLeadAtEnd", u"a\xD800", "a\xEF\xBF\xBD"},
        {"LoneLeadBeforeText", u"\xD800" u"b", "\xEF\xBF\xBD" "b"},
        {"LoneTrail", u"a\xDC00" u"b", "a\xEF\xBF\xBD" "b"},
        {"PairReversed", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"PairOutsideBmp", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"Empty", u"", ""},
        {"RoomLessOne", std::u16string(1023, u'x'), nullptr},
        {"RoomExactly", std::u16string(1024, u'x'), nullptr},
        {"RoomPlusOne", std::u16string(1025, u'x'), nullptr},
        {"WideBeyondRoom", std::u16string(400, u'\u20AC') + u"\xD800", nullptr},
    };
    for (const Case &c : cases) {
        for (const std::string prefix : {"", "Q-1-7 "}) {
            char *text = sentinel<char>();
            ASSERT_EQ(orvolog::ConvertToNative(c.text.c_str(), prefix.c_str(), prefix.size(), &text), ORVOLOG_OK);
            EXPECT_EQ(std::string(text), converterText(c.text, prefix)) << c.name;
#if !defined(_WIN32)
            if (c.utf8 != nullptr) {
                EXPECT_EQ(std::string(text), prefix + c.utf8) << c.name;
            }
#endif
            orvoLogFree(text);
        }
    }
}

// The converter slot is filled once, also when first uses race, and refilled
// after it was emptied. The barrier holds each thread right after its own
// open until all have opened, so every thread but the winner takes the
// losing branch on every run: each loser's converter is closed, the winner's
// is kept in the slot and handed to all.
TEST(DefaultConverter, OneForTheProcess) {
    ucnv_close(orvolog::TakeDefaultConverter());
    constexpr int kThreads = 8;
    std::vector<UConverter *> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    {
        orvolog::test::OpenBarrier barrier(orvolog::test::OpenBarrier::kConverter, kThreads);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                EXPECT_EQ(orvolog::GetDefaultConverter(&seen[i]), ORVOLOG_OK);
            });
        }
        go = true;
        for (std::thread &t : threads) t.join();
        ASSERT_NE(seen[0], nullptr);
        for (UConverter *converter : seen) EXPECT_EQ(converter, seen[0]);
        barrier.expectOnlyWinnerKept(seen[0]);
    }
    UConverter *again = nullptr;
    orvolog::GetDefaultConverter(&again);
    EXPECT_EQ(again, seen[0]);
    ucnv_close(orvolog::TakeDefaultConverter());
    EXPECT_EQ(orvolog::TakeDefaultConverter(), nullptr);
    orvolog::GetDefaultConverter(&again);
    EXPECT_NE(again, nullptr);
}

}  // namespace
