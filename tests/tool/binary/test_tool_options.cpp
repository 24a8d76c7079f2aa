// orvolog-format end to end, its command line: field names and numbers,
// locale and zone, -o, --help and --version, usage errors and files that
// cannot be used (exit status 2), and the values messages quote, escaped and
// cut.
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test.h"

namespace {

using namespace orvolog::test;

constexpr const char *kFieldNames[] = {"time", "date", "msgtype", "product-id", "originator-id", "pid",
                                       "tid", "context", "severity", "umi", "text", "who",
                                       "product-name", "originator-name", "level", "context-token"};

TEST_F(ToolTest, FieldNamesAndNumbersNameTheSameBits) {
    const std::string config = writeConfig();
    std::string records;
    for (const char *type : {"debug", "diagnostic", "application"})
        records += std::string(R"({"type":")") + type +
                   R"(","time":86400123,"product":7,"originator":8,"pid":1,"tid":2,"fid":3,"context":4,)"
                   R"("level":5,"severity":2,"context_attr":"attr","who":"me","lis":{"id":77}})" "\n";
    const std::string file = write("r.jsonl", records);
    std::string seen;
    for (size_t bit = 0; bit < std::size(kFieldNames); ++bit) {
        const ToolRun byName = run({"-c", config, "-f", kFieldNames[bit], file});
        const ToolRun byNumber = run({"-c", config, "-f", std::to_string(1u << bit), file});
        EXPECT_EQ(byName.exit, 0) << kFieldNames[bit] << ": " << byName.err;
        EXPECT_EQ(byName.out, byNumber.out) << kFieldNames[bit];
        EXPECT_EQ(seen.find(byName.out), std::string::npos) << kFieldNames[bit] << " shows what another field showed";
        seen += byName.out;
    }
    const ToolRun all = run({"-c", config, "-f", "all", file});
    EXPECT_EQ(all.out, run({"-c", config, "-f", "0xFFFF", file}).out);
    EXPECT_EQ(all.out, run({"-c", config, "-f", "65535", file}).out);
    EXPECT_EQ(all.out, run({"-c", config, "-f", " time , date,msgtype,product-id,originator-id,pid,tid,context,"
                                                 "severity,umi,text,who,product-name,originator-name,level,context-token", file}).out);
    const ToolRun defaults = run({"-c", config, file});
    EXPECT_EQ(defaults.out, run({"-c", config, "-f", "date,time,msgtype,product-name,originator-name,context,"
                                                      "severity,level,umi,who,text", file}).out);
}

TEST_F(ToolTest, LocaleAndZoneReachTheLabelsAndTheTime) {
    const std::string file = write("r.jsonl", R"({"type":"application","time":0})" "\n");
    const ToolRun result = run({"-f", "time,msgtype", "-l", "de", "-z", "UTC+05:30", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "05:30:00.000 [" + msgTypeLabel(2, "de") + "] \n");
}

// A --locale the bundle has no texts for is told once, with two records, as
// English; English in any region, the bundle's languages and their regions
// are quiet. An unknown zone is still refused.
TEST_F(ToolTest, ALocaleWithoutTextsIsToldAsEnglish) {
    const std::string file = write("r.jsonl", std::string(R"({"type":"application","severity":1})" "\n") +
                                                  R"({"type":"application","severity":2})" "\n");
    const struct {
        const char *locale;
        bool told;
    } cases[] = {{"xx", true}, {"ja_JP", true}, {"zh-Hant", true}, {"en", false}, {"en_GB", false},
                 {"EN_us", false}, {"root", false}, {"de", false}, {"de_CH", false}, {"fr", false}};
    for (const auto &c : cases) {
        const ToolRun result = run({"-f", "msgtype,severity", "-l", c.locale, file});
        EXPECT_EQ(result.exit, 0) << c.locale << ": " << result.err;
        EXPECT_EQ(result.err, c.told ? std::string("orvolog-format: warning: --locale \"") + c.locale +
                                           "\": the framework's bundle has no texts for it; labels and texts are in "
                                           "English\n"
                                     : "")
            << c.locale;
        if (c.told) {
            EXPECT_EQ(result.out, run({"-f", "msgtype,severity", "-l", "en", file}).out) << c.locale;
        }
    }
    const ToolRun zone = run({"-l", "xx", "-z", "Xx/Nowhere", file});
    EXPECT_EQ(zone.exit, 2);
    EXPECT_EQ(zone.err.rfind("orvolog-format: unknown time zone \"Xx/Nowhere\"", 0), 0u) << zone.err;
}

// A zone of a database of the test's own, named by TZDIR, is known and used,
// and --version names that database.
TEST_F(ToolTest, ZoneOfADatabaseInTzdirIsKnownAndVersionNamesIt) {
    const std::string tzdir = std::string("TZDIR=") + ORVOLOG_TEST_ZONE_DATABASE;
    const std::string file = write("r.jsonl", R"({"type":"application","time":1782000000000})" "\n");  // 2026-06-21
    for (const char *zone : {"Test/Made_Up", "Test/Made_Up_Link"}) {
        const ToolRun iso = run({"-f", "time", "--time-format", "iso", "-z", zone, file}, "", {tzdir});
        EXPECT_EQ(iso.exit, 0) << iso.err;
        EXPECT_EQ(iso.out, "2026-06-21T02:23:00.000+02:23\n") << zone;
        const ToolRun line = run({"-f", "time", "-z", zone, file}, "", {tzdir});
        EXPECT_EQ(line.out, "02:23:00.000 \n") << zone;
    }
    EXPECT_EQ(run({"--version"}, "", {tzdir}).out, "orvolog-format " ORVOLOG_TOOL_VERSION
                                                   "\nzone rules: tzdata test-1 in " ORVOLOG_TEST_ZONE_DATABASE
                                                   " (named by TZDIR)\n");
}

TEST_F(ToolTest, OutputOption) {
    const std::string file = write("r.jsonl", R"({"type":0,"text":"to file"})" "\n");
    const ToolRun result = run({"-f", "text", "-o", "out.txt", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(dir_.file("out.txt")), "to file\n");
#if defined(_WIN32)
    EXPECT_EQ(slurpRaw(dir_.file("out.txt")), "to file\r\n");  // a text file of Windows
#endif
}

TEST_F(ToolTest, HelpAndVersion) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.exit, 0);
    // The texts as they read before --help broke them into lines: after a
    // comma, or at a space, each line going on indented.
    std::string flat;
    for (size_t at = 0; at < help.out.size(); ++at) {
        if (help.out[at] != '\n') {
            flat += help.out[at];
            continue;
        }
        const size_t next = help.out.find_first_not_of(' ', at + 1);
        if (next == std::string::npos) break;
        if (flat.back() != ',') flat += ' ';
        at = next - 1;
    }
    for (const char *option : {"--fields", "--locale", "--tz", "--config", "--l10n-dir", "--no-handle", "--output",
                               "--raw", "--line-buffered", "--jobs", "offset in force at each record's time", "--version", "Default fields: time,date,msgtype,context,severity,umi,text,who,"
                                            "product-name,originator-name,level"})
        EXPECT_NE(flat.find(option), std::string::npos) << option;
    // The viewer's options, the environment, the time and zone forms and two examples.
    for (const char *said :
         {"-S,--since TIME", "-U,--until TIME", "-p,--severity RANGE", "-t,--type LIST", "--product ID[:ORIGINATOR]",
          "-g,--grep REGEX", "  -i ", "--invert-grep", "-n,--lines N", "-F,--follow", "-r,--reverse", "-m,--merge",
          "-O,--output-format FORMAT", "--time-format FORMAT", "--color,--colour WHEN", "--summary", "--no-progress",
          "--max-record-size SIZE",
          "ORVOLOG_CONFIG (", "ORVOLOG_RES_PATH (", "TZ (", "LC_ALL (", "NO_COLOR (", "Times (--since, --until): ",
          "@SECONDS", "-30min", "yesterday", "Zones (--tz): ", "UTC+05:30", "Examples:\n  orvolog-format ",
          "\n  orvolog-format -m "})
        EXPECT_NE(help.out.find(said), std::string::npos) << said;
    for (const char *field : kFieldNames) EXPECT_NE(help.out.find(field), std::string::npos) << field;
    // Every line fits a terminal of 80 columns (--help is ASCII: a byte is a
    // column); the long explanations are the man page's.
    for (size_t begin = 0, end = 0; begin < help.out.size(); begin = end + 1) {
        end = help.out.find('\n', begin);
        if (end == std::string::npos) end = help.out.size();
        const std::string line = help.out.substr(begin, end - begin);
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; })) << line;
    }
    // The version, then the zone rules' release and folder.
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out.rfind("orvolog-format " ORVOLOG_TOOL_VERSION "\nzone rules: tzdata ", 0), 0u) << version.out;
#if !defined(_WIN32)
    std::ifstream index("/usr/share/zoneinfo/tzdata.zi");
    std::string hash, word, release;
    index >> hash >> word >> release;
    EXPECT_EQ(version.out, "orvolog-format " ORVOLOG_TOOL_VERSION "\nzone rules: tzdata " + release +
                               " in /usr/share/zoneinfo (the system's time-zone database)\n");
#endif
}

// The completions ask the tool for the configured product short names:
// those of the configuration the run would read (--config, else
// ORVOLOG_CONFIG, else the usual places), none without one or with
// --no-config; a configuration that cannot be read is told (exit status
// 2). --help does not list the option.
TEST_F(ToolTest, CompleteProductsGivesTheConfiguredShortNames) {
    const std::string config = writeConfig();
    const ToolRun named = run({"-c", config, "--complete-products"});
    EXPECT_EQ(named.exit, 0) << named.err;
    EXPECT_EQ(named.out, "PROD\nPROD:ORIG\n");
    EXPECT_EQ(run({"--complete-products"}, "", {"ORVOLOG_CONFIG=" + config}).out, "PROD\nPROD:ORIG\n");
    const ToolRun none = run({"--complete-products"}, "", {"XDG_CONFIG_HOME=" + dir_.file("empty")});
    EXPECT_EQ(none.exit, 0);
    EXPECT_EQ(none.out + none.err, "");
    std::filesystem::create_directories(dir_.file("xdg/orvolog"));
    std::filesystem::copy_file(config, dir_.file("xdg/orvolog/orvolog.toml"));
    const std::string xdg = "XDG_CONFIG_HOME=" + dir_.file("xdg");
    EXPECT_EQ(run({"--complete-products"}, "", {xdg}).out, "PROD\nPROD:ORIG\n");
    EXPECT_EQ(run({"--no-config", "--complete-products"}, "", {xdg}).out, "");
    const ToolRun missing = run({"-c", dir_.file("none.toml"), "--complete-products"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("none.toml"), std::string::npos) << missing.err;
    EXPECT_EQ(run({"--help"}).out.find("--complete-products"), std::string::npos);
}

// Usage errors and files that cannot be used end with status 2 and a
// message saying what is wrong.
TEST_F(ToolTest, UnusableRunsExitWithTwo) {
    const std::string good = write("good.jsonl", R"({"type":0,"text":"good"})" "\n");
    const std::string badConfig = write("bad.toml", "[[localizer]]\nproduct = 1\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err, out;
    } cases[] = {
        {{"-f", "time,bogus", good}, {}, "orvolog-format: --fields: unknown field name \"bogus\"", ""},
        {{"-f", "0x10000", good}, {}, "orvolog-format: --fields: 0x10000 sets bits beyond the 16 fields", ""},
        {{"-f", "12z", good}, {}, "orvolog-format: --fields: \"12z\" is not a decimal or 0x hex number", ""},
        {{"-f", "time,,date", good}, {}, "orvolog-format: --fields: empty field name", ""},
        {{"--frobnicate", good}, {}, "orvolog-format: The following argument was not expected: --frobnicate", ""},
        {{"-f"}, {}, "orvolog-format: --fields: 1 required", ""},
        {{"-j", "0", good}, {}, "orvolog-format: --jobs: Value 0 not in range 1 to 1024", ""},
        {{"--no-handle", "-c", writeConfig(), good}, {}, "orvolog-format: --no-handle cannot go with --config: ", ""},
        {{"--no-handle", "--l10n-dir", dir_.path(), good}, {}, "orvolog-format: --no-handle cannot go with --l10n-dir: ", ""},
        {{"-z", "Mars/Olympus", good}, {}, "orvolog-format: unknown time zone \"Mars/Olympus\"", ""},
        {{"--l10n-dir", dir_.file("none"), good}, {}, "orvolog-format: --l10n-dir: " + dir_.file("none") + " is not a folder", ""},
        {{"-c", dir_.file("none.toml"), good}, {}, "orvolog-format: " + dir_.file("none.toml") + ": cannot open: ", ""},
        {{"-c", badConfig, good}, {}, "orvolog-format: " + badConfig + ":1: [[localizer]] lacks \"originator\"", ""},
        {{good}, {"ORVOLOG_CONFIG=" + badConfig},
         "orvolog-format: the configuration that ORVOLOG_CONFIG names cannot be used: " + badConfig + ":1: [[localizer]] lacks \"originator\"", ""},
        // A name far longer than any message buffer still leaves the reason,
        // the name cut after 200 characters (Windows' C library says the
        // file is not there).
        {{good}, {"ORVOLOG_CONFIG=" + dir_.file(std::string(5000, 'c'))},
         "orvolog-format: the configuration that ORVOLOG_CONFIG names cannot be used: " +
             dir_.file(std::string(5000, 'c')).substr(0, 200) + "..." +
             ORVOLOG_TEST_NATIVE(": cannot open: File name too long", ": cannot open: No such file or directory"), ""},
        {{"-o", dir_.file("none/out.txt"), good}, {}, "orvolog-format: cannot write " + dir_.file("none/out.txt") + ": ", ""},
        // The viewer's options: each value that cannot be used says why.
        {{"--since", "yesterday-ish", good}, {}, "orvolog-format: --since: \"yesterday-ish\" is not a time: expected ", ""},
        {{"-U", "2026-02-30", good}, {}, "orvolog-format: --until: \"2026-02-30\": day 30 is out of range", ""},
        {{"-p", "loud", good}, {}, "orvolog-format: --severity: \"loud\" is not a severity or range", ""},
        {{"-p", "error..warning", good}, {}, "orvolog-format: --severity: \"error..warning\" is an empty range", ""},
        {{"-t", "debug,chatter", good}, {}, "orvolog-format: --type: unknown message type \"chatter\"", ""},
        {{"--product", "NOPE", good}, {}, "orvolog-format: --product: \"NOPE\" is neither a product number", ""},
        {{"-g", "(unclosed", good}, {}, "orvolog-format: --grep: \"(unclosed\" is not a regular expression", ""},
        // --lines takes a whole number 0 to 2^63-1 or all and nothing else, never taken as "no limit".
        {{"-n", "many", good}, {}, "orvolog-format: --lines: \"many\" is not a number of records: expected a whole number from 0 to 9223372036854775807, or all\n", ""},
        {{"-n", "ALL", good}, {}, "orvolog-format: --lines: \"ALL\" is not a number of records: ", ""},
        {{"-n", "-1", good}, {}, "orvolog-format: --lines: \"-1\" is not a number of records: ", ""},
        {{"-n", "", good}, {}, "orvolog-format: --lines: \"\" is not a number of records: ", ""},
        {{"-n", "1x", good}, {}, "orvolog-format: --lines: \"1x\" is not a number of records: ", ""},
        {{"--lines=+1", good}, {}, "orvolog-format: --lines: \"+1\" is not a number of records: ", ""},
        {{"-n", "0x10", good}, {}, "orvolog-format: --lines: \"0x10\" is not a number of records: ", ""},
        {{"-n", "9223372036854775808", good}, {}, "orvolog-format: --lines: \"9223372036854775808\" is too large: the most is 9223372036854775807", ""},
        {{"-n", "18446744073709551616", good}, {}, "orvolog-format: --lines: \"18446744073709551616\" is too large: ", ""},
        {{"--max-record-size", "0", good}, {}, "orvolog-format: --max-record-size: \"0\" is not a size: a whole number", ""},
        {{"--max-record-size", "1.5M", good}, {}, "orvolog-format: --max-record-size: \"1.5M\" is not a size", ""},
        {{"-O", "xml", good}, {}, "orvolog-format: --output-format: \"xml\" is not one of line, json, json-seq, csv", ""},
        {{"--time-format", "local", good}, {}, "orvolog-format: --time-format: \"local\" is not one of", ""},
        {{"--colour", "sometimes", good}, {}, "orvolog-format: --color: \"sometimes\" is not one of auto", ""},
        {{"-F", "-r", good}, {}, "orvolog-format: --reverse cannot go with --follow", ""},
        // -o json is the output form of other tools: a file named json is not made.
        {{"-o", "json", good}, {}, "orvolog-format: -o names the output file; for the output form use -O json (a file named json: -o ./json)\n", ""},
        {{"--output=json-seq", good}, {}, "orvolog-format: -o names the output file; for the output form use -O json-seq ", ""},
        {{"-o", "csv", "-O", "csv", good}, {}, "orvolog-format: -o names the output file; ", ""},
        {{"-o", "line", good}, {}, "orvolog-format: -o names the output file; ", ""},
        {{"-F", good, "-"}, {}, "orvolog-format: --follow follows files; standard input (-) cannot", ""},
        // The files that can be read are still formatted.
        {{"-f", "text", dir_.file("none.jsonl"), good}, {}, "orvolog-format: cannot open " + dir_.file("none.jsonl") + ": ", "good\n"},
#if defined(_WIN32)
        // Windows opens no folder as a file.
        {{"-f", "text", dir_.mkdir("folder.jsonl"), good}, {}, "orvolog-format: cannot open " + dir_.file("folder.jsonl") + ": ", "good\n"},
#else
        {{"-f", "text", dir_.mkdir("folder.jsonl"), good}, {}, "orvolog-format: cannot read " + dir_.file("folder.jsonl") + ": ", "good\n"},
#endif
    };
    for (const auto &c : cases) {
        const ToolRun result = run(c.args, "", c.env);
        EXPECT_EQ(result.exit, 2) << c.err;
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
        EXPECT_EQ(result.out, c.out) << c.err;
    }
}

// Every message escapes the values it quotes as the line form escapes a
// text, and cuts a long one after 200 characters: an option's value, a
// pattern, a file name, whether the tool or its command-line parser says it.
TEST_F(ToolTest, MessagesEscapeAndCutTheValuesTheyQuote) {
    const std::string good = write("good.jsonl", R"({"type":0,"text":"good"})" "\n");
    const std::string title = "\x1b]0;x\x07", shownTitle = "\\x1B]0;x\\x07";
    const std::string longName = dir_.file(std::string(300, 'n')), cutName = longName.substr(0, 200) + "...";
#if defined(_WIN32)
    const size_t patternLength = 30000;  // Windows' command line holds at most 32767 characters
#else
    const size_t patternLength = 100000;
#endif
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--tz", title, good}, "orvolog-format: unknown time zone \"" + shownTitle + "\" ("},
        {{"-z", "a\nb", good}, "orvolog-format: unknown time zone \"a\\nb\" ("},
        {{"-g", "(" + std::string(patternLength, 'a'), good},
         "orvolog-format: --grep: \"(" + std::string(199, 'a') + "...\" is not a regular expression: "},
        {{"--since", title, good}, "orvolog-format: --since: \"" + shownTitle + "\" is not a time"},
        {{"-p", std::string(300, 'p'), good}, "orvolog-format: --severity: \"" + std::string(200, 'p') + "...\" is not a"},
        {{"-f", "time," + std::string(300, 'f'), good},
         "orvolog-format: --fields: unknown field name \"" + std::string(200, 'f') + "...\" (known: "},
        {{"-O", title, good}, "orvolog-format: --output-format: \"" + shownTitle + "\" is not one of "},
        // The command-line parser's own messages.
        {{"--frobnicate" + std::string(300, 'x'), good},
         "orvolog-format: The following argument was not expected: --frobnicate" + std::string(188, 'x') + "...\n"},
        {{"-j", title, good}, "orvolog-format: --jobs: Value " + shownTitle + " not in range 1 to 1024\n"},
        {{"--raw=" + std::string(300, 'r'), good}, "orvolog-format: Could not convert: --raw = " + std::string(200, 'r') + "...\n"},
        // File names.
        {{"-f", "text", longName, good}, "orvolog-format: cannot open " + cutName + ": "},
        {{"-o", longName, good}, "orvolog-format: cannot write " + cutName + ": "},
    };
    for (const auto &c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.exit, 2) << c.err;
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err.substr(0, 1000);
        EXPECT_LT(result.err.size(), 1000u) << c.err;
        for (const char byte : result.err)
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\n') << result.err;
    }
}

// Windows' file names hold no control character, and its command line is
// in the ANSI code page, whatever LC_ALL says.
#if !defined(_WIN32)
TEST_F(ToolTest, MessagesEscapeFileNamesAndCutBetweenCharacters) {
    const std::string file = write("r\x1b]0;x\x07.jsonl", "not json\n");
    const ToolRun named = run({file});
    EXPECT_EQ(named.exit, 1);
    EXPECT_EQ(named.err.substr(0, named.err.find(':', dir_.path().size())),
              dir_.file("r\\x1B]0;x\\x07.jsonl"));
    // A value of two-byte characters is cut after 200 of them.
    std::string eacute;
    for (int i = 0; i < 300; ++i) eacute += "\u00E9";
    const ToolRun cut = run({"-p", eacute, file});
    EXPECT_EQ(cut.err.substr(0, cut.err.find(" is not")), "orvolog-format: --severity: \"" + eacute.substr(0, 400) + "...\"");
    // A usage error quotes the command line in the locale's character set.
    if (std::setlocale(LC_CTYPE, kLatin1Locale) == nullptr)
        GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    std::setlocale(LC_CTYPE, "");
    const ToolRun latin1 = run({"-z", "Z\xfcrich\x1b", file}, "", {std::string("LC_ALL=") + kLatin1Locale});
    EXPECT_EQ(latin1.exit, 2);
    EXPECT_EQ(latin1.err.substr(0, latin1.err.find(" (")), "orvolog-format: unknown time zone \"Z\xfcrich\\x1B\"");
}
#endif

// A run with a record that is reported (1) and a file that cannot be
// opened (2) exits with 2, and says both, and gives the good lines.
TEST_F(ToolTest, UnusableFileOutranksReportedRecord) {
    const std::string file = write("r.jsonl", R"({"type":0,"text":"good"})" "\n" R"({"type":"x"})" "\n");
    const ToolRun result = run({"-f", "text", file, dir_.file("none.jsonl")});
    EXPECT_EQ(result.exit, 2);
    EXPECT_EQ(result.out, "good\n");
    const std::vector<std::string> said = lines(result.err);
    ASSERT_EQ(said.size(), 2u) << result.err;
    EXPECT_EQ(said[0].rfind(file + ":2: member \"type\": unknown type name", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "orvolog-format: cannot open " + dir_.file("none.jsonl") + ": No such file or directory");
}

}  // namespace
