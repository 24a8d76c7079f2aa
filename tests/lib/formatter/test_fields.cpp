// The localized fields and the body of a line: labels, short names, context
// titles and tokens, severity, audit framing, localizer texts and the
// failure text, through the exported formatter.
#include <clocale>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "message_builder.h"
#include "test_plugin_loader.h"
#include "test_support.h"

namespace orvolog::test {
namespace {

// The fixture configures this pair. 812 is below 0x10000, so the UMI shows the text id as one
// number: originator 6 gives Q-6-812.
constexpr uint32_t kProduct = 5;
constexpr uint32_t kOriginator = 6;
constexpr uint32_t kTextId = 812;

// Expected lines are built from the library's own status text, so they hold in whichever language
// the bundle was opened. The text is copied before orvoLogFree releases it, and a null text
// becomes an empty string.
std::string statusText(int status) {
    char *text = nullptr;
    orvoLogGetErrorMessage(status, &text);
    std::string copy = text != nullptr ? text : "";
    orvoLogFree(text);
    return copy;
}

// A handle whose pair (5, 6) renders through the well-behaved test plug-in,
// with short names and one context title; the logging bundle slot starts and
// ends empty, so each test fixes its own bundle locale.
class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the state and configuration left by an earlier test before this one sets its own.
        // The bundle keeps the locale that opens it first, so a leftover bundle would decide the
        // label language here.
        orvoLog_cleanup(0);
        orvoLogCfgClear();
        // The test plug-in repeats what it was given, so "res" and "cfgdir" come back in the body
        // as "resource res folder cfgdir". PRD and ORG are the short names shown in front of the
        // ids 5 and 6.
        orvoLogCfgSetLocalizer(kProduct, kOriginator, good_.name(), "res", "cfgdir", "PRD", "ORG");
        handle_ = orvoLogCreateHandle();
        orvoLogAddContextTitle(handle_, 9, "Nightly backup");
    }
    void TearDown() override {
        // The localizers go first: the registry is part of the handle, and the plug-in's catalogs
        // must be given back before the counters are read below.
        EXPECT_EQ(RemoveAllLocalizers(&handle_->registry), ORVOLOG_OK);
        orvoLogDestroyHandle(handle_);
        orvoLogCfgClear();
        orvoLog_cleanup(0);
        // Read after all releases, so a text or catalog that any test of this fixture leaks from
        // the good plug-in fails that test here. good_ is a member and still exists at this point.
        const TestPluginCalls calls = good_.calls();
        EXPECT_EQ(calls.liveTexts, 0);
        EXPECT_EQ(calls.liveCatalogs, 0);
    }

    // Carries no text id and no plain text, so a test that wants a body adds it. Severity 2 has
    // the label Error, and context token 9 matches the title that SetUp adds.
    MessagePtr applicationMessage() {
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgProductId(m.get(), kProduct);
        orvoLogSetMsgOriginatorId(m.get(), kOriginator);
        orvoLogSetMsgAppAttrSeverity(m.get(), 2);
        orvoLogSetMsgContextToken(m.get(), 9);
        orvoLogSetMsgContextAttrToken(m.get(), "job-17");
        return m;
    }

    // Without the handle both the registry and the context titles are null, so neither a plug-in
    // nor a title list is available. Tests that need an override call formatLine directly, as this
    // helper passes none.
    FormatResult format(const LogMessage *m, uint32_t flags, const char *locale = nullptr,
                        bool withHandle = true, const char *timeZone = nullptr) {
        return formatLine(m, flags, locale, timeZone, withHandle ? &handle_->registry : nullptr,
                          withHandle ? &handle_->contextTitles : nullptr);
    }

    TestPlugin good_{"good"};
    LogHandle *handle_ = nullptr;
};

// Leaves out time, process ids and the body, so the expected line depends only on the bundle, the
// configuration and the message's own values.
constexpr uint32_t kLocalizedHeader = ORVOLOG_FMT_MSGTYPE | ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_PRODUCT_ID |
                                      ORVOLOG_FMT_ORIGINATOR_NAME | ORVOLOG_FMT_ORIGINATOR_ID |
                                      ORVOLOG_FMT_CONTEXT | ORVOLOG_FMT_CONTEXT_TOKEN | ORVOLOG_FMT_SEVERITY;

TEST_F(FieldsTest, LocalizedHeaderWithAndWithoutRegistry) {
    MessagePtr m = applicationMessage();
    // The second call loses just what the handle supplies: the short names vanish together with
    // their spaces, and the context title falls back to its placeholder. The labels and numeric
    // ids stay, as they come from the bundle and the message.
    EXPECT_EQ(format(m.get(), kLocalizedHeader).line,
              "[Application] PRD 5 ORG 6 [Nightly backup] [job-17] [Error] ");
    EXPECT_EQ(format(m.get(), kLocalizedHeader, nullptr, false).line,
              "[Application] 5 6 [no context] [job-17] [Error] ");
}

TEST_F(FieldsTest, LabelsInTheLocaleThatOpenedTheBundle) {
    MessagePtr m = applicationMessage();
    // A null attribute token and a context token of 0 both count as not set, so both fields show
    // the placeholder, here in German. This is the first line of the test, so "de" is the locale
    // that opens the bundle.
    orvoLogSetMsgContextAttrToken(m.get(), nullptr);
    orvoLogSetMsgContextToken(m.get(), 0);
    EXPECT_EQ(format(m.get(), kLocalizedHeader, "de").line,
              "[Anwendung] PRD 5 ORG 6 [kein Kontext] [kein Kontext] [Fehler] ");
}

TEST_F(FieldsTest, MissingContextTitlesAndTokens) {
    // No row sets the attribute token, so the second bracket is the placeholder throughout. Only a
    // token that is in the handle's list gives a title: 9 is there, 10 is not.
    struct Case {
        uint32_t token;  // 0: none set
        bool withHandle;
        const char *expected;
    } cases[] = {
        {9, true, "[Nightly backup] [no context] "},
        {10, true, "[no context] [no context] "},  // not in the list
        {0, true, "[no context] [no context] "},
        {9, false, "[no context] [no context] "},  // no list at all
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_CONTEXT);
        if (c.token != 0) orvoLogSetMsgContextToken(m.get(), c.token);
        EXPECT_EQ(format(m.get(), ORVOLOG_FMT_CONTEXT | ORVOLOG_FMT_CONTEXT_TOKEN, nullptr, c.withHandle).line,
                  c.expected)
            << c.token;
    }
}

TEST_F(FieldsTest, SeverityOnlyForApplicationMessagesThatHaveOne) {
    for (int32_t type : {ORVOLOG_MSG_DEBUG, ORVOLOG_MSG_DIAGNOSTIC, ORVOLOG_MSG_CONTEXT, ORVOLOG_MSG_AUDIT}) {
        MessagePtr m = makeMessage(type);
        // The severity is set on purpose: the message type, not the missing value, has to keep the
        // field out of the line.
        orvoLogSetMsgAppAttrSeverity(m.get(), 1);
        EXPECT_EQ(format(m.get(), ORVOLOG_FMT_SEVERITY).line, "") << type;
    }
    // An application message with no severity set leaves the field out altogether; it shows
    // neither empty brackets nor a zero.
    MessagePtr none = makeMessage(ORVOLOG_MSG_APPLICATION);
    EXPECT_EQ(format(none.get(), ORVOLOG_FMT_SEVERITY).line, "");
}

TEST_F(FieldsTest, ValuesWithoutLabelShowTheirNumber) {
    // This type's number is 5, and the bundle has no label for it, so the number takes the label's
    // place inside the brackets. Severity 7 below falls back in the same way.
    MessagePtr unlabelled = makeMessage(ORVOLOG_MSG_UNLABELLED);
    EXPECT_EQ(format(unlabelled.get(), ORVOLOG_FMT_MSGTYPE).line, "[5] ");
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgAppAttrSeverity(m.get(), 7);
    EXPECT_EQ(format(m.get(), ORVOLOG_FMT_MSGTYPE | ORVOLOG_FMT_SEVERITY).line, "[Application] [7] ");
}

TEST_F(FieldsTest, AuditBodyFramedWithWhoAndOutcome) {
    struct Case {
        const char *who;  // null: none set
        int32_t outcome;
        const char *expected;
    } cases[] = {
        {"admin", 0, "[admin] [SUCCESS] User bob created by carol"},
        {"admin", 1, "[admin] [FAIL] User bob created by carol"},
        // Any outcome but 0 is a failure, negative ones too.
        {"admin", -1, "[admin] [FAIL] User bob created by carol"},
        {"admin", INT32_MIN, "[admin] [FAIL] User bob created by carol"},
        {nullptr, 0, "[] [SUCCESS] User bob created by carol"},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_AUDIT);
        orvoLogSetMsgAuditWho(m.get(), c.who);
        orvoLogSetMsgAuditOutcome(m.get(), c.outcome);
        // Audit text 6 takes two strings in this order: "bob" and "carol" give "User bob created
        // by carol". The UMI flag passed below adds nothing, as the expected lines show.
        LIS *lis = orvoLisCreate(6);
        orvoLisAddUtf8String(lis, "bob");
        orvoLisAddUtf8String(lis, "carol");
        orvoLogSetMsgLis(m.get(), lis);
        FormatResult r = format(m.get(), ORVOLOG_FMT_UMI | ORVOLOG_FMT_TEXT);
        EXPECT_EQ(r.status, ORVOLOG_OK) << "outcome " << c.outcome;
        EXPECT_EQ(r.line, c.expected) << "outcome " << c.outcome;
    }
}

TEST_F(FieldsTest, AuditTextFailureEndsTheCallWithoutLine) {
    // Text 6 needs two strings, as the test above shows, so one argument is too few and gives the
    // status for a text of two. Text 9 with two arguments fails alike with the status for three,
    // and 13 fails with the general status.
    struct Case {
        uint32_t number;
        int args;
        int status;
    } cases[] = {{6, 1, ORVOLOG_E_ARGS_2}, {9, 2, ORVOLOG_E_ARGS_3}, {13, 0, ORVOLOG_E_FAILED}};
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_AUDIT);
        orvoLogSetMsgAuditWho(m.get(), "admin");
        LIS *lis = orvoLisCreate(c.number);
        for (int i = 0; i < c.args; ++i) orvoLisAddUtf8String(lis, "x");
        orvoLogSetMsgLis(m.get(), lis);
        // The PID flag asks for a header that could be shown by itself. A failed audit text still
        // gives no line at all, unlike an application message, whose failure text takes the place
        // of the body.
        FormatResult r = format(m.get(), ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT);
        EXPECT_EQ(r.status, c.status) << c.number;
        EXPECT_FALSE(r.hasLine) << "the out place must stay untouched";
    }
}

TEST_F(FieldsTest, LisBodyThroughTheLocalizerOfThePair) {
    MessagePtr m = applicationMessage();
    setTextId(m.get(), kTextId);
    // Each value of the call reaches the plug-in: locale and time zone from the arguments,
    // resource and folder from the configuration.
    EXPECT_EQ(format(m.get(), ORVOLOG_FMT_TEXT, "de_DE", true, "Europe/Berlin").line,
              "text 812 locale de_DE zone Europe/Berlin resource res folder cfgdir");

    // A resource folder takes effect when its call creates the localizer.
    RemoveAllLocalizers(&handle_->registry);
    char *line = nullptr;
    // The null locale and zone show as dashes. The call's folder replaces the configured "cfgdir",
    // while the resource name still comes from the configuration.
    ASSERT_EQ(orvoLogFormatMessageEx(handle_, nullptr, nullptr, ORVOLOG_FMT_TEXT, "/l10n", m.get(), &line),
              ORVOLOG_OK);
    EXPECT_STREQ(line, "text 812 locale - zone - resource res folder /l10n");
    orvoLogFree(line);

    // Whatever the fields: the short names, read before the body, make the
    // localizer with the call's folder too.
    RemoveAllLocalizers(&handle_->registry);
    const uint32_t names = ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME;
    // In each round the first call creates the localizer and the second passes no folder. The
    // second line can show "/l10n" only if the localizer kept the folder of the call that made it.
    for (uint32_t flags : {names | ORVOLOG_FMT_TEXT, names}) {
        ASSERT_EQ(orvoLogFormatMessageEx(handle_, nullptr, nullptr, flags, "/l10n", m.get(), &line), ORVOLOG_OK);
        orvoLogFree(line);
        ASSERT_EQ(orvoLogFormatMessageEx(handle_, nullptr, nullptr, ORVOLOG_FMT_TEXT, nullptr, m.get(), &line),
                  ORVOLOG_OK);
        EXPECT_STREQ(line, "text 812 locale - zone - resource res folder /l10n") << std::hex << flags;
        orvoLogFree(line);
        // Without this the next round would find the localizer of this one, and its own first call
        // would create nothing.
        RemoveAllLocalizers(&handle_->registry);
    }
}

TEST_F(FieldsTest, OverridePairRendersTheBodyButNotTheShortNames) {
    // The second pair has short names of its own, so a line that took the names from the override
    // would show OTHER OTHERORIG instead of PRD ORG.
    orvoLogCfgSetLocalizer(50, 60, nullptr, nullptr, nullptr, "OTHER", "OTHERORIG");
    // The override holds the address of these settings, so they have to live until the formatting
    // call returns.
    const LocalizationSettings settings{50, 60, good_.name(), "ovr", "ovrdir"};
    const LocalizationOverride override_{&settings};
    MessagePtr m = applicationMessage();
    setTextId(m.get(), kTextId);
    FormatResult r = formatLine(m.get(), ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME | ORVOLOG_FMT_TEXT,
                                nullptr, nullptr, &handle_->registry, nullptr, &override_);
    EXPECT_EQ(r.status, ORVOLOG_OK);
    EXPECT_EQ(r.line, "PRD ORG text 812 locale - zone - resource ovr folder ovrdir");

    // An override of the message's own pair holds for the body even when the
    // short names ask for the localizer first (its settings have no names).
    RemoveAllLocalizers(&handle_->registry);
    // These settings carry no short names, so the line starts directly with the body, without PRD,
    // ORG or stray spaces, although the configuration of the pair has both names.
    const LocalizationSettings own{kProduct, kOriginator, good_.name(), "ovr", "ovrdir"};
    const LocalizationOverride ownOverride{&own};
    r = formatLine(m.get(), ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME | ORVOLOG_FMT_TEXT, nullptr,
                   nullptr, &handle_->registry, nullptr, &ownOverride);
    EXPECT_EQ(r.line, "text 812 locale - zone - resource ovr folder ovrdir");
}

TEST_F(FieldsTest, FailureTextNamesStatusLocaleIdAndDefaultText) {
    // Configures the fixture's pair anew without a library name, so no body can be rendered. The
    // call still succeeds: the failure text becomes the body of the line.
    orvoLogCfgSetLocalizer(kProduct, kOriginator, nullptr, nullptr, nullptr, nullptr, nullptr);  // 37
    // With a null argument setlocale only asks for the current locale. The answer is copied
    // because a later setlocale call may overwrite its buffer. This is the name expected where a
    // call gives no locale.
    const std::string processLocale = std::setlocale(LC_ALL, nullptr);
    // Longer than the failure text can hold: the locale is cut to its first 469 characters, while
    // the text id, the default text and the closing bracket after it stay complete.
    const std::string longLocale(600, 'x');
    struct Case {
        const char *locale;
        const char *defaultText;
        bool withHandle;
        int status;
        std::string localeShown;
    } cases[] = {
        {"de_DE", "Disk full", true, ORVOLOG_E_L10N_LIB, "de_DE"},
        {nullptr, "Disk full", true, ORVOLOG_E_L10N_LIB, processLocale},
        {"de_DE", nullptr, true, ORVOLOG_E_L10N_LIB, "de_DE"},
        {"de_DE", "Disk full", false, ORVOLOG_E_L10N_LIB, "de_DE"},  // no registry: no library
        {longLocale.c_str(), "Disk full", true, ORVOLOG_E_L10N_LIB, longLocale.substr(0, 469)},
    };
    for (const Case &c : cases) {
        MessagePtr m = applicationMessage();
        setTextId(m.get(), kTextId);
        orvoLogSetMsgDefaultText(m.get(), c.defaultText);
        FormatResult r = format(m.get(), ORVOLOG_FMT_TEXT, c.locale, c.withHandle);
        EXPECT_EQ(r.status, ORVOLOG_OK);
        // For the first row this is the status text followed by " Locale=de_DE; TextId=812;
        // DefaultMsg=Disk full", all in brackets. A null default text leaves nothing after
        // "DefaultMsg=".
        EXPECT_EQ(r.line, "[" + statusText(c.status) + " Locale=" + c.localeShown +
                              "; TextId=812; DefaultMsg=" + (c.defaultText ? c.defaultText : "") + "]");
    }
}

TEST_F(FieldsTest, PluginStatusWithoutBundleTextStaysOnOneLine) {
    TestPlugin failing("format_fails");
    // Replaces the good plug-in for the same pair, so applicationMessage can be used unchanged.
    orvoLogCfgSetLocalizer(kProduct, kOriginator, failing.name(), "res", nullptr, nullptr, nullptr);
    // The bundle has no text for the plug-in's own status: its not-found
    // text, which ends in a line break for its own callers.
    const std::string notFound = statusText(TEST_PLUGIN_FORMAT_FAILED);
    // Both checks end the test at once: back() and the size minus one below need a text that is
    // not empty, and without the trailing line break there would be nothing to strip.
    ASSERT_FALSE(notFound.empty());
    ASSERT_EQ(notFound.back(), '\n');
    MessagePtr m = applicationMessage();
    setTextId(m.get(), kTextId);
    orvoLogSetMsgDefaultText(m.get(), "Disk full");
    FormatResult r = format(m.get(), ORVOLOG_FMT_PRODUCT_ID | ORVOLOG_FMT_TEXT, "de_DE");
    EXPECT_EQ(r.status, ORVOLOG_OK);
    // Only the final line break is taken off the expected text. The header field in front stays,
    // so the failure text replaces the body alone.
    EXPECT_EQ(r.line, "5 [" + notFound.substr(0, notFound.size() - 1) +
                          " Locale=de_DE; TextId=812; DefaultMsg=Disk full]");
    EXPECT_EQ(r.line.find_first_of("\r\n"), std::string::npos);
}

TEST_F(FieldsTest, UnlabelledMessageWithoutRenderedTextHasNoLine) {
    TestPlugin refusing("open_refuses");
    // Only the pair (7, 8) gets a configuration here, so originator 9 in the second row has none.
    orvoLogCfgSetLocalizer(7, 8, refusing.name(), "res", nullptr, nullptr, nullptr);
    struct Case {
        uint32_t originator;
        bool withHandle;
        int status;
    } cases[] = {
        {8, true, ORVOLOG_E_CATALOG},           // the library gives no catalog
        {9, true, ORVOLOG_E_NO_CONFIG},         // no configuration for the pair
        {8, false, ORVOLOG_E_L10N_LIB},         // no registry: no library to render it
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_UNLABELLED);
        orvoLogSetMsgProductId(m.get(), 7);
        orvoLogSetMsgOriginatorId(m.get(), c.originator);
        setTextId(m.get(), kTextId);
        FormatResult r = format(m.get(), ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, nullptr, c.withHandle);
        // The cause comes back as the status of the call. An application message would return
        // success and carry the same cause as text inside its line.
        EXPECT_EQ(r.status, c.status) << c.originator;
        EXPECT_FALSE(r.hasLine);
    }
}

// A pair without a configuration: every line shows the failure text of 6
// (every type-5 message gets 6), whether the short names or the body made
// the localizer, in either order, and from several threads at once.
TEST_F(FieldsTest, APairWithoutConfigurationGivesNoConfigInEveryLine) {
    // The product is the configured one and only the originator differs, so the lookup has to
    // match both ids of the pair.
    constexpr uint32_t kUnconfigured = 9;
    const uint32_t withNames = ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME | ORVOLOG_FMT_TEXT;
    // Serves for both sets of flags: without a configuration there are no short names, and they
    // leave no space either. Neither message has a default text, so nothing follows "DefaultMsg=".
    const std::string failure = "[" + statusText(ORVOLOG_E_NO_CONFIG) + " Locale=de; TextId=812; DefaultMsg=]";
    MessagePtr application = applicationMessage();
    MessagePtr unlabelled = makeMessage(ORVOLOG_MSG_UNLABELLED);
    for (LogMessage *m : {application.get(), unlabelled.get()}) {
        orvoLogSetMsgProductId(m, kProduct);
        orvoLogSetMsgOriginatorId(m, kUnconfigured);
        setTextId(m, kTextId);
    }
    // The mistakes it counts: a line that differs, and a type-5 message
    // that gives a line or another status.
    const auto wrongLines = [&](uint32_t flags) {
        // Gives 0 to 2 mistakes for one pair of calls. Returning a count lets each thread add to
        // its own slot, with the check left until all have been joined.
        int wrong = 0;
        const FormatResult line = format(application.get(), flags, "de");
        if (line.status != ORVOLOG_OK || line.line != failure) ++wrong;
        const FormatResult none = format(unlabelled.get(), flags, "de");
        if (none.status != ORVOLOG_E_NO_CONFIG || none.hasLine) ++wrong;
        return wrong;
    };
    for (const uint32_t first : {withNames, uint32_t{ORVOLOG_FMT_TEXT}}) {
        // The first pass meets an empty registry; the later ones repeat the same calls and must
        // give the same failure, not a different one once the first attempt is over.
        for (int line = 0; line < 3; ++line) {
            EXPECT_EQ(wrongLines(first), 0) << std::hex << first << " line " << line;
            // The exclusive or picks the other set of flags: names with text gives text alone, and
            // text alone gives names with text. Both orders are tried this way.
            EXPECT_EQ(wrongLines(withNames ^ first ^ ORVOLOG_FMT_TEXT), 0) << std::hex << first << " line " << line;
        }
        EXPECT_EQ(RemoveAllLocalizers(&handle_->registry), ORVOLOG_OK);
    }
    EXPECT_EQ(format(application.get(), withNames, "de").line, failure);  // names and body in one line

    std::vector<int> wrong(8, 0);
    // Emptying the registry before each round makes the threads compete for the first use of the
    // pair ten times instead of once.
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(RemoveAllLocalizers(&handle_->registry), ORVOLOG_OK);
        std::vector<std::thread> threads;
        // Each thread writes only its own element, and the vector keeps its size while they run,
        // so no lock is needed. The counts are read after the joins.
        for (size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                // Neighbouring threads start with different flags: thread 0 begins with the names,
                // thread 1 with the text alone, and each alternates from there.
                for (int i = 0; i < 20; ++i) wrong[t] += wrongLines((t + i) % 2 == 0 ? withNames : ORVOLOG_FMT_TEXT);
            });
        for (std::thread &thread : threads) thread.join();
    }
    for (int count : wrong) EXPECT_EQ(count, 0);
}

TEST_F(FieldsTest, WholeLineWithEveryFlag) {
    MessagePtr m = applicationMessage();
    // 1,005 milliseconds after the epoch is one second and five milliseconds, shown in UTC as
    // 00:00:01.005.
    orvoLogSetMsgTimestamp(m.get(), 1005);
    orvoLogSetMsgPid(m.get(), 33);
    orvoLogSetMsgTid(m.get(), 44);
    orvoLogSetMsgFid(m.get(), 55);
    orvoLogSetMsgAppAttrWho(m.get(), "alice");
    orvoLogSetMsgText(m.get(), "not shown: the LIS has a text id");
    setTextId(m.get(), kTextId);
    // 0xFFFF sets all the flag bits the formatter looks at. No level appears even so, since
    // application messages carry none, and the plain text gives way to the LIS.
    EXPECT_EQ(format(m.get(), 0xFFFF, nullptr, true, "UTC").line,
              "01/01/70 00:00:01.005 [Application] PRD 5 ORG 6 PID:33 TID:44 File ID:55 "
              "[Nightly backup] [job-17] [Error] Q-6-812 [alice] "
              "text 812 locale - zone UTC resource res folder cfgdir");
}

// Whole lines from several threads at once, from a state where nothing is
// kept yet (labels, zones, audit formats, localizers): each thread's lines
// equal those of a single thread.
TEST_F(FieldsTest, WholeLinesFromThreadsAtOnceEqualASingleThreads) {
    // A LIS line of the pair and an audit line; each thread formats its own
    // copies, so the timestamps it sets are its own.
    const auto makeMessages = [this] {
        std::vector<MessagePtr> messages;
        messages.push_back(applicationMessage());
        setTextId(messages.back().get(), kTextId);
        messages.push_back(makeMessage(ORVOLOG_MSG_AUDIT));
        orvoLogSetMsgAuditWho(messages.back().get(), "admin");
        LIS *lis = orvoLisCreate(6);
        orvoLisAddUtf8String(lis, "bob");
        orvoLisAddUtf8String(lis, "carol");
        orvoLogSetMsgLis(messages.back().get(), lis);
        return messages;
    };
    const char *zones[] = {"Europe/Berlin", "America/Los_Angeles", "UTC+05:30"};
    // The first is 01:00 UTC on 29 March, when Berlin moves to 03:00; the second is an hour later,
    // 04:00 there. The third is 01:00 UTC on 25 October, when Berlin goes back to 02:00.
    const int64_t instants[] = {1774746000000, 1774749600000, 1792890000000};  // around Berlin's 2026 changes
    // Calls back for two messages, three zones and three instants, 18 lines in a fixed order. The
    // comparison in the threads relies on that order, as it finds the expected line by position.
    const auto formatAll = [&](const std::vector<MessagePtr> &messages, const auto &each) {
        for (const MessagePtr &m : messages)
            for (const char *zone : zones)
                for (int64_t ms : instants) {
                    orvoLogSetMsgTimestamp(m.get(), ms);
                    each(format(m.get(), 0xFFFF, "de", true, zone).line);
                }
    };
    std::vector<std::string> expected;
    formatAll(makeMessages(), [&](const std::string &line) { expected.push_back(line); });

    // The single-threaded run above has filled what the library keeps. It is dropped here so that
    // the threads start with nothing prepared and have to build it at the same time.
    RemoveAllLocalizers(&handle_->registry);
    orvoLog_cleanup(0);
    UResourceBundle *bundle = nullptr;  // in German, whichever thread comes first
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("de", nullptr, &bundle), ORVOLOG_OK);
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            const std::vector<MessagePtr> own = makeMessages();
            for (int round = 0; round < 20; ++round) {
                size_t index = 0;
                formatAll(own, [&](const std::string &line) {
                    // The index moves on whether or not the line matches, so one wrong line counts
                    // once and does not shift the comparison of those after it.
                    if (line != expected[index++]) ++wrong[t];
                });
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0);
}

TEST_F(FieldsTest, AllocationFailuresGiveALineOrStatusOneAndLeakNothing) {
    MessagePtr m = applicationMessage();
    setTextId(m.get(), kTextId);
    const uint32_t flags = kLocalizedHeader | ORVOLOG_FMT_TEXT;
    // With the localizer in place beforehand, the sweep covers the formatting of a line and not
    // the loading of the plug-in.
    ASSERT_EQ(format(m.get(), flags).status, ORVOLOG_OK);  // creates the localizer and its catalog
    // A marker that is neither null nor a real line, so the checks can tell an out place that was
    // written from one left alone.
    char *line = sentinel<char>();
    allocationSweep(
        [&] {
            // Set again for each run, so that no run sees the pointer an earlier one left behind.
            line = sentinel<char>();
            return LogFormatMessage(&handle_->registry, &handle_->contextTitles, nullptr, nullptr, flags,
                                    nullptr, m.get(), nullptr, &line);
        },
        [&](int status, bool) {
            // Success is allowed even when an allocation failed, so the second argument is
            // ignored: what matters is that success comes with a line and failure with a null
            // pointer and the general status.
            if (status == ORVOLOG_OK) {
                EXPECT_NE(line, nullptr);
            } else {
                EXPECT_EQ(status, ORVOLOG_E_FAILED);
                EXPECT_EQ(line, nullptr);
            }
        },
        [&] {
            // Runs with the marker still in place have no line to release, and the marker must not
            // reach orvoLogFree.
            if (line != sentinel<char>()) orvoLogFree(line);
        });
    // Texts the plug-in handed out during failed runs must have been given back too. The catalog
    // stays open with its localizer, so its count is checked only in TearDown.
    EXPECT_EQ(good_.calls().liveTexts, 0);
}

}  // namespace
}  // namespace orvolog::test
