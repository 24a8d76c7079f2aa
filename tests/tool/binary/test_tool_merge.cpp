// orvolog-format end to end, --merge: the records of several files by
// time, a file whose times go back, every file open at once or none, and
// plain files merged in chunks as the others are line by line.
#if !defined(_WIN32)
#  include <sys/resource.h>
#endif

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compressed.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

// --merge orders the records of several files by time; equal times keep
// the order of the files, each file keeps its order, and a line without a
// time stays behind the record before it. Reports name the right line.
TEST_F(ToolTest, MergeOrdersByTimeKeepingFileOrder) {
    const std::string a = write("a.jsonl", textRecord("a1", 1000) + textRecord("a2", 2000) + textRecord("a untimed") +
                                               textRecord("a3", 3000));
    const std::string bText = textRecord("b1", 1000) + "not json\n" + textRecord("b2", 2000) + textRecord("b3", 2500);
    const std::string b = write("b.jsonl", bText), bGz = write("b.jsonl.gz", orvolog::test::gzip(bText));
    for (const std::string &second : {b, bGz}) {
        const ToolRun result = run({"-m", "-f", "text", a, second});
        EXPECT_EQ(result.exit, 1) << second;
        EXPECT_EQ(result.out, "a1\nb1\na2\na untimed\nb2\nb3\na3\n") << second;
        EXPECT_EQ(result.err.rfind(second + ":2: not valid JSON", 0), 0u) << result.err;
    }
    // A line that is no record counts as one without a time, whatever time
    // its JSON holds: it stays behind the record before it.
    const std::string c = write("c.jsonl", textRecord("c1", 1000) + "{\"type\": \"bogus\", \"time\": 5000}\n" +
                                               textRecord("c3", 3000));
    const std::string d = write("d.jsonl", textRecord("d2", 2000) + textRecord("d4", 4000));
    const ToolRun noRecord = run({"-m", "-f", "text", c, d});
    EXPECT_EQ(noRecord.out, "c1\nd2\nc3\nd4\n");
    EXPECT_EQ(noRecord.err.find("goes back"), std::string::npos) << noRecord.err;
    // Newest first and the last N act on the merged stream.
    EXPECT_EQ(run({"--merge", "-r", "-n", "3", "-f", "text", a, b}).out, "a3\nb3\nb2\n");
}

// A merged file whose record times go back is warned of once, at the line
// where they first do; its lines keep their order, and the exit status
// stays. A file in order, and lines without a time, give no warning.
TEST_F(ToolTest, MergeWarnsOnceOfAFileWhoseTimesGoBack) {
    const std::string a = write("a.jsonl", textRecord("a1", 1000) + textRecord("a untimed") + textRecord("a2", 3000) +
                                               textRecord("a3", 2000) + textRecord("a4", 500) + textRecord("a5", 4000));
    const std::string b = write("b.jsonl", textRecord("b1", 1500) + textRecord("b untimed") + textRecord("b2", 2500));
    for (const char *jobs : {"1", "4"}) {
        const ToolRun result = run({"-j", jobs, "-m", "-f", "text", a, b});
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(result.out, "a1\na untimed\nb1\nb untimed\nb2\na2\na3\na4\na5\n") << "-j " << jobs;
        EXPECT_EQ(result.err, "orvolog-format: warning: " + a + ":4: record time goes back: --merge keeps each file's "
                              "own order, so from here the merged records are not all in time order\n") << "-j " << jobs;
    }
    // Read in turn, no order is asked for.
    EXPECT_EQ(run({"-f", "text", a, b}).err, "");
}

// Files longer than the merge reads ahead of each of them (in chunks, as
// plain files are read) are merged the same: one file's records all before
// the other's (the merge then takes many of one file while the other's
// first waits), or the two interleaved, or one file much longer; with one
// thread and with several.
TEST_F(ToolTest, MergeOfLongFilesOrdersEveryRecord) {
    constexpr int kRecords = 60000;  // past what is read ahead of each file (some MB)
    const struct {
        const char *what;
        int aStart, aStep, bStart, bStep, bRecords;
    } cases[] = {
        {"one file after the other", 0, 1, kRecords, 1, kRecords},
        {"interleaved", 0, 2, 1, 2, kRecords},
        {"a short file amid a long one", 0, 1, kRecords / 2, 1, 10},
    };
    for (const auto &c : cases) {
        std::string aText, bText;
        std::vector<std::pair<int, std::string>> all;
        for (int k = 0; k < kRecords; ++k) {
            const int time = c.aStart + k * c.aStep;
            aText += textRecord("a" + std::to_string(k), time);
            all.emplace_back(time * 2, "a" + std::to_string(k));  // a's first at equal times
        }
        for (int k = 0; k < c.bRecords; ++k) {
            const int time = c.bStart + k * c.bStep;
            bText += textRecord("b" + std::to_string(k), time);
            all.emplace_back(time * 2 + 1, "b" + std::to_string(k));
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
        std::string expected;
        for (const auto &[order, text] : all) expected += text + "\n";
        const std::string a = write("a.jsonl", aText), b = write("b.jsonl", bText);
        for (const char *jobs : {"1", "4"}) {
            const ToolRun result = run({"-j", jobs, "-m", "-f", "text", a, b});
            EXPECT_EQ(result.exit, 0) << c.what << " -j " << jobs << ": " << result.err;
            EXPECT_TRUE(result.out == expected) << c.what << " -j " << jobs;
        }
    }
}

// Plain files are merged in chunks, a compressed one line by line: merged
// with a plain file, a compressed copy of the other gives the same lines,
// reports (numbered in their file, far into it), warnings and summary as
// the plain file itself, with each of these options. The files hold a
// byte order mark, blank lines, lines that are no JSON, records without a
// time or too long to hold, a CRLF line, a time that goes back far into
// the file and no newline at the end.
TEST_F(ToolTest, MergeInChunksGivesWhatTheLineByLineMergeGives) {
    std::string aText = "\xEF\xBB\xBF", bText;
    for (int k = 0; k < 30000; ++k) {
        for (std::string *text : {&aText, &bText}) {
            const bool a = text == &aText;
            const int time = 3 * k + (a ? 0 : k % 3);
            const std::string name = (a ? "a" : "b") + std::to_string(k);
            if (k % 997 == (a ? 3 : 500)) *text += "not json " + name + "\n";
            else if (k % 1999 == 7) *text += textRecord(name + " untimed");
            else if (k % 1501 == 11) *text += "\n";
            else if (k % 5003 == (a ? 40 : 41)) *text += textRecord(name + std::string(3000, 'x'), time);
            else if (k == 21000) *text += textRecord(name + " back", a ? 100 : 200);
            else if (k == 12345) *text += "{\"type\":\"application\",\"time\":" + std::to_string(time) +
                                          ",\"text\":\"" + name + " crlf\"}\r\n";
            else *text += textRecord(name, time);
        }
    }
    aText += "{\"type\":\"application\",\"time\":1,\"text\":\"a last\"}";  // no newline
    const std::string a = write("a.jsonl", aText), b = write("b.jsonl", bText);
    const std::string bGz = write("b.jsonl.gz", orvolog::test::gzip(bText));
    const std::vector<std::vector<std::string>> optionSets = {
        {"-j", "1"},
        {"-j", "4", "--summary=text"},
        {"-j", "3", "--max-record-size", "2K"},
        {"-j", "2", "-r", "-n", "7", "--max-record-size", "2K", "--summary=json"},
        {"-j", "4", "-O", "json"},
    };
    // The compressed file's label is its own name.
    const auto asPlain = [&](std::string text) {
        for (size_t at = 0; (at = text.find(bGz, at)) != std::string::npos; at += b.size()) text.replace(at, bGz.size(), b);
        return text;
    };
    for (const std::vector<std::string> &options : optionSets) {
        std::vector<std::string> chunked = {"-m", "-f", "text"}, byLine = chunked;
        chunked.insert(chunked.end(), options.begin(), options.end());
        byLine.insert(byLine.end(), options.begin(), options.end());
        chunked.insert(chunked.end(), {a, b});
        byLine.insert(byLine.end(), {a, bGz});
        const ToolRun inChunks = run(chunked), lineByLine = run(byLine);
        const std::string what = ::testing::PrintToString(options);
        EXPECT_EQ(inChunks.exit, 1) << what;
        EXPECT_EQ(inChunks.exit, lineByLine.exit) << what;
        EXPECT_TRUE(inChunks.out == lineByLine.out) << what;
        EXPECT_EQ(inChunks.err, asPlain(lineByLine.err)) << what;
        // Far into each file, past its first chunks: the numbers are the
        // files' own, and the warning comes once per file.
        EXPECT_NE(inChunks.err.find(a + ":29914: not valid JSON"), std::string::npos) << what;
        EXPECT_NE(inChunks.err.find(b + ":29414: not valid JSON"), std::string::npos) << what;
        EXPECT_NE(inChunks.err.find(a + ":21001: record time goes back"), std::string::npos) << what;
        EXPECT_NE(inChunks.err.find(b + ":21001: record time goes back"), std::string::npos) << what;
    }
}

#if !defined(_WIN32)
// --merge keeps every file open at once: it raises the soft limit of open
// files to the hard one first, and when the files still cannot all be
// open it says so once and writes nothing (no CSV header either), rather
// than a merge that lacks some of them. The limits are set in the tool's
// process alone, through prlimit (util-linux).
TEST_F(ToolTest, MergeOpensEveryFileOrNone) {
    constexpr int kFiles = 1000;
    std::vector<std::string> args = {"-m", "-f", "text"}, csvArgs = {"-m", "-O", "csv", "-f", "text"};
    std::string expected;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "m" + std::to_string(i) + ".jsonl";
        write(name, textRecord("f" + std::to_string(i), kFiles - i));
        args.push_back(name);
        csvArgs.push_back(name);
        expected = "f" + std::to_string(i) + "\n" + expected;  // the last file holds the earliest record
    }
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t enough = kFiles + 64;  // the inputs, the standard streams and what the libraries open
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < enough) GTEST_SKIP() << "the hard limit is below " << enough;
    launcher_ = {"/usr/bin/prlimit", "--nofile=256:" + std::to_string(enough), "--"};
    const ToolRun raised = run(args);
    EXPECT_EQ(raised.exit, 0) << raised.err.substr(0, 500);
    EXPECT_EQ(raised.err, "");
    EXPECT_TRUE(raised.out == expected) << raised.out.substr(0, 500);
    launcher_ = {"/usr/bin/prlimit", "--nofile=256:512", "--"};
    for (const std::vector<std::string> &tried : {args, csvArgs}) {
        const ToolRun tooMany = run(tried);
        EXPECT_EQ(tooMany.exit, 2);
        EXPECT_EQ(tooMany.out, "");
        const std::vector<std::string> said = lines(tooMany.err);
        ASSERT_EQ(said.size(), 1u) << tooMany.err.substr(0, 2000);
        EXPECT_EQ(said[0].rfind("orvolog-format: cannot open all 1000 files to merge at once: Too many open files after ", 0), 0u)
            << said[0];
        EXPECT_NE(said[0].find(" (this process may have 512 open; see ulimit -n)"), std::string::npos) << said[0];
    }
    launcher_.clear();
}
#endif

}  // namespace
