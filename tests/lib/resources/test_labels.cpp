// Localized labels and status texts, against the built kivo bundle, the
// sparse fixture bundle and no bundle at all, and their release by cleanup;
// and the kivo bundle's own contents in every locale.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/umsg.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "resources/resources.h"
#include "test_support.h"

namespace {

using orvolog::test::ScopedCurrentDir;
using orvolog::test::ScopedEnv;
using orvolog::test::sentinel;
using orvolog::test::TempDir;

// The text a call stored, released; "<null>" when it stored none.
std::string taken(char *text) {
    const std::string copy = text != nullptr ? text : "<null>";
    orvoLogFree(text);
    return copy;
}

std::string severity(const char *locale, int32_t value) {
    char *text = nullptr;
    EXPECT_EQ(orvoLogGetLocalizedSeverity(locale, value, &text), ORVOLOG_OK);
    return taken(text);
}

std::string msgType(const char *locale, int32_t value) {
    char *text = nullptr;
    EXPECT_EQ(orvoLogGetLocalizedMsgType(locale, value, &text), ORVOLOG_OK);
    return taken(text);
}

std::string contextLabel(const char *locale) {
    char *text = nullptr;
    EXPECT_EQ(orvoLogGetLocalizedContextErr(locale, &text), ORVOLOG_OK);
    return taken(text);
}

std::string errorMessage(int32_t status, int expected) {
    char *text = nullptr;
    EXPECT_EQ(orvoLogGetErrorMessage(status, &text), expected);
    return taken(text);
}

// Every test starts with an empty logging-bundle slot and ends leaving one.
class Labels : public ::testing::Test {
protected:
    void SetUp() override { orvoLog_cleanup(0); }
    void TearDown() override { orvoLog_cleanup(0); }
    ScopedEnv resPath_{"ORVOLOG_RES_PATH", std::string(ORVOLOG_TEST_BUILD_RES_DIR)};
    ScopedEnv path_{"PATH", std::string("")};
};

TEST_F(Labels, LocalizedByTheFirstLocale) {
    struct LocaleCase {
        const char *locale;
        const char *warning, *debug, *audit, *context, *status7;
    };
    const LocaleCase cases[] = {
        {"en_US", "Warning", "Debug", "Audit", "no context", "The resource folder could not be found"},
        {"de", "Warnung", "Debug", "Audit", "kein Kontext", "Der Ressourcenordner wurde nicht gefunden"},
        {"de_AT", "Warnung", "Debug", "Audit", "kein Kontext", "Der Ressourcenordner wurde nicht gefunden"},
        {"fr", "Avertissement", "Débogage", "Audit", "aucun contexte", "Le dossier de ressources est introuvable"},
    };
    for (const LocaleCase &c : cases) {
        SCOPED_TRACE(c.locale);
        orvoLog_cleanup(0);
        EXPECT_EQ(severity(c.locale, 1), c.warning);
        EXPECT_EQ(msgType(c.locale, 0), orvolog::test::native(c.debug));
        EXPECT_EQ(msgType(c.locale, 4), c.audit);
        EXPECT_EQ(contextLabel(c.locale), c.context);
        // The status text asks with the default locale, and gets the bundle
        // the first request opened.
        EXPECT_EQ(errorMessage(7, ORVOLOG_OK), std::string("Q-1-7 ") + c.status7);
    }
    // Once open, the bundle keeps its locale whatever a later call asks for.
    EXPECT_EQ(severity("de", 1), "Avertissement");
}

TEST_F(Labels, RefusesValuesAboveFourAndNullOut) {
    for (int32_t value : {5, -1}) {
        char *text = sentinel<char>();
        EXPECT_EQ(orvoLogGetLocalizedSeverity("de", value, &text), ORVOLOG_E_INVALID_ARG);
        EXPECT_EQ(orvoLogGetLocalizedMsgType("de", value, &text), ORVOLOG_E_INVALID_ARG);
        EXPECT_EQ(text, sentinel<char>());
    }
    EXPECT_EQ(orvoLogGetLocalizedSeverity("de", 0, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogGetLocalizedMsgType("de", 0, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogGetLocalizedContextErr("de", nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogGetErrorMessage(7, nullptr), ORVOLOG_E_INVALID_ARG);
}

// Missing entries and indices fall back to the built-in labels, and the
// not-found text of the failed lookup is released, not leaked; entries are
// handed out with their braces and apostrophes as stored.
TEST_F(Labels, SparseBundleFallsBackPerEntry) {
    ScopedEnv resPath("ORVOLOG_RES_PATH", std::string(ORVOLOG_TEST_FIXTURE_DIR "/res_sparse"));
    const long before = orvoLogTestLiveBlocks();
    EXPECT_EQ(msgType("fr", 2), "Application");
    EXPECT_EQ(severity("fr", 4), "Emergency");
    EXPECT_EQ(contextLabel("fr"), "no context");
    EXPECT_EQ(severity("fr", 0), "Severity {0} stays");
    EXPECT_EQ(severity("fr", 1), "It''s kept");
    EXPECT_EQ(errorMessage(7, ORVOLOG_OK), "Q-1-7 Fixture status 7");
    EXPECT_EQ(errorMessage(9, ORVOLOG_E_FAILED), "Q-1-9 Message text not found for orvolog:errorcodes=9\n");
    // The texts the bundle gave are kept until cleanup, which frees them.
    orvoLog_cleanup(0);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
}

// Statuses at the edges of the kept texts (0 to 63) and far outside them:
// each call gives the same text, whether the bundle has one or not, texts
// beyond the kept ones are looked up each time without leaking, and the
// identifier is made from the whole number while the lookup clears bits 16
// to 19 (-1 looks up -983041, INT32_MAX 2146500607).
TEST_F(Labels, StatusTextsAtAndBeyondTheKeptOnes) {
    const struct {
        int32_t status;
        const char *identifier;
        int32_t lookedUp;
    } cases[] = {
        {63, "Q-1-63 ", 63},
        {64, "Q-1-64 ", 64},
        {65, "Q-1-65 ", 65},
        {-1, "Q-1-65535-65535 ", -983041},
        {INT32_MAX, "Q-1-32767-65535 ", 2146500607},
    };
    const auto notFound = [](const std::string &identifier, int32_t index) {
        return identifier + "Message text not found for orvolog:errorcodes=" + std::to_string(index) + "\n";
    };
    const long before = orvoLogTestLiveBlocks();
    // The kivo bundle's table ends at 60: none of them has a text.
    for (int round = 0; round < 2; ++round)
        for (const auto &c : cases)
            EXPECT_EQ(errorMessage(c.status, ORVOLOG_E_FAILED), notFound(c.identifier, c.lookedUp)) << c.status;
    orvoLog_cleanup(0);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);

    // A bundle with texts up to 65.
    ScopedEnv resPath("ORVOLOG_RES_PATH", std::string(ORVOLOG_TEST_FIXTURE_DIR "/res_statuses"));
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            const bool inTable = c.lookedUp >= 0 && c.lookedUp <= 65;
            EXPECT_EQ(errorMessage(c.status, inTable ? ORVOLOG_OK : ORVOLOG_E_FAILED),
                      inTable ? c.identifier + std::string("Status ") + std::to_string(c.lookedUp)
                              : notFound(c.identifier, c.lookedUp))
                << c.status << ", round " << round;
        }
        // Only 63 of them is kept.
        EXPECT_EQ(orvoLogTestLiveBlocks(), before + 1) << "round " << round;
    }
    orvoLog_cleanup(0);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);
}

// A label is converted once and kept: every getter call hands out its own
// copy, threads that ask at once on an empty slot all get the same text, a
// built-in fallback is not kept (a bundle found later wins), and cleanup
// frees what was kept.
TEST_F(Labels, KeptOnceFilledByAnyThreadAndFreedByCleanup) {
    const long before = orvoLogTestLiveBlocks();
    UResourceBundle *bundle = nullptr;  // in German, whichever thread comes first
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("de", nullptr, &bundle), ORVOLOG_OK);
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            got[t] = severity("de", 1) + msgType("de", 2) + contextLabel("de") + errorMessage(37, ORVOLOG_OK);
        });
    for (std::thread &thread : threads) thread.join();
    for (const std::string &text : got)
        EXPECT_EQ(text, "WarnungAnwendungkein KontextQ-1-37 Es ist keine verwendbare Lokalisierungsbibliothek "
                        "vorhanden");
    const long kept = orvoLogTestLiveBlocks();
    EXPECT_GT(kept, before);

    char *first = nullptr;
    char *second = nullptr;
    ASSERT_EQ(orvoLogGetLocalizedSeverity("de", 1, &first), ORVOLOG_OK);
    ASSERT_EQ(orvoLogGetLocalizedSeverity("de", 1, &second), ORVOLOG_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(taken(first), taken(second));
    EXPECT_EQ(orvoLogTestLiveBlocks(), kept) << "a kept label is converted once";

    orvoLog_cleanup(0);
    EXPECT_EQ(orvoLogTestLiveBlocks(), before);

    TempDir empty;
    {
        ScopedEnv resPath("ORVOLOG_RES_PATH", empty.path());
        EXPECT_EQ(severity("fr", 1), "Warning");
    }
    EXPECT_EQ(severity("fr", 1), "Avertissement");
}

TEST_F(Labels, BuiltInTextsWithoutABundle) {
    TempDir root;
    ScopedEnv path("PATH", root.path());
    ScopedCurrentDir cwd(root.path());
    {
        ScopedEnv resPath("ORVOLOG_RES_PATH", std::nullopt);
        EXPECT_EQ(severity("de", 4), "Emergency");
        EXPECT_EQ(msgType("de", 2), "Application");
        EXPECT_EQ(contextLabel("de"), "no context");
        EXPECT_EQ(errorMessage(1, ORVOLOG_E_RES_PATH), "Kivo resource path could not be located");
    }
    ScopedEnv resPath("ORVOLOG_RES_PATH", root.path());
    EXPECT_EQ(severity("de", 3), "Critical");
    EXPECT_EQ(errorMessage(1, ORVOLOG_E_RES_OPEN), "Could not open Kivo resource bundles");
}

// A failed allocation gives a defined status and out null or a text: a label
// falls back to the built-in one; a status text is 4 with null, or the
// built-in text when the search itself lost a copy.
TEST_F(Labels, AllocationFailures) {
    char *text = nullptr;
    auto release = [&] {
        orvoLogFree(text);
        text = nullptr;
    };
    EXPECT_EQ(severity("fr", 1), "Avertissement");  // the bundle stays open for the first sweep
    orvolog::test::allocationSweep([&] { return orvoLogGetLocalizedSeverity("fr", 1, &text); },
                                   [&](int status, bool injected) {
                                       EXPECT_EQ(status, ORVOLOG_OK);
                                       const std::string got = text != nullptr ? text : "<null>";
                                       EXPECT_TRUE(got == "Avertissement" || (injected && got == "Warning")) << got;
                                   },
                                   release);
    // Each run starts with an empty slot, so the search runs too.
    orvoLog_cleanup(0);
    orvolog::test::allocationSweep(
        [&] { return orvoLogGetErrorMessage(4, &text); },
        [&](int status, bool injected) {
            const std::string got = text != nullptr ? text : "<null>";
            if (!injected) {
                EXPECT_EQ(got, "Q-1-4 Not enough memory is available");
            } else if (status == ORVOLOG_E_RES_PATH) {
                EXPECT_EQ(got, "Kivo resource path could not be located");
            } else {
                EXPECT_TRUE(status == ORVOLOG_E_NO_MEMORY && text == nullptr) << status << " " << got;
            }
        },
        [&] {
            release();
            orvoLog_cleanup(0);
        });
}

// The kivo bundle's contents, each locale read without fallback: every
// entry present, every status of the table with its own text and the
// numbers between with the unknown-status text, the root labels equal to the
// built-in ones, and audit patterns that take exactly their arguments.
TEST(KivoBundle, EveryLocaleHoldsEveryEntry) {
    const std::string path = std::string(ORVOLOG_TEST_BUILD_RES_DIR) + "/kivo";
    const int statuses[] = {0, 1, 3, 4, 6, 7, 8, 37, 38, 40, 41, 59, 60};
    const int auditArguments[] = {0, 0, 0, 0, 0, 2, 3, 2, 3, 3, 3, 0};
    const UChar *const arguments[] = {u"<A>", u"<B>", u"<C>"};
    const char *const builtInSeverities[] = {"Info", "Warning", "Error", "Critical", "Emergency"};
    const char *const builtInMsgTypes[] = {"Debug", "Diagnostic", "Application", "Context", "Audit"};
    for (const char *locale : {"root", "de", "fr"}) {
        SCOPED_TRACE(locale);
        UErrorCode status = U_ZERO_ERROR;
        UResourceBundle *bundle = ures_openDirect(path.c_str(), locale, &status);
        UResourceBundle *table = ures_getByKey(bundle, "orvolog", nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        auto entry = [&](const char *key, int32_t size) {
            std::vector<std::u16string> texts;
            UErrorCode entryStatus = U_ZERO_ERROR;
            UResourceBundle *list = ures_getByKey(table, key, nullptr, &entryStatus);
            EXPECT_EQ(ures_getSize(list), size) << key;
            for (int32_t i = 0; i < ures_getSize(list); ++i) {
                int32_t length = 0;
                const UChar *text = ures_getStringByIndex(list, i, &length, &entryStatus);
                texts.emplace_back(U_SUCCESS(entryStatus) ? text : u"");
            }
            EXPECT_TRUE(U_SUCCESS(entryStatus)) << key << ": " << u_errorName(entryStatus);
            ures_close(list);
            return texts;
        };
        const std::vector<std::u16string> codes = entry("errorcodes", 61);
        const std::u16string unknown = codes.size() == 61 ? codes[2] : u"";
        for (size_t i = 0; i < codes.size(); ++i) {
            const bool known = std::find(std::begin(statuses), std::end(statuses), int(i)) != std::end(statuses);
            EXPECT_EQ(codes[i] != unknown, known) << "status " << i;
        }
        const std::vector<std::u16string> severities = entry("severities", 5);
        const std::vector<std::u16string> msgTypes = entry("msgtypes", 5);
        entry("messages", 1);
        if (std::string(locale) == "root") {
            for (int i = 0; i < 5 && i < int(severities.size()) && i < int(msgTypes.size()); ++i) {
                char label[32];
                EXPECT_STREQ(u_austrncpy(label, severities[i].c_str(), sizeof label), builtInSeverities[i]);
                EXPECT_STREQ(u_austrncpy(label, msgTypes[i].c_str(), sizeof label), builtInMsgTypes[i]);
            }
        }
        const std::vector<std::u16string> audit = entry("auditmsgs", 12);
        for (size_t i = 0; i < audit.size(); ++i) {
            SCOPED_TRACE("audit message " + std::to_string(i + 1));
            const std::u16string &pattern = audit[i];
            if (auditArguments[i] == 0) {
                // Never formatted: a brace or a doubled apostrophe would show.
                EXPECT_EQ(pattern.find(u'{'), std::u16string::npos);
                EXPECT_EQ(pattern.find(u"''"), std::u16string::npos);
                continue;
            }
            UChar formatted[512];
            UErrorCode formatStatus = U_ZERO_ERROR;
            u_formatMessage(locale, pattern.c_str(), -1, formatted, 512, &formatStatus, arguments[0], arguments[1],
                            arguments[2]);
            ASSERT_TRUE(U_SUCCESS(formatStatus)) << u_errorName(formatStatus);
            const std::u16string text = formatted;
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(text.find(arguments[a]) != std::u16string::npos, a < auditArguments[i]) << "argument " << a;
            }
            EXPECT_EQ(text.find(u'{'), std::u16string::npos);
            EXPECT_EQ(text.find(u"''"), std::u16string::npos);
            EXPECT_EQ(pattern.find(u"'") != std::u16string::npos, text.find(u"'") != std::u16string::npos);
        }
        ures_close(table);
        ures_close(bundle);
    }
}

}  // namespace
