// orvolog-format end to end, --merge: the records of several files by
// time, a file whose times go back, and every file open at once or none.
#if !defined(_WIN32)
#  include <sys/resource.h>
#endif

#include <string>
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
