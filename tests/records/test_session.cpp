// The records library through its interface: sessions from option texts
// (every bad option a status and the tool's own message), the block call
// (output, ordered reports, counts), derived sessions, out places left as
// they were on failure, and one session on several
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "orvoLogRecords.h"
#include "test_support.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SessionCloser {
    void operator()(orvoLogRecordsSession *session) const { orvoLogRecordsCloseSession(session); }
};
using Session = std::unique_ptr<orvoLogRecordsSession, SessionCloser>;
struct ResultFreer {
    void operator()(orvoLogRecordsResult *result) const { orvoLogRecordsFreeResult(result); }
};
using Result = std::unique_ptr<orvoLogRecordsResult, ResultFreer>;

std::vector<orvoLogRecordsOption> optionsOf(const Pairs &pairs) {
    std::vector<orvoLogRecordsOption> options;
    for (const auto &[name, value] : pairs) options.push_back({name.c_str(), value.c_str()});
    return options;
}

// The session of the pairs, or its status and message.
struct Opened {
    int32_t status;
    std::string message;
    Session session;
};

Opened open(const Pairs &pairs, const orvoLogRecordsSession *parent = nullptr) {
    const std::vector<orvoLogRecordsOption> options = optionsOf(pairs);
    static char place;
    auto *sentinel = reinterpret_cast<orvoLogRecordsSession *>(&place);
    orvoLogRecordsSession *made = sentinel;
    char *message = nullptr;
    const auto count = static_cast<uint32_t>(options.size());
    const int32_t status = parent != nullptr
                               ? orvoLogRecordsDeriveSession(parent, options.data(), count, &made, &message)
                               : orvoLogRecordsOpenSession(options.data(), count, &made, &message);
    Opened opened{status, message != nullptr ? message : "", nullptr};
    orvoLogRecordsFree(message);
    if (status == ORVOLOG_RECORDS_OK) opened.session.reset(made);
    else EXPECT_EQ(made, sentinel) << "a failed making left its out place as it was";
    return opened;
}

Session session(const Pairs &pairs) {
    Opened opened = open(pairs);
    EXPECT_EQ(opened.status, ORVOLOG_RECORDS_OK) << opened.message;
    return std::move(opened.session);
}

Result format(orvoLogRecordsSession *session, const std::string &block) {
    orvoLogRecordsResult *result = nullptr;
    EXPECT_EQ(orvoLogRecordsFormat(session, block.data(), block.size(), 0, &result), ORVOLOG_RECORDS_OK);
    return Result(result);
}

std::string outputOf(const orvoLogRecordsResult &result) { return {result.output, result.outputLength}; }

TEST(RecordsSessionTest, EachBadOptionIsAStatusWithTheToolsMessage) {
    const struct {
        Pairs pairs;
        int32_t status;
        std::string message;
    } cases[] = {
        {{{"since", "yesterdayish"}},
         ORVOLOG_RECORDS_E_OPTION,
         "--since: \"yesterdayish\" is not a time: expected an ISO 8601 date and time (2026-12-21, "
         "2026-12-21T22:40:00.5, with Z or +01:00 for an offset), a time of day (22:40), @SECONDS since the epoch, a "
         "relative time (-2h, -30min, -7d) or now, today, yesterday, tomorrow"},
        {{{"severity", "loud"}},
         ORVOLOG_RECORDS_E_OPTION,
         "--severity: \"loud\" is not a severity or range: expected a name (info, warning, error, critical, "
         "emergency) or a number 0 to 4, or a range such as warning.., ..error, warning..critical"},
        {{{"type", "bogus"}},
         ORVOLOG_RECORDS_E_OPTION,
         "--type: unknown message type \"bogus\" (known: debug, diagnostic, application, context, audit, or a number "
         "0 to 5)"},
        {{{"tz", "Mars/Base"}},
         ORVOLOG_RECORDS_E_OPTION,
         "unknown time zone \"Mars/Base\" (a name of the time-zone database such as Europe/Berlin, UTC, or a fixed "
         "offset east of Greenwich such as UTC+05:30 or GMT-8 (8 hours west, the opposite of the database's "
         "Etc/GMT-8))"},
        {{{"grep", "("}}, ORVOLOG_RECORDS_E_OPTION,
         "--grep: \"(\" is not a regular expression: U_REGEX_MISMATCHED_PAREN at character 2"},
        {{{"output-format", "xml"}}, ORVOLOG_RECORDS_E_OPTION,
         "--output-format: \"xml\" is not one of line, json, json-seq, csv"},
        {{{"time-format", "x"}}, ORVOLOG_RECORDS_E_OPTION, "--time-format: \"x\" is not one of legacy, iso, iso-utc, epoch"},
        {{{"max-record-size", "0"}},
         ORVOLOG_RECORDS_E_OPTION,
         "--max-record-size: \"0\" is not a size: a whole number of bytes from 1, with K, M or G for 1024, 1024^2 or "
         "1024^3 of them"},
        {{{"product", "nosuch"}},
         ORVOLOG_RECORDS_E_OPTION,
         "--product: \"nosuch\" is neither a product number nor the short name of a product in the configuration"},
        {{{"no-handle", ""}, {"l10n-dir", "."}},
         ORVOLOG_RECORDS_E_OPTION,
         "--no-handle cannot go with --l10n-dir: configured localizers, titles and folders apply through the handle"},
        {{{"raw", "maybe"}}, ORVOLOG_RECORDS_E_OPTION, "--raw: a flag takes 1, true, 0 or false, not \"maybe\""},
        {{{"colour", "1"}}, ORVOLOG_RECORDS_E_OPTION, "unknown option \"colour\""},
        // The first bad option in the tool's order is the one told.
        {{{"type", "bogus"}, {"since", "never"}}, ORVOLOG_RECORDS_E_OPTION, ""},
        {{{"l10n-dir", "/nonexistent/folder"}}, ORVOLOG_RECORDS_E_SETUP,
         "--l10n-dir: /nonexistent/folder is not a folder"},
    };
    for (const auto &c : cases) {
        const Opened opened = open(c.pairs);
        EXPECT_EQ(opened.status, c.status) << c.pairs[0].first;
        if (!c.message.empty()) EXPECT_EQ(opened.message, c.message);
        else EXPECT_EQ(opened.message.rfind("--since: ", 0), 0u) << opened.message;
    }
}

TEST(RecordsSessionTest, NullArgumentsAreStatuses) {
    orvoLogRecordsSession *made = nullptr;
    EXPECT_EQ(orvoLogRecordsOpenSession(nullptr, 1, &made, nullptr), ORVOLOG_RECORDS_E_INVALID_ARG);
    EXPECT_EQ(orvoLogRecordsOpenSession(nullptr, 0, nullptr, nullptr), ORVOLOG_RECORDS_E_INVALID_ARG);
    const orvoLogRecordsOption unnamed{nullptr, "x"};
    EXPECT_EQ(orvoLogRecordsOpenSession(&unnamed, 1, &made, nullptr), ORVOLOG_RECORDS_E_INVALID_ARG);
    EXPECT_EQ(made, nullptr);
    orvoLogRecordsResult *result = nullptr;
    EXPECT_EQ(orvoLogRecordsFormat(nullptr, "", 0, 0, &result), ORVOLOG_RECORDS_E_INVALID_ARG);
    const Session s = session({});
    EXPECT_EQ(orvoLogRecordsFormat(s.get(), nullptr, 1, 0, &result), ORVOLOG_RECORDS_E_INVALID_ARG);
    EXPECT_EQ(orvoLogRecordsFormat(s.get(), "", 0, 0, nullptr), ORVOLOG_RECORDS_E_INVALID_ARG);
    EXPECT_EQ(orvoLogRecordsHeader(nullptr, nullptr), ORVOLOG_RECORDS_E_INVALID_ARG);
    EXPECT_EQ(result, nullptr);
    orvoLogRecordsCloseSession(nullptr);
    orvoLogRecordsFreeResult(nullptr);
    orvoLogRecordsFree(nullptr);
}

TEST(RecordsSessionTest, ABlockGivesItsOutputReportsInLineOrderAndCounts) {
    const Session s = session({{"fields", "msgtype,severity,text"}, {"max-record-size", "200"}});
    const std::string block = "{\"type\":\"application\",\"severity\":1,\"text\":\"one\"}\n"
                              "\n"
                              "not json\n"
                              "{\"type\":\"debug\",\"text\":\"two\"}\r\n"
                              "{\"type\":\"application\",\"text\":\"" + std::string(300, 'x') + "\"}\n"
                              "{\"type\":\"audit\",\"lis\":{\"id\":99}}\n"
                              "{\"type\":\"application\",\"severity\":3,\"text\":\"last, no newline\"}";
    const Result result = format(s.get(), block);
    ASSERT_NE(result, nullptr);
    const std::string output = outputOf(*result);
    EXPECT_EQ(output.find("one"), output.find("[Warning]") + 10) << output;
    EXPECT_NE(output.find("two"), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 17), "last, no newline\n");
    ASSERT_EQ(result->shownCount, 3u);
    EXPECT_EQ(result->shown[0].line, 1u);
    EXPECT_EQ(result->shown[1].line, 4u);
    EXPECT_EQ(result->shown[2].line, 7u);
    EXPECT_EQ(result->shown[2].end, result->outputLength);
    EXPECT_EQ(output.substr(0, result->shown[0].end).find('\n'), result->shown[0].end - 1);
    ASSERT_EQ(result->reportCount, 3u);
    const uint64_t lines[] = {3, 5, 6};
    for (uint64_t k = 0; k < 3; ++k) {
        EXPECT_EQ(result->reports[k].line, lines[k]);
        EXPECT_EQ(result->reports[k].status, ORVOLOG_RECORDS_R_PARSE) << result->reports[k].message;
    }
    EXPECT_STREQ(result->reports[1].message, "record too long: 332 bytes (--max-record-size is 200)");
    EXPECT_STREQ(result->reports[2].message, "member \"lis.id\": unknown audit number 99 (known: 1 to 12)");
    const orvoLogRecordsCounts &counts = result->counts;
    EXPECT_EQ(counts.lines, 7u);
    EXPECT_EQ(counts.read, 6u);
    EXPECT_EQ(counts.shown, 3u);
    EXPECT_EQ(counts.parseFailed, 3u);
    EXPECT_EQ(counts.filteredOut, 0u);
    EXPECT_EQ(counts.byType[2], 2u);
    EXPECT_EQ(counts.byType[0], 1u);
    EXPECT_EQ(counts.bySeverity[1], 1u);
    EXPECT_EQ(counts.bySeverity[3], 1u);
    EXPECT_EQ(counts.withoutSeverity, 1u);
}

// Each record that parsed with a time gives its line, time and severity,
// filtered out or not; one without a time, or that does not parse, none.
TEST(RecordsSessionTest, ABlockGivesTheTimeAndSeverityOfEachTimedRecord) {
    const Session s = session({{"severity", "error.."}});
    const std::string block = "{\"type\":\"application\",\"time\":-1500,\"severity\":2,\"text\":\"a\"}\n"
                              "{\"type\":\"application\",\"severity\":2,\"text\":\"no time\"}\n"
                              "not json\n"
                              "{\"type\":\"debug\",\"time\":2000,\"text\":\"none\"}\n"
                              "{\"type\":\"application\",\"time\":3000,\"severity\":9,\"text\":\"other\"}\n"
                              "{\"type\":\"application\",\"time\":4000,\"severity\":0,\"text\":\"filtered\"}\n";
    const Result result = format(s.get(), block);
    ASSERT_NE(result, nullptr);
    const orvoLogRecordsTimed want[] = {{1, -1500, 2, 0}, {4, 2000, -1, 0}, {5, 3000, 5, 0}, {6, 4000, 0, 0}};
    ASSERT_EQ(result->timedCount, std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        EXPECT_EQ(result->timed[k].line, want[k].line) << k;
        EXPECT_EQ(result->timed[k].time, want[k].time) << k;
        EXPECT_EQ(result->timed[k].severity, want[k].severity) << k;
        EXPECT_EQ(result->timed[k].reserved, 0) << k;
    }
}

TEST(RecordsSessionTest, FiltersAndFormsComeFromTheOptions) {
    const std::string block = "{\"type\":\"application\",\"severity\":2,\"time\":1000,\"text\":\"a,b\"}\n"
                              "{\"type\":\"application\",\"severity\":0,\"time\":2000,\"text\":\"quiet\"}\n";
    const Session csv = session({{"fields", "severity,text"}, {"output-format", "csv"}, {"severity", "warning.."}});
    char *header = nullptr;
    ASSERT_EQ(orvoLogRecordsHeader(csv.get(), &header), ORVOLOG_RECORDS_OK);
    EXPECT_STREQ(header, "severity,text\r\n");
    orvoLogRecordsFree(header);
    Result result = format(csv.get(), block);
    EXPECT_EQ(outputOf(*result), "Error,\"a,b\"\r\n");
    EXPECT_EQ(result->counts.filteredOut, 1u);

    const Session json = session({{"fields", "text"}, {"output-format", "json"}, {"grep", "QUIET"}, {"ignore-case", "1"}});
    ASSERT_EQ(orvoLogRecordsHeader(json.get(), &header), ORVOLOG_RECORDS_OK);
    EXPECT_STREQ(header, "");
    orvoLogRecordsFree(header);
    result = format(json.get(), block);
    EXPECT_EQ(result->counts.shown, 1u);
    EXPECT_NE(outputOf(*result).find("\"body\":\"quiet\""), std::string::npos) << outputOf(*result);

    const Session epoch = session({{"fields", "time,text"}, {"time-format", "epoch"}, {"until", "@1.5"}});
    result = format(epoch.get(), block);
    EXPECT_EQ(outputOf(*result), "1000 a,b\n");
}

// CSV cuts each record's one line into its cells: a text that holds what
// ends a field ("] ") stays whole, the file id stands with the PID (and with
// the TID, which the line holds between them), and a header the library cut
// at its room shows each field as formatted alone.
TEST(RecordsSessionTest, CsvCellsAreTheFieldsAsTheLibraryWritesEachAlone) {
    const std::string longWho(1100, 'w');
    const std::string block = R"({"type":"application","time":0,"pid":3,"who":"a] [b] ","text":"x] y"})"
                              "\n"
                              R"({"type":"application","time":0,"who":")" + longWho + R"(","text":"t"})" + "\n";
    const Session csv = session({{"fields", "pid,who,text"}, {"output-format", "csv"}});
    const Result result = format(csv.get(), block);
    EXPECT_EQ(outputOf(*result), "PID:3 File ID:0,a] [b] ,x] y\r\n"
                                 "PID:0 File ID:0,[" + longWho.substr(0, 1022) + ",t\r\n");
    const std::string ids = R"({"type":"application","time":0,"pid":3,"tid":40,"fid":5,"text":"x"})"
                            "\n"
                            R"({"type":"application","time":0,"pid":12,"tid":6,"fid":789,"text":"y"})"
                            "\n";
    const Session both = session({{"fields", "pid,tid,text"}, {"output-format", "csv"}});
    const Result cells = format(both.get(), ids);
    EXPECT_EQ(outputOf(*cells), "PID:3 File ID:5,TID:40 File ID:5,x\r\n"
                                "PID:12 File ID:789,TID:6 File ID:789,y\r\n");
}

// A cell is quoted for a comma, a quote, a tab, CR or LF wherever it stands
// in the cell, at its start, inside its first sixteen bytes, across them or
// well past them, and only for those (--raw keeps CR and LF as they are).
TEST(RecordsSessionTest, CsvCellIsQuotedForAQuotingByteAnywhereInIt) {
    const Session csv = session({{"fields", "text"}, {"output-format", "csv"}, {"raw", ""}});
    const struct {
        std::string_view byte, inJson;
    } quoting[] = {{",", ","}, {"\"", "\\\""}, {"\t", "\\t"}, {"\r", "\\r"}, {"\n", "\\n"}};
    for (const auto &q : quoting) {
        for (const size_t at : {0, 15, 16, 31, 40}) {
            const std::string before(at, 'a'), after(7, 'b');
            const std::string record = R"({"type":"debug","time":0,"text":")" + before + std::string(q.inJson) +
                                       after + "\"}\n";
            const std::string cell = before + (q.byte == "\"" ? "\"\"" : std::string(q.byte)) + after;
            EXPECT_EQ(outputOf(*format(csv.get(), record)), "\"" + cell + "\"\r\n") << at << " " << q.inJson;
        }
    }
    const std::string plain(40, 'a');
    EXPECT_EQ(outputOf(*format(csv.get(), R"({"type":"debug","time":0,"text":")" + plain + "\"}\n")),
              plain + "\r\n");
}

// A record whose strings hold invalid UTF-8 is shown in every form as the
// same record holding U+FFFD for each maximal ill-formed part (a stray
// byte, a cut sequence, an overlong form, a surrogate) would be, and told
// as a warning of its own status: it counts as shown. Invalid bytes
// outside the strings leave the line no JSON; a record filtered out is not
// told.
TEST(RecordsSessionTest, InvalidUtf8InAStringIsShownWithReplacementsAndToldAsAWarning) {
    const std::string block = "{\"type\":\"application\",\"text\":\"a\xff" "b\xe2\x82" "c\xf0\x9f\x98\"}\n"
                              "{\"type\":\"application\",\"text\":\"ok\"}\n"
                              "{\"type\":\"application\",\"who\":\"\xc0\xaf\",\"text\":\"\xed\xa0\x80!\"}\n"
                              "{\"type\":\"application\",\"text\":\"x\"\xff}\n"
                              "{\"type\":\"application\",\"text\":\"quiet \xff\"}\n";
    const std::string fffd = "\xef\xbf\xbd";
    const std::string replaced = "{\"type\":\"application\",\"text\":\"a" + fffd + "b" + fffd + "c" + fffd + "\"}\n" +
                                 "{\"type\":\"application\",\"text\":\"ok\"}\n" +
                                 "{\"type\":\"application\",\"who\":\"" + fffd + fffd + "\",\"text\":\"" + fffd +
                                 fffd + fffd + "!\"}\n";
    for (const char *form : {"line", "json", "csv"}) {
        const Session s = session({{"fields", "who,text"}, {"output-format", form}, {"grep", "^(?!quiet)"}});
        const Result result = format(s.get(), block);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(outputOf(*result), outputOf(*format(s.get(), replaced))) << form;
        // The JSON form echoes the record's own strings as UTF-8 on every system.
        if (std::string(form) == "json") {
            EXPECT_NE(outputOf(*result).find("\"text\":\"a" + fffd + "b" + fffd + "c" + fffd + "\""), std::string::npos);
        }
        ASSERT_EQ(result->reportCount, 3u) << form;
        const std::pair<uint64_t, int32_t> want[] = {
            {1, ORVOLOG_RECORDS_R_UTF8}, {3, ORVOLOG_RECORDS_R_UTF8}, {4, ORVOLOG_RECORDS_R_PARSE}};
        for (size_t k = 0; k < std::size(want); ++k) {
            EXPECT_EQ(result->reports[k].line, want[k].first) << form;
            EXPECT_EQ(result->reports[k].status, want[k].second) << form << ": " << result->reports[k].message;
        }
        EXPECT_STREQ(result->reports[0].message,
                     "invalid UTF-8 in the record's strings, each ill-formed sequence shown as U+FFFD");
        EXPECT_STREQ(result->reports[2].message, "not valid JSON: The input is not valid UTF-8");
        EXPECT_EQ(result->counts.shown, 3u) << form;
        EXPECT_EQ(result->counts.parseFailed, 1u) << form;
        EXPECT_EQ(result->counts.renderFailed, 0u) << form;
        EXPECT_EQ(result->counts.filteredOut, 1u) << form;
    }
}

TEST(RecordsSessionTest, PaddedAndUnpaddedBlocksGiveTheSameBytes) {
    const Session s = session({{"fields", "pid,text"}});
    const std::string block = "{\"type\":\"application\",\"pid\":7,\"text\":\"x\"}";
    const Result plain = format(s.get(), block);
    std::string padded = block + std::string(ORVOLOG_RECORDS_PADDING, '\0');
    orvoLogRecordsResult *result = nullptr;
    ASSERT_EQ(orvoLogRecordsFormat(s.get(), padded.data(), block.size(), ORVOLOG_RECORDS_PADDED, &result),
              ORVOLOG_RECORDS_OK);
    const Result withPadding(result);
    EXPECT_EQ(outputOf(*plain), "PID:7 File ID:0 x\n");
    EXPECT_EQ(outputOf(*withPadding), outputOf(*plain));
}

// What a block gave, in one text to compare: the output, each report and
// each record shown and timed, and the counts.
std::string describe(const orvoLogRecordsResult &result) {
    std::string text = outputOf(result);
    for (uint64_t k = 0; k < result.reportCount; ++k) {
        const orvoLogRecordsReport &report = result.reports[k];
        text += "\nreport " + std::to_string(report.line) + " " + std::to_string(report.status) + " " +
                std::to_string(report.libraryStatus) + " " + report.message;
    }
    for (uint64_t k = 0; k < result.shownCount; ++k)
        text += "\nshown " + std::to_string(result.shown[k].line) + " " + std::to_string(result.shown[k].end);
    for (uint64_t k = 0; k < result.timedCount; ++k)
        text += "\ntimed " + std::to_string(result.timed[k].line) + " " + std::to_string(result.timed[k].time) + " " +
                std::to_string(result.timed[k].severity);
    const orvoLogRecordsCounts &c = result.counts;
    for (const uint64_t count : {c.lines, c.read, c.shown, c.filteredOut, c.parseFailed, c.renderFailed})
        text += " " + std::to_string(count);
    return text;
}

// The records of the sweeps: a plain one, one whose text the sample
// localization library renders through the examples' configuration, and an
// audit record, whose text comes from the framework's bundle.
struct SweptRecord {
    const char *name;
    const char *line;
};
const SweptRecord kSweptRecords[] = {
    {"Plain", "{\"type\":\"application\",\"time\":1797892800000,\"product\":42,\"originator\":7,\"pid\":7,"
              "\"context\":5002,\"severity\":2,\"who\":\"scand\",\"text\":\"plain\"}"},
    {"Localized", "{\"type\":\"application\",\"time\":1797892802004,\"product\":42,\"originator\":7,\"pid\":7,"
                  "\"context\":5002,\"severity\":0,\"who\":\"scand\",\"lis\":{\"id\":1003,\"args\":[{\"wide\":"
                  "\"Zo\xc3\xab\"},{\"utf8\":\"T-03\"}]}}"},
    {"Audit", "{\"type\":\"audit\",\"time\":1797913320000,\"product\":42,\"originator\":7,\"audit_who\":\"admin\","
              "\"audit_outcome\":0,\"lis\":{\"id\":6,\"args\":[{\"utf8\":\"mgarcia\"},{\"utf8\":\"admin\"}]}}"},
};

// Every field but the short names: a line whose localizer could not be made
// for want of memory shows none, as the formatting library makes such lines.
constexpr char kSweptFields[] =
    "date,time,msgtype,product-id,originator-id,pid,tid,context,severity,umi,text,who,level,context-token";

struct SweepCase {
    const char *form;
    const char *fields;
    bool persistent;  // every allocation from the Nth on fails, not the Nth alone
};
const SweepCase kSweepCases[] = {
    {"line", "pid,text", false},   {"line", kSweptFields, false}, {"json", kSweptFields, false},
    {"csv", kSweptFields, false},  {"line", kSweptFields, true},  {"csv", kSweptFields, true},
};

class RecordsMemoryTest : public ::testing::TestWithParam<std::tuple<SweepCase, SweptRecord>> {};

// What the process keeps beyond its sessions (the configuration loaded, the
// framework's bundle, ICU), released as a program does at its end, so that
// each run of a sweep opens them anew.
void releaseWhatTheProcessKeeps() {
    orvoLogCfgClear();
    orvoLog_cleanup(1);
}

// Session and block alike: each run with a failed allocation gives
// ORVOLOG_RECORDS_E_NO_MEMORY and leaves its out place as it was, or gives
// what a run without failures gives; and leaks nothing.
TEST_P(RecordsMemoryTest, EveryFailedAllocationIsNoMemoryOrTheWholeResult) {
    const auto &[c, record] = GetParam();
    const std::string config = std::string(ORVOLOG_BUILD_EXAMPLES_DIR) + "/orvolog.toml";
    const Pairs pairs = {{"config", config}, {"fields", c.fields}, {"output-format", c.form}};
    const std::vector<orvoLogRecordsOption> options = optionsOf(pairs);
    const std::string block = std::string(record.line) + "\n" + record.line + "\n";
    // A run without failures.
    std::string expected, expectedOutput;
    {
        const Session warm = session(pairs);
        const Result result = format(warm.get(), block);
        expected = describe(*result);
        expectedOutput = outputOf(*result);
    }
    releaseWhatTheProcessKeeps();
    SCOPED_TRACE(expected);
    const auto sessionSentinel = orvolog::test::sentinel<orvoLogRecordsSession>();
    const auto resultSentinel = orvolog::test::sentinel<orvoLogRecordsResult>();
    orvoLogRecordsSession *made = sessionSentinel;
    orvoLogRecordsResult *result = resultSentinel;
    char *message = orvolog::test::sentinel<char>();
    int32_t opened = 0;
    int run = 0;
    const int runs = orvolog::test::allocationSweep(
        [&] {
            made = sessionSentinel;
            result = resultSentinel;
            message = orvolog::test::sentinel<char>();
            opened = orvoLogRecordsOpenSession(options.data(), static_cast<uint32_t>(options.size()), &made, &message);
            if (opened != ORVOLOG_RECORDS_OK) return opened;
            return static_cast<int>(orvoLogRecordsFormat(made, block.data(), block.size(), 0, &result));
        },
        [&](int status, bool) {
            ++run;
            SCOPED_TRACE("allocation " + std::to_string(run) + " failed");
            if (opened != ORVOLOG_RECORDS_OK) {
                EXPECT_EQ(opened, ORVOLOG_RECORDS_E_NO_MEMORY) << (message != orvolog::test::sentinel<char>() && message != nullptr ? message : "");
                EXPECT_EQ(made, sessionSentinel);
                EXPECT_EQ(message, orvolog::test::sentinel<char>());
                return;
            }
            EXPECT_EQ(message, nullptr);
            if (status != ORVOLOG_RECORDS_OK) {
                EXPECT_EQ(status, ORVOLOG_RECORDS_E_NO_MEMORY);
                EXPECT_EQ(result, resultSentinel);
                return;
            }
            const std::string got = describe(*result);
            if (got == expected) return;
            // The one way a record may differ: the formatting library could
            // not render its localized text (it could not make the
            // localizer, load its library or open its catalog) and shows its
            // failure text in its place; the record counts as failed.
            const std::regex failureText("\\[[^\\[\\]]* Locale=[^;]*; TextId=1003; DefaultMsg=\\]");
            const std::string output = outputOf(*result);
            const auto failures = std::distance(std::sregex_iterator(output.begin(), output.end(), failureText),
                                                std::sregex_iterator());
            // JSON shows the body twice (the line, the body, each made in a
            // call of its own); the line and CSV (whose cells are cut from
            // the line) show it once.
            if (std::string(c.form) != "json") {
                EXPECT_EQ(result->counts.renderFailed, static_cast<uint64_t>(failures));
            }
            EXPECT_GT(result->counts.renderFailed, 0u) << got;
            // The rendered text, in whichever code page ICU took (UTF-8, '?'
            // for ASCII, windows-1252 on Windows): each run releases ICU,
            // which takes its default one anew.
            const std::regex renderedText("Picker Zo(\\?|\xc3\xab|\xeb) signed on at terminal T-03");
            EXPECT_EQ(std::regex_replace(std::regex_replace(output, failureText, "TEXT"), renderedText, "TEXT"),
                      std::regex_replace(expectedOutput, renderedText, "TEXT"));
        },
        [&] {
            if (result != resultSentinel) orvoLogRecordsFreeResult(result);
            if (made != sessionSentinel) orvoLogRecordsCloseSession(made);
            if (message != orvolog::test::sentinel<char>()) orvoLogRecordsFree(message);
            releaseWhatTheProcessKeeps();
        },
        c.persistent);
    EXPECT_GT(runs, 3);
}

INSTANTIATE_TEST_SUITE_P(Sweep, RecordsMemoryTest,
                         ::testing::Combine(::testing::ValuesIn(kSweepCases), ::testing::ValuesIn(kSweptRecords)),
                         [](const auto &info) {
                             const SweepCase &c = std::get<0>(info.param);
                             std::string name = std::string(c.form) + (c.fields == kSweptFields ? "Fields" : "PidText") +
                                                (c.persistent ? "FromThenOn" : "Once") + std::get<1>(info.param).name;
                             return name;
                         });

// Closing a session releases what it made and nothing of the process: a
// session still open formats a record of a pair it meets only afterwards
// through the configuration the core loaded, as it would have before.
TEST(RecordsSessionTest, ClosingASessionLeavesTheOthersAsTheyWere) {
    const std::string config = std::string(ORVOLOG_BUILD_EXAMPLES_DIR) + "/orvolog.toml";
    const Pairs pairs = {{"config", config}, {"fields", "product-name,originator-name,text"}};
    const Session staying = session(pairs);
    const auto shown = [&](int originator) {
        return outputOf(*format(staying.get(), "{\"type\":\"application\",\"product\":42,\"originator\":" +
                                                   std::to_string(originator) + ",\"text\":\"t\"}\n"));
    };
    EXPECT_EQ(shown(7), "Storeman DockScan t\n");
    { const Session closing = session(pairs); }
    EXPECT_EQ(shown(9), "Storeman ColdWatch t\n");
}

TEST(RecordsSessionTest, ADerivedSessionChangesHowRecordsAreShownButNotTheirFormatting) {
    const Session parent = session({{"fields", "severity,text"}, {"locale", "de"}});
    const std::string block = "{\"type\":\"application\",\"severity\":2,\"text\":\"x\"}\n";
    Opened derived = open({{"color", "1"}}, parent.get());
    ASSERT_EQ(derived.status, ORVOLOG_RECORDS_OK) << derived.message;
    const Result plain = format(parent.get(), block);
    const Result coloured = format(derived.session.get(), block);
    EXPECT_EQ(outputOf(*plain).find('\x1b'), std::string::npos);
    EXPECT_EQ(outputOf(*coloured).rfind("\x1b[31m", 0), 0u) << outputOf(*coloured);
    for (const char *kept : {"locale", "tz", "config", "no-handle", "l10n-dir"}) {
        const Opened refused = open({{kept, "x"}}, parent.get());
        EXPECT_EQ(refused.status, ORVOLOG_RECORDS_E_OPTION) << kept;
        EXPECT_EQ(refused.message, "a derived session keeps the option \"" + std::string(kept) + "\"");
    }
    // The derived session outlives its parent's handle on the formatting.
    Session alone = std::move(derived.session);
    const Result again = format(alone.get(), block);
    EXPECT_EQ(outputOf(*again), outputOf(*coloured));
}

TEST(RecordsSessionTest, OneSessionServesSeveralThreadsAtOnce) {
    const Session s = session({{"fields", "severity,text"}, {"output-format", "csv"}, {"grep", "[02468]$"}});
    std::string block;
    for (int k = 0; k < 200; ++k)
        block += "{\"type\":\"application\",\"severity\":" + std::to_string(k % 5) + ",\"text\":\"n" +
                 std::to_string(k) + "\"}\n";
    const std::string expected = outputOf(*format(s.get(), block));
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 100);
    std::vector<std::string> outputs(8);
    std::vector<std::thread> threads;
    for (std::string &output : outputs) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) output = outputOf(*format(s.get(), block));
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (const std::string &output : outputs) EXPECT_EQ(output, expected);
    // Threads that come after those ended take up the states they left,
    // while the calling thread keeps its own between them.
    for (std::string &output : outputs) {
        std::thread([&] { output = outputOf(*format(s.get(), block)); }).join();
        EXPECT_EQ(output, expected);
        EXPECT_EQ(outputOf(*format(s.get(), block)), expected);
    }
}

}  // namespace
