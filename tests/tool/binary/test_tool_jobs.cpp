// orvolog-format end to end on several threads: with -j N the output, the
// messages and the exit status are those of one thread, whatever the
// records and options, and whichever chunks plain files are read in.
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "chunks.h"
#include "compressed.h"
#include "orvoLogFormatMsg.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

// With -j N the output, every message on standard error and the exit
// status are those of one thread, in input order: on the examples, and on
// records of every kind with faults of every stage mixed in, from several
// inputs of which one cannot be opened; and so with every choice of
// records, of how many and in which order, of form and time, merged and
// compressed (those with -j 4).
TEST_F(ToolTest, JobsGiveTheOutputOfOneThread) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const std::vector<std::string> kinds = {
        R"({"type":0,"time":N000,"pid":N,"text":"plain N"})",
        R"({"type":"application","severity":2,"who":"w","text":"tab\there N"})",
        R"({"type":)",                                                 // not JSON
        R"({"type":"bogus N"})",                                       // unknown type
        R"({"type":"application","product":7,"lis":{"id":N}})",       // a line and what it lacks
        R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})",     // refused by the library
        R"({"type":"audit","audit_who":"a","lis":{"id":N}})",          // some audit numbers unknown
        "  ",
        R"({"type":0,"text":"control\u001bN"})",
    };
    std::string records;
    for (int i = 0; i < 3000; ++i) {
        std::string record = kinds[static_cast<size_t>(i * 7 + i / 9) % kinds.size()];
        for (size_t at = record.find('N'); at != std::string::npos; at = record.find('N', at))
            record.replace(at, 1, std::to_string(i % 20));
        records += record + "\n";
    }
    const std::string mixed = write("mixed.jsonl", records), none = dir_.file("none.jsonl");
    // The same records a little later each, to merge with the first.
    std::string later;
    for (const std::string &line : lines(records)) {
        const size_t time = line.find("\"time\":");
        later += (time == std::string::npos ? line : line.substr(0, time + 7) + "5" + line.substr(time + 7)) + "\n";
    }
    const std::string other = write("later.jsonl", later);
    const std::string mixedGz = write("mixed.jsonl.gz", orvolog::test::gzip(records));
    const std::string config = examples + "/orvolog.toml";
    const std::vector<const char *> everyCount = {"2", "5", "16", ""}, four = {"4"};
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        const std::vector<const char *> &jobs;
    } cases[] = {
        {"examples", {"-c", config, "-z", "UTC", examples + "/records.jsonl"}, "", everyCount},
        {"faults of every stage", {"-f", "all", mixed, none, "-", mixed}, records, everyCount},
        {"since and until", {"-S", "@3", "-U", "@15", "-z", "UTC", mixed}, "", four},
        {"types and product", {mixed, "-t", "application,audit,5", "--product", "7"}, "", four},
        {"grep", {"-c", config, "-g", "plain 1|tab", mixed}, "", four},
        {"inverted grep ignoring case", {"-g", "PLAIN", "-i", "--invert-grep", mixed}, "", four},
        {"last N of several inputs", {"-n", "100", mixed, none, "-"}, records, four},
        {"last N, newest first, filtered", {"-n", "50", "-r", "-t", "debug", mixed}, "", four},
        {"newest first", {"-r", "-f", "all", mixed}, "", four},
        {"json", {"-O", "json", "-f", "all", mixed}, "", four},
        {"json-seq in a zone", {"-O", "json-seq", "-z", "Europe/Berlin", mixed}, "", four},
        {"csv with ISO times", {"-O", "csv", "--time-format", "iso-utc", "-f", "all", mixed}, "", four},
        {"epoch times", {"--time-format", "epoch", mixed}, "", four},
        {"ISO times at an offset", {"--time-format", "iso", "-z", "UTC+05:30", mixed}, "", four},
        {"colour", {"--color", "always", "-f", "all", mixed}, "", four},
        {"summary", {"--summary", "-p", "warning..", mixed, none}, "", four},
        {"merge", {"-m", "-f", "all", mixed, other, none}, "", four},
        {"merge, gzip, last N and summary", {"--merge", "-n", "500", "--summary", mixedGz, other}, "", four},
        {"gzip input and standard input", {"-f", "all", mixedGz, "-"}, orvolog::test::gzip(records), four},
    };
    for (const auto &c : cases) {
        std::vector<std::string> one = c.args;
        one.insert(one.begin(), {"-j", "1"});
        const ToolRun single = run(one, c.input);
        EXPECT_FALSE(single.out.empty()) << c.name;
        for (const char *jobs : c.jobs) {
            std::vector<std::string> args = c.args;
            if (*jobs != '\0') args.insert(args.begin(), {"-j", jobs});  // none: the default, one per core
            const ToolRun several = run(args, c.input);
            EXPECT_EQ(several.exit, single.exit) << c.name << ", -j " << jobs;
            EXPECT_EQ(several.err, single.err) << c.name << ", -j " << jobs;
            EXPECT_TRUE(several.out == single.out) << c.name << ", -j " << jobs;
        }
    }
}

// A line does not depend on the records before it nor on which thread came
// first: every copy of a record whose pair has no configuration shows the
// failure text of 6, the first included, with or without short names and
// with -j 1 as with -j 8; and localized texts with dates, mixed with them on
// one handle, come out byte for byte as with one thread.
TEST_F(ToolTest, EveryCopyOfARecordGivesTheSameLineWithAnyJobs) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const std::string unconfigured = R"({"type":"application","time":1797913500000,"product":1,"originator":2,)"
                                     R"("severity":2,"default_text":"paper","lis":{"id":1001}})";
    std::string copies, mixed;
    for (int i = 0; i < 2000; ++i) copies += unconfigured + "\n";
    const std::vector<std::string> examplesRecords = lines(slurp(examples + "/records.jsonl"));
    for (int i = 0; i < 200; ++i) mixed += (i % 3 == 0 ? unconfigured : examplesRecords[i % examplesRecords.size()]) + "\n";
    const std::string copiesFile = write("copies.jsonl", copies), mixedFile = write("mixed.jsonl", mixed);
    const std::string failure = "[" + statusText(ORVOLOG_E_NO_CONFIG) + " Locale=" + std::setlocale(LC_ALL, nullptr) +
                                "; TextId=1001; DefaultMsg=paper]";
    const std::string config = examples + "/orvolog.toml";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string line;  // of every record, or empty
    } cases[] = {
        {"text only", {"-c", config, "-f", "text", copiesFile}, failure},
        {"short names first", {"-c", config, "-f", "product-name,originator-name,text", copiesFile}, failure},
        {"no configuration at all", {"-f", "text", copiesFile}, failure},
        {"mixed with dated texts in a zone", {"-c", config, "-l", "en", "-z", "America/New_York", mixedFile}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> one = c.args;
        one.insert(one.begin(), {"-j", "1"});
        const ToolRun single = run(one);
        if (!c.line.empty()) {
            EXPECT_EQ(lines(single.out), std::vector<std::string>(2000, c.line)) << c.name;
        } else {
            // The examples' product 77 has no configuration either.
            EXPECT_EQ(occurrences(single.out, "[" + statusText(ORVOLOG_E_NO_CONFIG) + " Locale=en;"),
                      occurrences(mixed, R"("product":1,)") + occurrences(mixed, R"("product": 77,)"))
                << c.name;
            EXPECT_NE(single.out.find("Nightly inventory finished on Dec 21, 2026 at 11:15"), std::string::npos)
                << single.out;
        }
        std::vector<std::string> eight = c.args;
        eight.insert(eight.begin(), {"-j", "8"});
        for (int run_ = 0; run_ < 3; ++run_) {
            const ToolRun several = run(eight);
            EXPECT_EQ(several.exit, single.exit) << c.name;
            EXPECT_EQ(several.err, single.err) << c.name;
            EXPECT_TRUE(several.out == single.out) << c.name << ", -j 8, run " << run_;
        }
    }
}

// Plain files are read in chunks, each ending just after a newline: the
// output, the messages and the exit status are those of reading the same
// bytes in blocks (from standard input and from a gzip file, with one
// thread and with several), and those of one thread with -j N, when a chunk ends right after a line, inside a line, inside an
// empty or a CR LF line, inside a bad record or a line that is not UTF-8,
// and when a line is longer than a chunk; over several files in turn with
// one missing between them and one shorter than a chunk, and the last
// line without a newline; with every step that spans the stream.
TEST_F(ToolTest, ChunksOfPlainFilesGiveTheOutputOfOneThread) {
    const size_t chunk = orvolog::tool::kChunkBytes;
    std::string content;
    size_t start = 0;  // where the chunk being filled begins
    int count = 0;
    // A record of exactly length bytes with its line end (at least 100).
    const auto record = [&count](size_t length, const std::string &end = "\n") {
        const int n = count++;
        const std::string head = R"({"type":)" + std::to_string(n % 3 == 0 ? 2 : n % 5) + R"(,"severity":)" +
                                 std::to_string(n % 4) + R"(,"time":)" + std::to_string(1797892800000 + n * 1000) +
                                 R"(,"text":"plain )" + std::to_string(n) + " ";
        const std::string tail = "\"}" + end;
        return head + std::string(length - head.size() - tail.size(), 'w') + tail;
    };
    // Records (and empty lines for the last few bytes) up to offset.
    const auto fillTo = [&](size_t offset) {
        while (content.size() + 300 <= offset) content += record(100 + static_cast<size_t>(count % 7) * 20);
        if (offset - content.size() >= 120) content += record(offset - content.size());
        content += std::string(offset - content.size(), '\n');
    };
    // Puts line so that the chunk's planned last byte is at offset at of it,
    // and goes on with the next chunk after it.
    const auto across = [&](const std::string &line, size_t at) {
        fillTo(start + chunk - 1 - at);
        content += line;
        start = content.find('\n', start + chunk - 1) + 1;
    };
    across(record(120), 119);                                 // a chunk ends right after a newline
    across(record(100), 50);                                  // inside a line
    across("\n", 0);                                          // right after an empty line
    across("\r\n\r\n\n" + record(100, "\r\n"), 2);            // inside CR LF and empty lines
    across(R"({"type":"application","text":"cut)" "\n", 10);  // inside a bad record
    across("{\"type\":0,\"text\":\"caf\xe9 \xff\xfe\"}\n", 5);  // inside a line that is not UTF-8
    across(record(chunk + 500), 100);                         // a line longer than a chunk
    fillTo(start + chunk / 2);
    content += record(100, "");                               // the last line without a newline
    ASSERT_GT(content.size(), 7 * chunk);

    const std::string big = write("big.jsonl", content), none = dir_.file("none.jsonl");
    const std::string gz = write("big.gz", orvolog::test::gzip(content));
    const std::string small = write("small.jsonl", content.substr(0, chunk / 3) + "\n");
    const std::string cr = write("cr.jsonl", content.substr(chunk - 1000, chunk + 5000));
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"every field", {"-f", "all", big}},
        {"several files in turn", {"-f", "all", "--summary", small, big, none, cr, big}},
        {"last N", {"-n", "2000", big, none, small}},
        {"newest first", {"-r", small, big}},
        {"filters", {"-p", "warning..", "-t", "application,3", "-g", "plain 1", "--summary", big, small}},
        {"json", {"-O", "json", "-f", "all", big}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> one = c.args;
        one.insert(one.begin(), {"-j", "1"});
        const ToolRun single = run(one);
        EXPECT_FALSE(single.out.empty()) << c.name;
        for (const char *jobs : {"1", "3"}) {
            if (std::count(c.args.begin(), c.args.end(), big) != 1 || c.args.back() != big) break;
            // The one file's bytes read in blocks, their messages named as
            // the file's.
            std::vector<std::string> piped = one;
            piped[1] = jobs;
            piped.back() = "-";
            std::vector<std::string> zipped = piped;
            zipped.back() = gz;
            for (const auto &[how, blocks, name] : {std::tuple{"standard input", run(piped, content), std::string("<stdin>")},
                                                    std::tuple{"a gzip file", run(zipped), gz}}) {
                std::string err = blocks.err;
                for (size_t at = 0; (at = err.find(name, at)) != std::string::npos; at += big.size())
                    err.replace(at, name.size(), big);
                const std::string where = std::string(c.name) + ", " + how + ", -j " + jobs;
                EXPECT_EQ(blocks.exit, single.exit) << where;
                EXPECT_EQ(err, single.err) << where;
                EXPECT_TRUE(blocks.out == single.out) << where;
            }
        }
        for (const char *jobs : {"2", "5"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), {"-j", jobs});
            const ToolRun several = run(args);
            EXPECT_EQ(several.exit, single.exit) << c.name << ", -j " << jobs;
            EXPECT_EQ(several.err, single.err) << c.name << ", -j " << jobs;
            EXPECT_TRUE(several.out == single.out) << c.name << ", -j " << jobs;
        }
    }
}

}  // namespace
