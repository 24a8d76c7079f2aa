// orvolog-format end to end, the output forms: JSON and JSON text sequences
// read back with simdjson and Python's json module, CSV read back with
// Python's csv module, the time formats, times outside the calendar and at
// a change of offset, colour on a terminal, and the summary as JSON and as
// bars on a terminal.
#if !defined(_WIN32)
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/ioctl.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "orvoLogFormatMsg.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

// Records for the machine-readable forms: a localized text, a text full of
// what JSON and CSV must quote or escape, and one the library refuses.
constexpr char kFormRecords[] =
    R"({"type":"application","time":1797892800000,"severity":1,"product":7,"originator":8,"context":4,"lis":{"id":812}})" "\n"
    R"({"type":"debug","time":1784203200000,"text":"tab\t\"quoted\", comma\nnew line \u001b Zo\u00eb \u009b"})" "\n"
    R"({"type":5,"time":0,"product":1,"originator":2,"lis":{"id":9}})" "\n";
constexpr char kTrickyText[] = "tab\t\"quoted\", comma\nnew line \x1b Zo\xc3\xab \xc2\x9b";

// A string member of a JSON object, or none when it is null.
std::optional<std::string> jsonText(simdjson::dom::object object, const char *name) {
    simdjson::dom::element value;
    EXPECT_EQ(object[name].get(value), simdjson::SUCCESS) << name;
    if (value.is_null()) return std::nullopt;
    std::string_view text;
    EXPECT_EQ(value.get(text), simdjson::SUCCESS) << name << ": " << simdjson::to_string(value);
    return std::string(text);
}

// json and json-seq, read back with simdjson and compared member by member
// with what the line form and the library say.
TEST_F(ToolTest, JsonOutputReadsBackMemberByMember) {
    const std::string config = writeConfig(), file = write("r.jsonl", kFormRecords);
    const std::vector<std::string> common = {"-c", config, "-z", "Europe/Berlin"};
    auto withCommon = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        args.push_back(file);
        return args;
    };
    const std::vector<std::string> shownLines = lines(run(withCommon({"--raw"})).out);
    const ToolRun bodies = run(withCommon({"-f", "text"}));
    const ToolRun json = run(withCommon({"-O", "json"}));
    const ToolRun seq = run(withCommon({"--output-format", "json-seq"}));
    EXPECT_EQ(json.exit, 1);
    EXPECT_EQ(json.err, file + ":3: " + statusText(ORVOLOG_E_NO_CONFIG) + "\n");
    const std::vector<std::string> objects = lines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    // json-seq: the same texts, each after a record separator.
    std::string sequence;
    for (const std::string &object : objects) sequence += "\x1e" + object + "\n";
    EXPECT_EQ(seq.out, sequence);

    simdjson::dom::parser parser;
    for (size_t index = 0; index < objects.size(); ++index) {
        // The parser reuses its buffers: each object is read before the next.
        simdjson::dom::object parsed;
        ASSERT_EQ(parser.parse(simdjson::padded_string(objects[index])).get(parsed), simdjson::SUCCESS) << objects[index];
        int64_t status = -1;
        ASSERT_EQ(parsed["status"].get(status), simdjson::SUCCESS);
        if (index == 0) {  // the localized record
            EXPECT_EQ(parsed["type"].get_string().value(), "application");
            EXPECT_EQ(parsed["product"].get_int64().value(), 7);
            EXPECT_EQ(parsed["lis"]["id"].get_int64().value(), 812);
            EXPECT_EQ(jsonText(parsed, "line"), shownLines[0]);
            EXPECT_EQ(jsonText(parsed, "time_iso"), "2026-12-21T23:40:00.000+01:00");
            EXPECT_EQ(jsonText(parsed, "type_label"), msgTypeLabel(2));
            EXPECT_EQ(jsonText(parsed, "severity_label"), severityLabel(1));
            EXPECT_EQ(jsonText(parsed, "umi"), "Q-8-812");
            EXPECT_EQ(jsonText(parsed, "body"), lines(bodies.out)[0]);
            EXPECT_EQ(status, 0);
        } else if (index == 1) {  // controls, quotes and non-ASCII text, in summer time
            EXPECT_EQ(jsonText(parsed, "text"), kTrickyText);
            // The body went through the library's native text: on Windows
            // windows-1252, which has no C1 control.
            EXPECT_EQ(jsonText(parsed, "body"),
                      ORVOLOG_TEST_NATIVE(kTrickyText, "tab\t\"quoted\", comma\nnew line \x1b Zo\xc3\xab ?"));
            EXPECT_EQ(jsonText(parsed, "time_iso"), "2026-07-16T14:00:00.000+02:00");
            EXPECT_EQ(jsonText(parsed, "type_label"), msgTypeLabel(0));
            EXPECT_EQ(jsonText(parsed, "severity_label"), std::nullopt);
            EXPECT_EQ(jsonText(parsed, "umi"), std::nullopt);
            EXPECT_EQ(status, 0);
        } else {  // refused: no line, and the status it was refused with
            EXPECT_EQ(jsonText(parsed, "line"), std::nullopt);
            EXPECT_EQ(jsonText(parsed, "type_label"), std::nullopt);
            EXPECT_EQ(jsonText(parsed, "umi"), "Q-2-9");
            EXPECT_EQ(status, ORVOLOG_E_NO_CONFIG);
        }
    }
    // No control character reaches the output as it is.
    for (const char c : json.out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << json.out;
}

// The UMI of a record whatever the fields show: taken from the line where
// it shows one, made of the originator and text id where it does not (an
// audit record's line never does), none without them.
TEST_F(ToolTest, JsonUmiIsTheSameWhateverTheFieldsShow) {
    const std::string config = writeConfig(),
                      file = write("r.jsonl",
                                   R"({"type":"application","time":0,"severity":1,"product":7,"originator":8,"lis":{"id":812}})" "\n"
                                   R"({"type":"audit","time":0,"product":7,"originator":8,"audit_who":"me","lis":{"id":1}})" "\n"
                                   R"({"type":"debug","time":0,"product":7,"originator":8,"text":"plain"})" "\n");
    const std::vector<std::optional<std::string>> expected = {"Q-8-812", "Q-8-1", std::nullopt};
    for (const char *fields : {"default", "text", "umi,text", "all", "umi", "date,umi"}) {
        std::vector<std::string> args = {"-c", config, "-z", "UTC", "-O", "json", file};
        if (std::string_view(fields) != "default") args.insert(args.end() - 1, {"-f", fields});
        const ToolRun json = run(args);
        const std::vector<std::string> objects = lines(json.out);
        ASSERT_EQ(objects.size(), expected.size()) << fields << ": " << json.out << json.err;
        simdjson::dom::parser parser;
        for (size_t index = 0; index < objects.size(); ++index) {
            simdjson::dom::object parsed;
            ASSERT_EQ(parser.parse(simdjson::padded_string(objects[index])).get(parsed), simdjson::SUCCESS) << objects[index];
            EXPECT_EQ(jsonText(parsed, "umi"), expected[index]) << fields << ": " << objects[index];
        }
    }
}

// The reader is the build machine's Python, a Linux program that a test
// under Wine cannot start.
#if !defined(_WIN32)
// What a reader script run by the build machine's Python prints for a
// file; a failure when it refuses the file.
std::string readWithPython(const char *script, const std::string &path) {
    const std::string command = std::string(ORVOLOG_PYTHON) + " " + script + " " + path;
    std::string printed;
    FILE *reader = popen(command.c_str(), "r");
    if (reader == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return printed;
    }
    char bytes[4096];
    for (size_t got; (got = fread(bytes, 1, sizeof bytes, reader)) > 0;) printed.append(bytes, got);
    EXPECT_EQ(pclose(reader), 0) << script << " refuses " << path;
    return printed;
}

// A name given twice in a record counts once, the last, at every level: the
// line is made of it, the filters and the merge read it, and -O json echoes
// only it, where it stands, so a reader that takes the first occurrence
// sees the values of the line as one that takes the last does. Python's
// json module reads the output back, refusing any object that gives a name
// twice.
TEST_F(ToolTest, JsonOutputEchoesEachNameOnceTheOccurrenceThatCounts) {
    std::string many = R"({"type":"debug")", manyEchoed = many;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 20; ++i) {
            const std::string member = ",\"m" + std::to_string(i) + "\":" + std::to_string(pass * 100 + i);
            many += member;
            if (pass == 1) manyEchoed += member;
        }
    }
    many += R"(,"text":"many"})";
    manyEchoed += R"(,"text":"many"})";
    const std::string file = write(
        "dup.jsonl",
        R"({"type":"application","text":"first","who":"w1","time":1000,"severity":3,"text":"second","who":"w2",)"
        R"("time":2000,"severity":1,"extra":{"k":1,"k":[2,{"k":3,"k":4}]},"line":"forged","line":"forged too"})" "\n"
        R"({"type":"audit","audit_who":"me","lis":{"id":99,"args":[],"id":1}})" "\n" + many + "\n");
    const std::vector<std::string> fields = {"-f", "who,severity,text", file};
    const std::vector<std::string> shown = lines(run(fields).out);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "[" + severityLabel(1) + "] [w2] second");
    EXPECT_NE(shown[1].find("User logon succeeded"), std::string::npos) << shown[1];  // audit number 1, not 99
    std::vector<std::string> args = {"-O", "json", "-o", "out.json"};
    args.insert(args.end(), fields.begin(), fields.end());
    const ToolRun json = run(args);
    EXPECT_EQ(json.exit, 0) << json.err;
    const std::string readBack = readWithPython(ORVOLOG_READ_JSON_SCRIPT, dir_.file("out.json"));
    simdjson::dom::parser parser;
    simdjson::dom::array objects;
    ASSERT_EQ(parser.parse(simdjson::padded_string(readBack)).get(objects), simdjson::SUCCESS) << readBack;
    const std::string echoed[] = {
        R"({"type":"application","text":"second","who":"w2","time":2000,"severity":1,"extra":{"k":[2,{"k":4}]}})",
        R"({"type":"audit","audit_who":"me","lis":{"args":[],"id":1}})",
        manyEchoed,
    };
    size_t index = 0;
    for (simdjson::dom::element element : objects) {
        ASSERT_LT(index, std::size(echoed));
        const simdjson::dom::object object = element.get_object().value();
        std::string own;
        for (const simdjson::dom::key_value_pair member : object) {
            const std::string name(member.key);
            if (name == "line" || name == "time_iso" || name == "type_label" || name == "severity_label" ||
                name == "umi" || name == "body" || name == "status")
                continue;
            own += (own.empty() ? "{\"" : ",\"") + name + "\":" + simdjson::minify(member.value);
        }
        EXPECT_EQ(own + "}", echoed[index]);
        EXPECT_EQ(jsonText(object, "line"), shown[index]);  // the tool's own, not the record's forged "line"
        ++index;
    }
    EXPECT_EQ(index, std::size(echoed));
    // --since and the merge read the time that counts.
    const std::string late = write("late.jsonl", R"({"type":"application","time":1000,"time":3000,"text":"late"})" "\n");
    const std::string between = write("between.jsonl", textRecord("between", 2000));
    EXPECT_EQ(run({"-S", "@2", "-f", "text", late}).out, "late\n");
    EXPECT_EQ(run({"-m", "-f", "text", late, between}).out, "between\nlate\n");
}

// A CSV file's rows as Python's csv module reads them.
std::vector<std::vector<std::string>> readCsv(const std::string &path) {
    const std::string rows = readWithPython(ORVOLOG_READ_CSV_SCRIPT, path);
    simdjson::dom::parser parser;
    simdjson::dom::array table;
    EXPECT_EQ(parser.parse(simdjson::padded_string(rows)).get(table), simdjson::SUCCESS) << rows;
    std::vector<std::vector<std::string>> cells;
    for (simdjson::dom::element row : table) {
        cells.emplace_back();
        for (simdjson::dom::element cell : row.get_array()) cells.back().emplace_back(cell.get_string().value());
    }
    return cells;
}

// A record whose strings hold invalid UTF-8 shows with U+FFFD for each
// ill-formed part in every form, JSON that Python's json module reads as
// strict UTF-8 included, with one warning for each input the first time
// it happens (not a failure: the exit status stays); invalid bytes outside
// the strings leave the line no JSON.
TEST_F(ToolTest, InvalidUtf8InAStringShowsAsReplacementsWithOneWarningAnInput) {
    const std::string fffd = "\xef\xbf\xbd";
    // Each textRecord ends in its newline.
    const std::string first =
        write("first.jsonl", textRecord("ok") + textRecord("a\xff" "b\xe2\x82") + textRecord("\xc0\xaf"));
    const std::string second =
        write("second.jsonl", textRecord("\xed\xa0\x80") + R"({"type":"application","text":"x")" "\xff}\n");
    const std::string warning = "invalid UTF-8 in the record's strings, each ill-formed sequence shown as U+FFFD "
                                "(told once per input)";
    const ToolRun alone = run({"-f", "text", first});
    EXPECT_EQ(alone.exit, 0) << alone.err;
    EXPECT_EQ(alone.out, "ok\na" + fffd + "b" + fffd + "\n" + fffd + fffd + "\n");
    EXPECT_EQ(alone.err, "orvolog-format: warning: " + first + ":2: " + warning + "\n");
    const ToolRun both = run({"-f", "text", "-j", "4", first, second});
    EXPECT_EQ(both.exit, 1) << both.err;
    EXPECT_EQ(both.err, "orvolog-format: warning: " + first + ":2: " + warning + "\n" +
                            "orvolog-format: warning: " + second + ":1: " + warning + "\n" + second +
                            ":2: not valid JSON: The input is not valid UTF-8\n");

    ASSERT_EQ(run({"-O", "json", "-f", "text", "-o", "out.json", first}).exit, 0);
    const std::string readBack = readWithPython(ORVOLOG_READ_JSON_SCRIPT, dir_.file("out.json"));
    simdjson::dom::parser parser;
    simdjson::dom::array objects;
    ASSERT_EQ(parser.parse(simdjson::padded_string(readBack)).get(objects), simdjson::SUCCESS) << readBack;
    const std::string texts[] = {"ok", "a" + fffd + "b" + fffd, fffd + fffd};
    size_t index = 0;
    for (simdjson::dom::element element : objects) {
        ASSERT_LT(index, std::size(texts));
        const simdjson::dom::object object = element.get_object().value();
        EXPECT_EQ(jsonText(object, "text"), texts[index]) << index;
        EXPECT_EQ(jsonText(object, "body"), texts[index]) << index;
        EXPECT_EQ(jsonText(object, "line"), texts[index]) << index;
        ++index;
    }
    EXPECT_EQ(index, std::size(texts));

    ASSERT_EQ(run({"-O", "csv", "-f", "msgtype,text", "-o", "out.csv", first}).exit, 0);
    const std::vector<std::vector<std::string>> rows = readCsv(dir_.file("out.csv"));
    ASSERT_EQ(rows.size(), 4u);
    for (size_t k = 0; k < std::size(texts); ++k) EXPECT_EQ(rows[k + 1].back(), texts[k]) << k;
}

// CSV, read back with Python's csv module: a header row of the chosen
// fields with the body last, the tool's timestamp for the date and time,
// labels without their brackets, texts as the line shows them, quoted
// where they must be.
// --summary=json writes the counts and the records over time as one JSON
// object on standard error, which Python's json module reads back. The
// buckets count every record that parsed with a time, shown or not: a
// minute each for a span of minutes, an hour for one of a day, a day for
// one of ten, on the clock of --tz.
TEST_F(ToolTest, SummaryAsJsonReadsBack) {
    const std::string choice = write("choice.jsonl", kChoiceRecords);
    const ToolRun minutes = run({"--tz", "UTC", "-p", "warning..", "--summary=json", "-o", "out.txt", choice});
    EXPECT_EQ(minutes.exit, 1) << minutes.err;  // the line that is not JSON
    const std::string said = minutes.err.substr(minutes.err.find('{'));
    write("minutes.json", said);
    std::string bucketList;
    for (int minute = 40; minute < 45; ++minute)
        bucketList += std::string(minute == 40 ? "" : ", ") + "{\"start\": \"2026-12-21T22:" +
                      std::to_string(minute) + ":00+00:00\", \"info\": " + (minute == 40 ? "1" : "0") +
                      ", \"warning\": " + (minute == 41 ? "1" : "0") + ", \"error\": 0, \"critical\": " +
                      (minute == 43 ? "1" : "0") + ", \"emergency\": 0, \"other\": 0, \"none\": " +
                      (minute == 42 || minute == 44 ? "1" : "0") + "}";
    EXPECT_EQ(readWithPython(ORVOLOG_READ_JSON_SCRIPT, dir_.file("minutes.json")),
              "[{\"read\": 7, \"shown\": 3, \"filtered_out\": 3, \"parse_failed\": 1, \"render_failed\": 0, "
              "\"by_type\": {\"debug\": 1, \"diagnostic\": 0, \"application\": 4, \"context\": 0, \"audit\": 1, "
              "\"unlabelled\": 0}, \"by_severity\": {\"info\": 1, \"warning\": 1, \"error\": 1, \"critical\": 1, "
              "\"emergency\": 0, \"other\": 0, \"none\": 2}, \"timeline\": {\"unit\": \"minute\", \"buckets\": [" +
                  bucketList + "]}}]");
    const int64_t start = 1797892800000;  // 2026-12-21T22:40:00Z
    const struct {
        const char *zone;
        std::vector<int64_t> after;  // the records' times after the first, milliseconds
        std::string unit, first, last;
        size_t buckets;
    } cases[] = {
        {"Europe/Berlin", {26 * 3600000LL}, "hour", "2026-12-21T23:00:00+01:00", "2026-12-23T01:00:00+01:00", 27},
        {"UTC+05:30", {10 * 86400000LL}, "day", "2026-12-22T00:00:00+05:30", "2027-01-01T00:00:00+05:30", 11},
        {"UTC", {7200000}, "minute", "2026-12-21T22:40:00+00:00", "2026-12-22T00:40:00+00:00", 121},
        // Beyond a thousand rows only the days that hold records are rows.
        {"UTC", {1, 5000 * 86400000LL}, "day", "2026-12-21T00:00:00+00:00", "2040-08-29T00:00:00+00:00", 2},
    };
    for (const auto &c : cases) {
        std::string records = textRecord("first", start);
        for (const int64_t after : c.after) records += textRecord("later", start + after);
        const std::string file = write("span.jsonl", records);
        const ToolRun result = run({"--tz", c.zone, "--summary=json", file});
        EXPECT_EQ(result.exit, 0) << result.err;
        write("span.json", result.err);
        const std::string readBack = readWithPython(ORVOLOG_READ_JSON_SCRIPT, dir_.file("span.json"));
        EXPECT_NE(readBack.find("\"unit\": \"" + c.unit + "\""), std::string::npos) << c.zone << readBack;
        EXPECT_EQ(occurrences(readBack, "\"start\""), c.buckets) << c.zone;
        EXPECT_NE(readBack.find("[{\"start\": \"" + c.first + "\", \"info\": 0"), std::string::npos) << readBack;
        EXPECT_NE(readBack.find("{\"start\": \"" + c.last + "\", \"info\": 0"), std::string::npos) << readBack;
    }
    // The times at the ends of what a record can hold are counted too.
    const ToolRun ends = run({"--tz", "Europe/Berlin", "--summary=json",
                              write("ends.jsonl", textRecord("min", INT64_MIN) + textRecord("max", INT64_MAX))});
    EXPECT_EQ(ends.exit, 0) << ends.err;
    write("ends.json", ends.err);
    const std::string endsBack = readWithPython(ORVOLOG_READ_JSON_SCRIPT, dir_.file("ends.json"));
    EXPECT_EQ(occurrences(endsBack, "\"start\""), 2u) << endsBack;
    EXPECT_EQ(occurrences(endsBack, "\"none\": 1}"), 2u) << endsBack;
    const ToolRun wrong = run({"--summary=bars", choice});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_EQ(wrong.err, "orvolog-format: --summary: \"bars\" is not auto, text or json\n");
}

TEST_F(ToolTest, CsvOutputReadsBackCellByCell) {
    const std::string config = writeConfig(), file = write("r.jsonl", kFormRecords);
    const ToolRun bodies = run({"-c", config, "-z", "Europe/Berlin", "-f", "text", file});
    const ToolRun csv = run({"-c", config, "-z", "Europe/Berlin", "-O", "csv", "--time-format", "iso", "-f",
                             "text,date,time,msgtype,severity,umi", "-o", "out.csv", file});
    EXPECT_EQ(csv.exit, 1) << csv.err;
    const std::vector<std::vector<std::string>> expected = {
        {"time", "msgtype", "severity", "umi", "text"},
        {"2026-12-21T23:40:00.000+01:00", msgTypeLabel(2), severityLabel(1), "Q-8-812", lines(bodies.out)[0]},
        {"2026-07-16T14:00:00.000+02:00", msgTypeLabel(0), "", "", lines(bodies.out)[1]},
    };
    EXPECT_EQ(readCsv(dir_.file("out.csv")), expected);
}

// One huge record is held in few places on its way in every form: the
// peak memory stays under its line once and its output twice (the worker's
// and the one handed to the output), with room for the program itself;
// from a file on one thread and on four, and from standard input, between
// many small records. (Before, the line form alone held it six times.)
TEST_F(ToolTest, AHugeRecordIsHeldInFewPlaces) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory and quarantine grow with all the run allocates";
    constexpr long kTextBytes = long{32} << 20, kProgramKiB = 16 * 1024;
    // Written a piece at a time: the peak a child reports starts from this
    // process's own when it is started.
    const std::string file = dir_.file("huge.jsonl"), err = dir_.file("err.txt");
    {
        std::ofstream out(file, std::ios::binary);
        const std::string small = R"({"type":"debug","time":1797892800000,"text":"small"})" "\n";
        for (int i = 0; i < 1000; ++i) out << small;
        out << R"({"type":"debug","time":1797892800000,"product":42,"originator":7,"pid":1,"tid":2,"text":")";
        const std::string piece(1 << 20, 'x');
        for (long written = 0; written < kTextBytes; written += static_cast<long>(piece.size())) out << piece;
        out << "\"}\n";
        for (int i = 0; i < 1000; ++i) out << small;
    }
    const long recordKiB = kTextBytes / 1024;
    const struct {
        const char *form;
        long outputKiB;  // the record's output: the JSON forms show the text as a member, in the line and as the body
    } forms[] = {{"line", recordKiB}, {"csv", recordKiB}, {"json", 3 * recordKiB}, {"json-seq", 3 * recordKiB}};
    for (const auto &form : forms) {
        for (const std::vector<std::string> &inputs :
             std::vector<std::vector<std::string>>{{"-j", "1", file}, {"-j", "4", file}, {"-j", "4"}}) {
            std::vector<std::string> args = {"--no-handle", "-z", "UTC", "--max-record-size", "64M", "-O", form.form};
            args.insert(args.end(), inputs.begin(), inputs.end());
            long peakKiB = 0;
            const int exit = runMeasured(args, {}, inputs.size() == 3 ? "/dev/null" : file, err, &peakKiB);
            const std::string name = testing::PrintToString(args);
            EXPECT_EQ(exit, 0) << name << ": " << slurp(err);
            EXPECT_LT(peakKiB, recordKiB + 2 * form.outputKiB + kProgramKiB) << name << ": peak KiB";
        }
    }
}

// The forms that cut the library's line (CSV's cells, JSON's body, the
// body --grep searches) cut each record's own date, also when the records
// step over a midnight and back, over one that a change of offset skips,
// a day ahead and back again: in a named zone, in local time and in a
// locale of its own, each CSV date cell is the date the line form shows for
// that record, and each JSON body the record's text.
TEST_F(ToolTest, CutLinesHoldEachRecordsOwnDateAcrossMidnights) {
    constexpr int64_t kDay = 86400000;
    const struct {
        const char *name;
        int64_t midnight;  // in the zone, in ms since the epoch
        std::vector<std::string> args, env;
    } zones[] = {
        {"Berlin", 1797894000000, {"-z", "Europe/Berlin"}, {}},
        {"Sao Paulo, midnight skipped", 1541300400000, {"-z", "America/Sao_Paulo"}, {}},
        {"local Havana, midnight skipped", 1772946000000, {}, {"TZ=America/Havana"}},
        // Its dates are "31.12.999" and "01.01.1000": the year's digits change the date's length.
        {"year 1000, Latin-1 locale", -30610224000000, {"-z", "UTC"}, {std::string("LC_ALL=") + kLatin1Locale}},
    };
    const int64_t steps[] = {-1, 0, 1, -1, kDay - 1, kDay, -kDay, 3600000, -kDay - 1, 0};
    for (const auto &zone : zones) {
        std::string content;
        for (size_t i = 0; i < std::size(steps); ++i) content += textRecord("r" + std::to_string(i), zone.midnight + steps[i]);
        const std::string file = write("days.jsonl", content);
        const auto withZone = [&](std::vector<std::string> args) {
            args.insert(args.begin(), zone.args.begin(), zone.args.end());
            args.push_back(file);
            return run(args, "", zone.env);
        };
        const std::vector<std::string> shown = lines(withZone({"-f", "date,text"}).out);
        ASSERT_EQ(shown.size(), std::size(steps)) << zone.name;
        ASSERT_EQ(withZone({"-O", "csv", "-f", "date,time,text", "-o", "days.csv"}).exit, 0) << zone.name;
        const std::vector<std::vector<std::string>> rows = readCsv(dir_.file("days.csv"));
        ASSERT_EQ(rows.size(), std::size(steps) + 1) << zone.name;
        ASSERT_EQ(rows[0], (std::vector<std::string>{"time", "date", "text"})) << zone.name;
        const ToolRun json = withZone({"-O", "json", "-f", "date,time,text"});
        const std::vector<std::string> objects = lines(json.out);
        ASSERT_EQ(objects.size(), std::size(steps)) << zone.name << json.err;
        simdjson::dom::parser parser;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const std::string text = "r" + std::to_string(i);
            EXPECT_EQ(rows[i + 1][1] + " " + text, shown[i]) << zone.name << " " << i;
            EXPECT_EQ(rows[i + 1][2], text) << zone.name << " " << i;
            const simdjson::dom::object object = parser.parse(simdjson::padded_string(objects[i])).get_object().value();
            EXPECT_EQ(jsonText(object, "body"), text) << zone.name << " " << i;
            EXPECT_EQ(withZone({"-f", "date,time,text", "-g", "^" + text + "$"}).out.find(" " + text + "\n") !=
                          std::string::npos,
                      true)
                << zone.name << " " << i;
        }
    }
}

// A record's texts can neither forge a row, nor reach the terminal that
// shows the CSV, nor run as a formula in the spreadsheet that opens it;
// --raw keeps them as they are, quoted.
TEST_F(ToolTest, CsvCellsAreSafeToShowAndToOpen) {
    const std::string file = write("r.jsonl",
        R"({"type":"debug","text":"\u001b[2J\u001b]0;x\u0007 hi\nforged,row"})" "\n"
        R"j({"type":"application","who":"=HYPERLINK(\"http://x.example/\",\"y\")","text":"-2+3+cmd|' /C calc'!A0"})j" "\n"
        R"({"type":"application","who":"-12","text":"a\u202Eb\u2028c"})" "\n");
    const std::vector<std::string> args = {"--no-handle", "-O", "csv", "-f", "who,text", "-o", "out.csv", file};
    const ToolRun escaped = run(args);
    EXPECT_EQ(escaped.exit, 0) << escaped.err;
    const std::string written = slurpRaw(dir_.file("out.csv"));
    EXPECT_EQ(occurrences(written, "\n"), 4u) << written;  // the header and one row a record
    for (const char c : written)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') << written;
    const std::vector<std::vector<std::string>> shown = {
        {"who", "text"},
        {"", "\\x1B[2J\\x1B]0;x\\x07 hi\\nforged,row"},
        {"'=HYPERLINK(\"http://x.example/\",\"y\")", "'-2+3+cmd|' /C calc'!A0"},
        {"-12", "a\\u202Eb\\u2028c"},
    };
    EXPECT_EQ(readCsv(dir_.file("out.csv")), shown);

    std::vector<std::string> rawArgs = args;
    rawArgs.insert(rawArgs.begin(), "--raw");
    const ToolRun raw = run(rawArgs);
    EXPECT_EQ(raw.exit, 0) << raw.err;
    const std::vector<std::vector<std::string>> kept = {
        {"who", "text"},
        {"", "\x1b[2J\x1b]0;x\x07 hi\nforged,row"},
        {"=HYPERLINK(\"http://x.example/\",\"y\")", "-2+3+cmd|' /C calc'!A0"},
        {"-12", "a\u202Eb\u2028c"},
    };
    EXPECT_EQ(readCsv(dir_.file("out.csv")), kept);
}
#endif

// The tool's timestamps stand where the library's date and time were.
TEST_F(ToolTest, TimeFormatsReplaceTheDateAndTime) {
    const std::string file = write("r.jsonl", textRecord("winter", 1797892800000) + textRecord("summer", 1784203200000));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-f", "date,time,text", "--time-format", "legacy"}, "12/21/26 23:40:00.000 winter\n07/16/26 14:00:00.000 summer\n"},
        {{"-f", "date,time,text", "--time-format", "iso"},
         "2026-12-21T23:40:00.000+01:00 winter\n2026-07-16T14:00:00.000+02:00 summer\n"},
        {{"-f", "date,time,text", "--time-format", "iso-utc"}, "2026-12-21T22:40:00.000Z winter\n2026-07-16T12:00:00.000Z summer\n"},
        {{"-f", "date,time,text", "--time-format", "epoch"}, "1797892800000 winter\n1784203200000 summer\n"},
        {{"--time-format", "iso", "-f", "time,text"}, "2026-12-21T23:40:00.000+01:00 winter\n2026-07-16T14:00:00.000+02:00 summer\n"},
        {{"--time-format", "iso", "-f", "text"}, "winter\nsummer\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-z", "Europe/Berlin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        const ToolRun result = run(args);
        EXPECT_EQ(result.exit, 0) << result.err;
        std::string expected;  // a legacy date in the tool's locale
        for (const std::string &line : lines(c.out)) expected += withLocalDate(line) + "\n";
        EXPECT_EQ(result.out, expected) << c.args[1] << " " << c.args[3];
    }
}

// The first blank-separated field of a line: its date or timestamp.
std::string firstField(const std::string &line) { return line.substr(0, line.find(' ')); }

// A record time whose year in the zone shown is outside 1 to 9999 shows as
// the library's own date field shows it, "@" and the seconds since the
// epoch, in every time format of the line and in JSON's time_iso, in every
// kind of zone; the ends of the 64-bit range overflow nothing on the way
// (the sanitizer run would end the tool).
TEST_F(ToolTest, TimesOutsideTheCalendarShowAsTheLibraryShowsThem) {
    const auto &instants = orvolog::test::kCalendarEnds;
    std::string content;
    for (size_t i = 0; i < std::size(instants); ++i) content += textRecord("r" + std::to_string(i), instants[i].ms);
    const std::string file = write("ends.jsonl", content);
    const struct {
        const char *name;
        std::vector<std::string> args, env;
    } zones[] = {
        {"UTC", {"-z", "UTC"}, {}},
        {"UTC+05:30", {"-z", "UTC+05:30"}, {}},
        {"UTC-12", {"-z", "UTC-12"}, {}},
        {"Europe/Berlin", {"-z", "Europe/Berlin"}, {}},
        {"local time, TZ=EST5", {}, {"TZ=EST5"}},
    };
    for (const auto &zone : zones) {
        const auto shown = [&](std::vector<std::string> args) {
            args.insert(args.begin(), zone.args.begin(), zone.args.end());
            args.push_back(file);
            const ToolRun result = run(args, "", zone.env);
            EXPECT_EQ(result.exit, 0) << zone.name << ": " << result.err;
            EXPECT_EQ(result.err, "") << zone.name;
            const std::vector<std::string> found = lines(result.out);
            EXPECT_EQ(found.size(), std::size(instants)) << zone.name << ": " << result.out;
            return found;
        };
        const std::vector<std::string> legacy = shown({"-f", "date,text"});
        const std::vector<std::string> iso = shown({"--time-format", "iso", "-f", "date,time,text"});
        const std::vector<std::string> isoUtc = shown({"--time-format", "iso-utc", "-f", "time,text"});
        const std::vector<std::string> epoch = shown({"--time-format", "epoch", "-f", "date,text"});
        const std::vector<std::string> json = shown({"-O", "json"});
        if (legacy.size() != std::size(instants) || iso.size() != legacy.size() || isoUtc.size() != legacy.size() ||
            epoch.size() != legacy.size() || json.size() != legacy.size())
            continue;
        simdjson::dom::parser parser;
        for (size_t i = 0; i < std::size(instants); ++i) {
            const std::string what = std::string(zone.name) + ", " + std::to_string(instants[i].ms);
            const std::string date = firstField(legacy[i]), stamp = firstField(iso[i]);
#if defined(_WIN32)
            // Windows' C library gives local time from 1970 to 3000 only: the
            // library shows the seconds then, the tool its UTC fields.
            if (zone.args.empty() && date[0] == '@' && stamp[0] != '@') continue;
#endif
            if (date[0] == '@')
                EXPECT_EQ(stamp, date) << what;
            else
                EXPECT_NE(stamp[0], '@') << what << ": " << iso[i];
            EXPECT_EQ(iso[i], stamp + " r" + std::to_string(i)) << what;
            EXPECT_EQ(isoUtc[i], std::string(instants[i].isoUtc) + " r" + std::to_string(i)) << what;
            EXPECT_EQ(epoch[i], std::to_string(instants[i].ms) + " r" + std::to_string(i)) << what;
            simdjson::dom::object object;
            ASSERT_EQ(parser.parse(simdjson::padded_string(json[i])).get(object), simdjson::SUCCESS) << json[i];
            EXPECT_EQ(jsonText(object, "time_iso"), stamp) << what;
        }
    }
}

// In one thread, a line at the instant a zone changes its offset, then one
// a second before it: each shows the offset in force at its own instant,
// both in the library's fields and in the tool's timestamp, in a named zone
// and in local time under TZ.
TEST_F(ToolTest, ALineAtAChangeOfOffsetThenOneASecondBeforeIt) {
    const std::string file = write("changes.jsonl", textRecord("spring", 1774746000000) +   // 2026-03-29T01:00:00Z
                                                        textRecord("before", 1774745999000) +
                                                        textRecord("autumn", 1792890000000) +  // 2026-10-25T01:00:00Z
                                                        textRecord("before", 1792889999000));
    const std::vector<std::string> legacy = {"03/29/26 03:00:00.000 spring", "03/29/26 01:59:59.000 before",
                                             "10/25/26 02:00:00.000 autumn", "10/25/26 02:59:59.000 before"};
    const std::vector<std::string> iso = {
        "2026-03-29T03:00:00.000+02:00 spring", "2026-03-29T01:59:59.000+01:00 before",
        "2026-10-25T02:00:00.000+01:00 autumn", "2026-10-25T02:59:59.000+02:00 before"};
    const struct {
        const char *name;
        std::vector<std::string> args, env;
    } zones[] = {
        {"Europe/Berlin", {"-z", "Europe/Berlin"}, {}},
#if !defined(_WIN32)  // Windows' C library knows no zone by its IANA name
        {"local time, TZ=Europe/Berlin", {}, {"TZ=Europe/Berlin"}},
#endif
    };
    for (const auto &zone : zones) {
        std::vector<std::string> args = zone.args;
        args.insert(args.end(), {"-j", "1", "-f", "date,time,text"});
        args.push_back(file);
        const ToolRun library = run(args, "", zone.env);
        std::string expected;
        for (const std::string &line : legacy) expected += withLocalDate(line) + "\n";
        EXPECT_EQ(library.out, expected) << zone.name << ": " << library.err;
        args.insert(args.end() - 1, {"--time-format", "iso"});
        const ToolRun tool = run(args, "", zone.env);
        expected.clear();
        for (const std::string &line : iso) expected += line + "\n";
        EXPECT_EQ(tool.out, expected) << zone.name << ": " << tool.err;
    }
}

// Pseudo-terminals are POSIX's: on Windows a console is no file the test
// can hold the other side of.
#if !defined(_WIN32)
// The text without its SGR sequences.
std::string removeSgr(std::string text) {
    for (size_t at; (at = text.find("\x1b[")) != std::string::npos;) text.erase(at, text.find('m', at) - at + 1);
    return text;
}

// Colour on a terminal by default, never with NO_COLOR or TERM=dumb, never
// into a file unless asked; it never changes the text.
TEST_F(ToolTest, ColourOnlyOnATerminal) {
    const std::string file = write("r.jsonl",
                                   R"({"type":"application","severity":1,"text":"warn"})" "\n"
                                   R"({"type":"application","severity":4,"text":"emergency"})" "\n"
                                   R"({"type":"debug","text":"debug"})" "\n"
                                   R"({"type":"audit","audit_who":"w","audit_outcome":1,"lis":{"id":1}})" "\n"
                                   R"({"type":"application","severity":0,"text":"info"})" "\n");
    const std::string plain = "warn\nemergency\ndebug\n[w] [FAIL] User logon succeeded\ninfo\n";
    const std::string colored = "\x1b[33mwarn\x1b[0m\n\x1b[1;31memergency\x1b[0m\n\x1b[2mdebug\x1b[0m\n"
                                "\x1b[31m[w] [FAIL] User logon succeeded\x1b[0m\ninfo\n";
    const struct {
        bool terminal;
        std::vector<std::string> env, args;
        bool wanted;
    } cases[] = {
        {true, {"TERM=xterm"}, {}, true},
        {true, {"TERM=xterm", "NO_COLOR=1"}, {}, false},
        {true, {"TERM=dumb"}, {}, false},
        {true, {"TERM=xterm"}, {"--color=never"}, false},
        {true, {"TERM=xterm", "NO_COLOR=1"}, {"--colour", "always"}, true},
        {false, {"TERM=xterm"}, {}, false},
        {false, {"TERM=xterm"}, {"--color=always"}, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "text", file});
        std::string out;
        if (c.terminal) {
            Terminal screen;
            screen.makeRaw();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, screen.name().c_str(), O_WRONLY | O_NOCTTY, 0);
            const pid_t pid = spawn(args, c.env, &actions);
            posix_spawn_file_actions_destroy(&actions);
            EXPECT_TRUE(waitFor(screen.master(), &out, "info\n", std::chrono::seconds(10))) << out;
            EXPECT_EQ(wait(pid), 0);
        } else {
            out = run(args, "", c.env).out;
        }
        EXPECT_EQ(out, c.wanted ? colored : plain) << (c.terminal ? "terminal " : "file ") << c.env.back();
        EXPECT_EQ(removeSgr(out), plain);
    }
}

// On a terminal --summary draws the records over time under its counts:
// one bar a minute, as wide as the terminal lets it against the busiest
// minute, split by severity from the most severe on, in the line form's
// colours; without colour and outside UTF-8 in characters of their own.
// --summary=text keeps the counts alone.
TEST_F(ToolTest, SummaryDrawsTheRecordsOverTimeOnATerminal) {
    const std::string file = write("bars.jsonl",
                                   R"({"type":"application","time":1797892800000,"severity":0,"text":"a"})" "\n"
                                   R"({"type":"application","time":1797892810000,"severity":0,"text":"b"})" "\n"
                                   R"({"type":"application","time":1797892860000,"severity":2,"text":"c"})" "\n"
                                   R"({"type":"application","time":1797892870000,"severity":1,"text":"d"})" "\n"
                                   R"({"type":"debug","time":1797892980000,"text":"e"})" "\n"
                                   R"({"type":"application","severity":3,"text":"timeless"})" "\n");
    const auto cells = [](const char *glyph, int count) {
        std::string out;
        for (int k = 0; k < count; ++k) out += glyph;
        return out;
    };
    // 50 columns leave 30 for a bar beside "2026-12-21 22:40 |" and " 2".
    const std::string colored =
        "orvolog-format: records by minute: \x1b[1;31m\u2588\x1b[0m critical, emergency \x1b[31m\u2593\x1b[0m error "
        "\x1b[33m\u2592\x1b[0m warning \u2591 info \x1b[2m\u00b7\x1b[0m other or none\n"
        "2026-12-21 22:40 |" + cells("\u2591", 30) + " 2\n"
        "2026-12-21 22:41 |\x1b[31m" + cells("\u2593", 15) + "\x1b[0m\x1b[33m" + cells("\u2592", 15) + "\x1b[0m 2\n"
        "2026-12-21 22:42 | 0\n"
        "2026-12-21 22:43 |\x1b[2m" + cells("\u00b7", 15) + "\x1b[0m 1\n";
    const std::string ascii = "orvolog-format: records by minute: # critical, emergency % error = warning - info "
                              ". other or none\n"
                              "2026-12-21 22:40 |" + cells("-", 30) + " 2\n"
                              "2026-12-21 22:41 |" + cells("%", 15) + cells("=", 15) + " 2\n"
                              "2026-12-21 22:42 | 0\n"
                              "2026-12-21 22:43 |" + cells(".", 15) + " 1\n";
    const struct {
        const char *name;
        std::vector<std::string> args, env;
        std::string bars;
    } cases[] = {
        {"colour", {"--summary"}, {"TERM=xterm"}, colored},
        {"no colour, Latin-1", {"--summary=auto"}, {"NO_COLOR=1", std::string("LC_ALL=") + kLatin1Locale}, ascii},
        {"text", {"--summary=text"}, {"TERM=xterm"}, ""},
    };
    for (const auto &c : cases) {
        Terminal screen;
        screen.makeRaw();
        winsize size{};
        size.ws_col = 50;
        size.ws_row = 24;
        ASSERT_EQ(ioctl(screen.master(), TIOCSWINSZ, &size), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, screen.name().c_str(), O_WRONLY | O_NOCTTY, 0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--tz", "UTC", file});
        const pid_t pid = spawn(args, c.env, &actions);
        posix_spawn_file_actions_destroy(&actions);
        std::string said;
        EXPECT_EQ(wait(pid), 0) << c.name;
        waitFor(screen.master(), &said, "nothing more comes", std::chrono::milliseconds(100));
        const std::string counts = "orvolog-format: by severity: info 2, warning 1, error 1, critical 1, emergency 0, "
                                   "none 1\n";
        ASSERT_NE(said.find(counts), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.substr(said.find(counts) + counts.size()), c.bars) << c.name;
    }
}
#endif

}  // namespace
