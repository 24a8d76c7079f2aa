// The format stage: what stops a run before its first record, the lines
// and faults of records, and the warnings, each once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fields.h"
#include "format.h"
#include "records.h"
#include "sources.h"
#include "read_record.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::readRecord;
using orvolog::test::ScopedEnv;
using orvolog::test::TempDir;

// Drives the format stage by opening a Formatter with options and handing it records read from
// JSON text. What goes wrong comes back by three routes: open() returns false with a reason, a
// record's own fault or warning travels in its Formatted, and a missing bundle is told to the
// callback given at construction. The fixture keeps what that callback gets, so a test can check
// that it was told once or not at all.
class FormatterTest : public ::testing::Test {
protected:
    Formatter formatter_{[this](const std::string &warning) { warnings_.push_back(warning); }};
    std::vector<std::string> warnings_;
    TempDir dir_;
};

TEST(FormatterOpenTest, RefusesWhatCannotBeUsed) {
    TempDir dir;
    const std::string bad = dir.write("bad.toml", "[[localizer]]\nproduct = 1\n");
    const std::string badReason = bad + ":1: [[localizer]] lacks \"originator\"";
    FormatOptions zone, folder, config, named, usual;
    zone.timeZone = "Mars/Olympus";
    folder.l10nDir = dir.file("none");
    // One bad file serves three cases that differ only in configOrigin; the one left at the
    // default expects the bare reason.
    config.config = named.config = usual.config = bad;
    named.configOrigin = ConfigOrigin::Environment;
    usual.configOrigin = ConfigOrigin::UsualPlace;
    const struct {
        const char *name;
        FormatOptions options;
        std::string error;
    } cases[] = {
        {"unknown zone", zone, "unknown time zone \"Mars/Olympus\""},
        {"no folder", folder, "--l10n-dir: " + dir.file("none") + " is not a folder"},
        {"configuration option", config, badReason},
        {"configuration the variable names", named, "the configuration that ORVOLOG_CONFIG names cannot be used: " + badReason},
        {"configuration of a usual place", usual,
         "the configuration read by default cannot be used (--no-config reads none): " + badReason},
    };
    for (const auto &c : cases) {
        // A new Formatter for each case, so that nothing of a refused open() reaches the next.
        Formatter formatter([](const std::string &) {});
        std::string error;
        EXPECT_FALSE(formatter.open(c.options, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(FormatterTest, GivesLinesAndFaults) {
    FormatOptions options;
    options.fields = kDefaultFields;
    // Fixes the zone, so that time 0 gives 01/01/70 00:00:00.000 whatever the machine's own zone
    // is.
    options.timeZone = "UTC";
    std::string error;
    ASSERT_TRUE(formatter_.open(options, &error)) << error;
    EXPECT_EQ(warnings_, std::vector<std::string>{});

    const Formatted plain = formatter_.format(readRecord(R"({"type":0,"time":0,"text":"plain"})"));
    ASSERT_TRUE(plain.line);
    EXPECT_EQ(std::string(plain.line.get()), "01/01/70 00:00:00.000 [Debug] [no context] plain");
    EXPECT_EQ(plain.fault, "");

    // Refused by the library: no line, and its status text.
    const Formatted refused = formatter_.format(readRecord(R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})"));
    EXPECT_FALSE(refused.line);
    EXPECT_NE(refused.fault.find("Q-1-"), std::string::npos) << refused.fault;

    // A localized text without its originator: the line with its failure
    // text, and what the record lacks.
    const Formatted partial = formatter_.format(readRecord(R"({"type":2,"product":1,"lis":{"id":9}})"));
    EXPECT_TRUE(partial.line);
    EXPECT_EQ(partial.fault, "lacks the member \"originator\", which its localized text (\"lis\") needs");

    // Localized texts without a configuration: each such record carries the
    // warning, for the run to say once at the first of them.
    EXPECT_EQ(plain.warning, nullptr);
    ASSERT_NE(refused.warning, nullptr);
    // Compares the pointers, not the characters: both records must carry the very same string.
    EXPECT_EQ(partial.warning, refused.warning);
    // rfind from position 0 can match only at the start, so a result of 0 means the warning begins
    // with this text.
    EXPECT_EQ(std::string(partial.warning)
                  .rfind("records with a localized text (\"lis\") are formatted without a configuration", 0),
              0u);
    // Still empty: the warning about localized texts travels with the records and does not go to
    // the callback.
    EXPECT_EQ(warnings_, std::vector<std::string>{});
}

TEST_F(FormatterTest, MissingBundleSaysWhereItLookedOnce) {
    // Neither this folder nor the configured one is created, so the bundle is found in neither.
    const ScopedEnv resPath("ORVOLOG_RES_PATH", dir_.file("from-variable"));
    FormatOptions options;
    options.fields = ORVOLOG_FMT_MSGTYPE;
    options.config = dir_.write("tools.toml", "tools_res_dir = '" + dir_.file("from-config") + "'\n");  // literal: Windows' backslashes
    std::string error;
    ASSERT_TRUE(formatter_.open(options, &error)) << error;
    // Three records need a label, yet the list below holds one warning; one per record would make
    // three.
    for (int i = 0; i < 3; ++i) {
        const Formatted line = formatter_.format(readRecord(R"({"type":"application"})"));
        ASSERT_TRUE(line.line);
        EXPECT_EQ(std::string(line.line.get()), "[Application] ");
    }
    EXPECT_EQ(warnings_, std::vector<std::string>{"the framework's bundle \"kivo\" cannot be opened (looked in " +
                                                  dir_.file("from-variable") + " (ORVOLOG_RES_PATH) and " +
                                                  dir_.file("from-config") +
                                                  " (the tools resource folder)); labels and status texts are in "
                                                  "built-in English"});
}

}  // namespace
