// orvolog-format end to end, --merge: the records of several files by
// time, a file whose times go back, and every file open at once or none.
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

// Files longer than the merge reads ahead of each of them are merged the
// same: one file's records all before the other's (the merge then takes
// many of one file while the other's first waits), or the two interleaved,
// or one file much longer; with one thread and with several.
TEST_F(ToolTest, MergeOfLongFilesOrdersEveryRecord) {
    constexpr int kRecords = 20000;  // past what is read ahead of each file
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
