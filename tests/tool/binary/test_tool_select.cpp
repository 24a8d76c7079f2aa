// orvolog-format end to end, the select stage: every filter alone and
// combined, --lines and --reverse, the grep over the localized text and its
// limits, --since and --until today in a zone, and the summary's counts.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

// Every filter alone and combined, --lines and --reverse, on the records
// above: which of them are shown, in order (1 is the first). The line that
// is not JSON is reported whatever the filters.
TEST_F(ToolTest, FiltersLinesAndReverseChooseTheRecords) {
    const std::string config = writeConfig();  // product 7 is PROD, its originator 8 ORIG
    const std::string file = write("r.jsonl", kChoiceRecords);
    const struct {
        std::vector<std::string> args;
        std::vector<int> shown;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6}},
        // --since is inclusive, --until exclusive; a record without a time passes neither.
        {{"--since", "@1797892860"}, {2, 3, 4, 5}},
        {{"--since", "@1797892859.999"}, {2, 3, 4, 5}},
        {{"--since", "@1797892860.001"}, {3, 4, 5}},
        {{"--until", "@1797892860"}, {1}},
        {{"--until", "2026-12-21T22:41:00.001Z"}, {1, 2}},
        {{"-S", "2026-12-21T22:41:00Z", "-U", "2026-12-21T22:43:00Z"}, {2, 3}},
        {{"-S", "2026-12-21T23:42:00+01:00"}, {3, 4, 5}},
        {{"-S", "2026-12-21 22:42"}, {3, 4, 5}},  // TZ=UTC: local time is UTC
        {{"-z", "Europe/Berlin", "-S", "2026-12-21T23:43"}, {4, 5}},  // Berlin is UTC+1 in December
        {{"-U", "2026-12-21"}, {}},
        {{"-S", "2026-12-22"}, {}},
        {{"--since=-1h", "--until=now"}, {}},  // none of the records is of the last hour
        {{"-S", "-100000d"}, {1, 2, 3, 4, 5}},  // a relative time as a separate argument
        // Severities: a name in any case or a number (it and every more severe
        // one), a range (both ends as given); none without a severity.
        {{"-p", "warning"}, {2, 4, 6}},
        {{"-p", "warning.."}, {2, 4, 6}},
        {{"-p", "..warning"}, {1, 2}},
        {{"-p", "warning..warning"}, {2}},
        {{"--severity", "CRITICAL"}, {4}},
        {{"-p", "2"}, {4, 6}},
        {{"-p", "warning..error"}, {2, 6}},
        // Types by name or number.
        {{"-t", "debug,audit"}, {3, 5}},
        {{"--type", "4"}, {5}},
        // Products by number or configured short name, with or without the originator; any of several.
        {{"--product", "7"}, {1, 2, 4, 5}},
        {{"--product", "7:8"}, {1, 4, 5}},
        {{"--product", "3", "--product", "7:9"}, {2, 3}},
        {{"-c", config, "--product", "PROD:ORIG"}, {1, 4, 5}},
        {{"-c", config, "--product", "PROD:9"}, {2}},
        // The grep reads the rendered text; no capital letter ignores case, -i always.
        {{"-g", "stock"}, {1, 2}},
        {{"-g", "on fire"}, {4}},
        {{"-g", "On Fire"}, {}},
        {{"-i", "-g", "On Fire"}, {4}},
        {{"-g", "logon succeeded$"}, {5}},
        {{"--invert-grep", "-g", "stock"}, {3, 4, 5, 6}},
        // Filters combine with AND.
        {{"-p", "warning..", "-t", "application", "-S", "@1797892800"}, {2, 4}},
        {{"-p", "info..", "--product", "7", "-g", "stock", "-U", "@1797892860"}, {1}},
        {{"-t", "application", "--invert-grep", "-g", "error"}, {1, 2, 4}},
        // The last N of what passes, newest first with --reverse.
        {{"-n", "2"}, {5, 6}},
        {{"-n", "2", "-p", "warning.."}, {4, 6}},
        {{"--lines", "10", "-t", "debug"}, {3}},
        {{"-n", "0"}, {}},
        {{"-n", "02"}, {5, 6}},
        {{"-n", "9223372036854775807"}, {1, 2, 3, 4, 5, 6}},  // the most there is
        {{"-n", "all"}, {1, 2, 3, 4, 5, 6}},
        {{"-r"}, {6, 5, 4, 3, 2, 1}},
        {{"-n", "2", "-r", "-g", "stock"}, {2, 1}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "text", file});
        std::string expected;
        for (const int shown : c.shown) expected += std::string(kChoiceTexts[shown - 1]) + "\n";
        std::string name;
        for (const std::string &arg : c.args) name += arg + " ";
        const ToolRun result = run(args);
        EXPECT_EQ(result.out, expected) << name;
        EXPECT_EQ(result.exit, 1) << name;
        EXPECT_EQ(result.err.rfind(file + ":7: not valid JSON: ", 0), 0u) << name << ": " << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << name << ": " << result.err;
    }
    // --product takes one value each time: a file right after it stays a file.
    const ToolRun productThenFile = run({"-f", "text", "--product", "7", file});
    std::string expected;
    for (const int shown : {1, 2, 4, 5}) expected += std::string(kChoiceTexts[shown - 1]) + "\n";
    EXPECT_EQ(productThenFile.out, expected) << productThenFile.err;
}

// --since reads a local time in a gap as the first instant after the gap and
// one that occurs twice as its first occurrence, alike with --tz and with
// TZ= and no --tz.
TEST_F(ToolTest, SinceReadsGapsAndOverlapsAlikeWithTzAndUnderTz) {
    const struct {
        const char *zone;
        const char *since;
        const char *firstShown;  // UTC
    } cases[] = {
        {"Europe/Berlin", "2026-03-29T02:14", "2026-03-29T01:00:00"},
        {"Europe/Berlin", "2026-10-25T02:30", "2026-10-25T00:30:00"},
        {"America/New_York", "2026-03-08T02:30", "2026-03-08T07:00:00"},
        {"America/New_York", "2026-11-01 01:30", "2026-11-01T05:30:00"},
        {"Australia/Lord_Howe", "2026-10-04T02:15", "2026-10-03T15:30:00"},
        {"Australia/Lord_Howe", "2026-04-05T01:45", "2026-04-04T14:45:00"},
    };
    for (const auto &c : cases) {
        const int64_t first = utcMs(c.firstShown);
        const std::string file =
            write("r.jsonl", R"({"type":0,"text":"before","time":)" + std::to_string(first - 1) + "}\n" +
                                 R"({"type":0,"text":"first","time":)" + std::to_string(first) + "}\n" +
                                 R"({"type":0,"text":"later","time":)" + std::to_string(first + 3600000) + "}\n");
        const ToolRun withTz = run({"-z", c.zone, "-S", c.since, "-f", "text", file});
        EXPECT_EQ(withTz.out, "first\nlater\n") << "--tz " << c.zone << " --since " << c.since << ": " << withTz.err;
#if !defined(_WIN32)  // TZ naming a zone of the database is POSIX's
        const ToolRun underTz = run({"-S", c.since, "-f", "text", file}, "", {std::string("TZ=") + c.zone});
        EXPECT_EQ(underTz.out, "first\nlater\n") << "TZ=" << c.zone << " --since " << c.since << ": " << underTz.err;
#endif
    }
}

// The grep reads the localized text as the line shows it, not the record;
// a record that a filter rejects is never formatted, so it asks for no
// localization (and warns of no configuration).
TEST_F(ToolTest, GrepReadsTheLocalizedTextAndRejectedRecordsAreNotFormatted) {
    const std::string file = write("r.jsonl", R"({"type":"application","product":7,"originator":8,"lis":{"id":812}})" "\n"
                                              R"({"type":"debug","text":"plain 812"})" "\n");
    const ToolRun localized = run({"-c", writeConfig(), "-f", "text", "-g", "^text 812 locale", file});
    EXPECT_EQ(localized.exit, 0) << localized.err;
    EXPECT_EQ(localized.out.rfind("text 812 locale - zone - resource cat", 0), 0u) << localized.out;
    EXPECT_EQ(lines(localized.out).size(), 1u) << localized.out;
    const ToolRun rejected = run({"-t", "debug", "-f", "text", file});
    EXPECT_EQ(rejected.exit, 0) << rejected.err;
    EXPECT_EQ(rejected.out, "plain 812\n");
    EXPECT_EQ(rejected.err, "");  // the LIS record was never formatted: no warning of a missing configuration
}

// A pattern cannot hold up the run: a search that needs more backtracking
// memory than its limit (a long text for (a|b)*) or runs past its time
// limit of about a second (nested repeats on a line of 30 x) is given up.
// Its record is reported in input order, on one thread or several, and not
// shown, with --invert-grep neither; the records after it are.
TEST_F(ToolTest, GrepGivesUpASearchPastItsLimits) {
    std::string records;
    for (const std::string &text : {std::string("fine 1"), std::string(1000000, 'a'), std::string(30, 'x'),
                                    std::string("other 4"), std::string("fine 5")})
        records += R"({"type":0,"text":")" + text + "\"}\n";
    const std::string file = write("r.jsonl", records);
    const std::string pattern = "^(a|b)*c|(x+x+)+y|fine";
    const std::string report = ": --grep gave up on the record, which is not shown: the match ";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input, label, shown;
        std::string summary;  // its count of the records, with --summary
    } cases[] = {
        {"a file in chunks, four threads", {"-j", "4", file}, "", file, "fine 1\nfine 5\n", ""},
        {"standard input line by line, one thread, inverted", {"-j", "1", "--invert-grep", "--summary"}, records,
         "<stdin>", "other 4\n", "records: 5 read, 1 shown, 4 filtered out, 0 failed to parse, 0 failed to render\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text", "-g", pattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = run(args, c.input);
        EXPECT_TRUE(result.out == c.shown) << c.name << ": " << result.out.substr(0, 200);  // not the long line whole
        const std::string reports = c.label + ":2" + report + "needed more backtracking memory than its limit\n" +
                                    c.label + ":3" + report + "ran past its time limit\n";
        EXPECT_EQ(result.err.substr(0, reports.size()), reports) << c.name;
        if (!c.summary.empty())
            EXPECT_EQ(result.err.substr(reports.size()).rfind("orvolog-format: " + c.summary, 0), 0u) << result.err;
        else
            EXPECT_EQ(result.err.size(), reports.size()) << result.err;
        EXPECT_EQ(result.exit, 1) << c.name;
    }
}

TEST_F(ToolTest, SummaryCountsWhatBecameOfTheRecords) {
    const std::string file = write("r.jsonl", kChoiceRecords);
    const std::string config = writeConfig();
    // One the library refuses, and one whose localized text fails (no
    // localizer for 9:9): both failed to render.
    const std::string failing = write("failing.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n"
                                                       R"({"type":2,"product":9,"originator":9,"lis":{"id":5}})" "\n");
    const ToolRun result = run({"--summary", "-c", config, "-t", "application,debug,5", "-n", "2", "-f", "text", file, failing});
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> shown = lines(result.out);
    ASSERT_EQ(shown.size(), 2u) << result.out;
    EXPECT_EQ(shown[0], "timeless error");
    EXPECT_NE(shown[1].find("; TextId=5; DefaultMsg=]"), std::string::npos) << shown[1];
    const std::vector<std::string> said = lines(result.err);
    ASSERT_EQ(said.size(), 5u) << result.err;
    EXPECT_EQ(said[2], "orvolog-format: records: 9 read, 2 shown, 5 filtered out, 1 failed to parse, 2 failed to render");
    EXPECT_EQ(said[3], "orvolog-format: by type: debug 1, diagnostic 0, application 5, context 0, audit 1, unlabelled 1");
    EXPECT_EQ(said[4], "orvolog-format: by severity: info 1, warning 1, error 1, critical 1, emergency 0, none 4");
}

// A plain file without faults goes out a chunk at a time, each chunk's
// outputs in one piece: the summary still counts each record that is
// shown and each that a filter rejects, before formatting (--severity) or
// after it (--grep), on one thread and on several.
TEST_F(ToolTest, SummaryCountsExactlyOverWholeChunks) {
    constexpr int kRecords = 6000;  // several chunks
    std::string records;
    int shownCount = 0, bySeverity[5] = {};
    for (int i = 0; i < kRecords; ++i) {
        const int severity = i % 5;
        records += R"({"type":"application","severity":)" + std::to_string(severity) + R"(,"text":"record )" +
                   std::to_string(i) + (i % 3 == 0 ? " odd" : "") + "\"}\n";
        if (i % 7 == 0) records += "\n";  // blank lines are no records
        ++bySeverity[severity];
        if (severity >= 1 && severity <= 2 && i % 3 != 0) ++shownCount;
    }
    ASSERT_GT(records.size(), 2 * orvolog::tool::kChunkBytes);
    const std::string file = write("clean.jsonl", records);
    for (const char *jobs : {"1", "4"}) {
        const ToolRun result = run({"-j", jobs, "--summary", "-p", "warning..error", "--invert-grep", "-g", "odd$",
                                    "-f", "text", file});
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(lines(result.out).size(), static_cast<size_t>(shownCount)) << "-j " << jobs;
        const std::vector<std::string> said = lines(result.err);
        ASSERT_EQ(said.size(), 3u) << result.err;
        EXPECT_EQ(said[0], "orvolog-format: records: " + std::to_string(kRecords) + " read, " +
                               std::to_string(shownCount) + " shown, " + std::to_string(kRecords - shownCount) +
                               " filtered out, 0 failed to parse, 0 failed to render")
            << "-j " << jobs;
        EXPECT_EQ(said[1], "orvolog-format: by type: debug 0, diagnostic 0, application " + std::to_string(kRecords) +
                               ", context 0, audit 0, unlabelled 0");
        EXPECT_EQ(said[2], "orvolog-format: by severity: info " + std::to_string(bySeverity[0]) + ", warning " +
                               std::to_string(bySeverity[1]) + ", error " + std::to_string(bySeverity[2]) +
                               ", critical " + std::to_string(bySeverity[3]) + ", emergency " +
                               std::to_string(bySeverity[4]) + ", none 0");
    }
}

// --since today takes a record at midnight in the zone (00:00:00.000) and
// --until today leaves it out, with the millisecond before it the other way
// round. "today" is the tool's own clock's: a run that straddles midnight is
// made again.
TEST_F(ToolTest, TodayTakesTheRecordAtMidnightInTheZone) {
    constexpr int64_t kDay = 86400000, kOffset = 19800000;  // UTC+05:30
    const auto midnightNow = [] {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return (now + kOffset) / kDay * kDay - kOffset;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t midnight = midnightNow();
        const std::string file = write("today.jsonl", textRecord("before", midnight - 1) +
                                                          textRecord("midnight", midnight) +
                                                          textRecord("after", midnight + 1));
        const ToolRun since = run({"-z", "UTC+05:30", "-f", "text", "--since", "today", file});
        const ToolRun until = run({"-z", "UTC+05:30", "-f", "text", "--until", "today", file});
        if (midnightNow() != midnight) continue;
        EXPECT_EQ(since.out, "midnight\nafter\n") << since.err;
        EXPECT_EQ(until.out, "before\n") << until.err;
        return;
    }
    ADD_FAILURE() << "midnight came during each run";
}

}  // namespace
