// orvolog-format end to end, --follow: reading on across rotation and
// truncation, a record too long as it arrives, a file truncated and
// written again at once, a path that cannot be read, and a followed merge.
#if !defined(_WIN32)
#  include <unistd.h>
#  if defined(__linux__)
#    include <linux/capability.h>
#    include <sys/prctl.h>
#  endif
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "tool_test.h"

namespace {

using namespace orvolog::test;

void append(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << text;
}

// --follow reads on as the files grow, across a rotation by rename (the
// old file's last records first) and a truncation, as tail -F does; -n
// gives the last N of what each file held at first. Each record appears
// within a second of being written.
TEST_F(ToolTest, FollowReadsOnAcrossRotationAndTruncation) {
    const std::string path = write("app.jsonl", textRecord("first") + textRecord("second") + textRecord("third"));
    const std::string other = write("other.jsonl", textRecord("other"));
    PipeEnd out{}, err{};
    const Process tool = start({"-F", "-n", "2", "-f", "text", path, other}, &out, &err);
    std::string seen, said;
    constexpr std::chrono::seconds kSoon(1);
    EXPECT_TRUE(waitFor(out, &seen, "other\n", std::chrono::seconds(10))) << seen;  // also waits for the start
    append(other, textRecord("other grew"));
    EXPECT_TRUE(waitFor(out, &seen, "other grew\n", kSoon)) << seen;
    append(path, textRecord("appended"));
    EXPECT_TRUE(waitFor(out, &seen, "appended\n", kSoon)) << seen;
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    append(path + ".1", textRecord("late in the old file"));
    write("app.jsonl", "not json\n" + textRecord("in the new file"));
    EXPECT_TRUE(waitFor(out, &seen, "in the new file\n", kSoon)) << seen;
    // Reports count the lines of the file the path names now.
    EXPECT_TRUE(waitFor(err, &said, path + ":1: not valid JSON", kSoon)) << said;
    std::filesystem::resize_file(path, 0);
    EXPECT_TRUE(waitFor(err, &said, path + ": file truncated\n", kSoon)) << said;
    append(path, textRecord("after truncation"));
    EXPECT_TRUE(waitFor(out, &seen, "after truncation\n", kSoon)) << seen;
    EXPECT_EQ(terminate(tool), kTerminated);
    closeEnd(out);
    closeEnd(err);
    EXPECT_EQ(seen,
              "second\nthird\nother\nother grew\nappended\nlate in the old file\nin the new file\nafter truncation\n");
    EXPECT_NE(said.find(path + ": replaced; following the new file\n"), std::string::npos) << said;
}

// --follow starts as tail -F does: with the last 10 records of each file
// (-n N: the last N, -n all: every one), file after file, then each new
// record as it comes.
TEST_F(ToolTest, FollowStartsWithTheLastRecordsOfEachFile) {
    std::string many, manyShown;
    for (int i = 0; i < 15; ++i) {
        many += textRecord("many " + std::to_string(i));
        manyShown += "many " + std::to_string(i) + "\n";
    }
    const std::string tenOfMany = manyShown.substr(manyShown.find("many 5\n"));
    const struct {
        std::vector<std::string> lines;
        std::string first;  // what the files held at first that is shown
    } cases[] = {
        {{}, tenOfMany + "few 0\nfew 1\n"},
        {{"-n", "3"}, "many 12\nmany 13\nmany 14\nfew 0\nfew 1\n"},
        {{"-n", "1"}, "many 14\nfew 1\n"},
        {{"--lines=all"}, manyShown + "few 0\nfew 1\n"},
    };
    for (const auto &c : cases) {
        const std::string name = testing::PrintToString(c.lines);
        const std::string path = write("many.jsonl", many), few = write("few.jsonl", textRecord("few 0") + textRecord("few 1"));
        std::vector<std::string> args = {"-F", "-f", "text", path, few};
        args.insert(args.begin(), c.lines.begin(), c.lines.end());
        PipeEnd out{}, err{};
        const Process tool = start(args, &out, &err);
        std::string seen;
        EXPECT_TRUE(waitFor(out, &seen, "few 1\n", std::chrono::seconds(10))) << name << ": " << seen;
        append(path, textRecord("new"));
        EXPECT_TRUE(waitFor(out, &seen, "new\n", std::chrono::seconds(1))) << name << ": " << seen;
        EXPECT_EQ(terminate(tool), kTerminated);
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(seen, c.first + "new\n") << name;
    }
}

// A followed file's record too long to hold is dropped as its bytes
// arrive, in whatever pieces, and reported once its end has come; the run
// goes on. A byte-order mark may begin a followed file, and the file a
// rotation brings.
TEST_F(ToolTest, FollowedRecordTooLongIsDroppedAsItArrives) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string path = write("app.jsonl", mark + textRecord("first"));
    PipeEnd out{}, err{};
    const Process tool = start({"-F", "--max-record-size", "1K", "-f", "text", path}, &out, &err);
    std::string seen, said;
    EXPECT_TRUE(waitFor(out, &seen, "first\n", std::chrono::seconds(10))) << seen;
    append(path, R"({"type":0,"text":")" + std::string(3000, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // read, and dropped, before the rest comes
    append(path, std::string(2000, 'x') + "\"}\n" + textRecord("next"));
    EXPECT_TRUE(waitFor(out, &seen, "next\n", std::chrono::seconds(1))) << seen;
    EXPECT_TRUE(waitFor(err, &said, path + ":2: record too long: 5020 bytes (--max-record-size is 1024)\n",
                        std::chrono::seconds(1)))
        << said;
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    write("app.jsonl", mark + textRecord("rotated"));
    EXPECT_TRUE(waitFor(out, &seen, "rotated\n", std::chrono::seconds(1))) << seen;
    EXPECT_EQ(terminate(tool), kTerminated);
    closeEnd(out);
    closeEnd(err);
    EXPECT_EQ(seen, "first\nnext\nrotated\n");
    EXPECT_EQ(occurrences(said, "record too long"), 1u) << said;
}

// A copytruncate with a writer that goes on at once: the file is truncated
// and written past the position read before the tool looks again. Every
// record comes once, none is read from the middle (which a read on at the
// old position would give, "not valid JSON"); on one thread and on several.
TEST_F(ToolTest, FollowLosesNothingOfAFileWrittenPastThePositionAfterATruncation) {
    for (const std::string jobs : {"1", "4"}) {
        std::string before, after, expected;
        for (int i = 0; i < 10; ++i) before += textRecord("old " + std::to_string(i));
        for (int i = 0; i < 30; ++i) after += textRecord("new record " + std::to_string(i) + " written at once");
        for (int i = 0; i < 10; ++i) expected += "old " + std::to_string(i) + "\n";
        for (int i = 0; i < 30; ++i) expected += "new record " + std::to_string(i) + " written at once\n";
        const std::string path = write("app" + jobs + ".jsonl", before);
        PipeEnd out{}, err{};
        const Process tool = start({"-F", "-j", jobs, "-f", "text", path}, &out, &err);
        std::string seen, said;
        EXPECT_TRUE(waitFor(out, &seen, "old 9\n", std::chrono::seconds(10))) << seen;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << after;  // one truncation, one write
        EXPECT_TRUE(waitFor(out, &seen, "new record 29 written at once\n", std::chrono::seconds(10))) << seen;
        EXPECT_TRUE(waitFor(err, &said, path + ": file truncated\n", std::chrono::seconds(10))) << said;
        EXPECT_EQ(terminate(tool), kTerminated);
        waitFor(err, &said, "not valid JSON", std::chrono::milliseconds(0));
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(seen, expected) << "-j " << jobs;
        EXPECT_EQ(said, "orvolog-format: " + path + ": file truncated\n") << "-j " << jobs;
    }
}

#if !defined(_WIN32)
// Runs start so that the programs it starts cannot read past a file's
// permissions, also as root: on Linux on a thread of its own that first
// drops, from its bounding set, the capabilities with which root does
// (a thread's capabilities are its own; the rest of the test keeps them).
// false when that cannot be done, and start did not run.
bool withoutOverridingPermissions(const std::function<void()> &start) {
    if (geteuid() != 0) {
        start();
        return true;
    }
    bool dropped = false;
#  if defined(__linux__)
    std::thread([&] {
        dropped = prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                  prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
        if (dropped) start();
    }).join();
#  endif
    return dropped;
}
#endif

// A followed path that comes to name a folder, a file without the right to
// read it or a binary file is told once, and the tool goes on watching it
// (it neither ends nor drops the path): the next regular file the path
// names is read. So whoever may write the log folder cannot stop the
// follower. Windows opens no folder to read (a path that cannot be opened,
// waited out as one) and has no file the owner may not read.
TEST_F(ToolTest, FollowedPathThatCannotBeReadIsWatchedAgain) {
    // What the path names is renamed away (a rotation, which Windows allows
    // while the tool holds the file), then the new thing takes the name.
    int rotations = 0;
    const auto takeName = [&](const std::string &path, const std::string &newcomer) {
        std::error_code fault;
        std::filesystem::rename(path, path + "." + std::to_string(++rotations), fault);
        if (!fault) std::filesystem::rename(newcomer, path, fault);
        return !fault;
    };
    const struct {
        const char *name;
        std::function<bool(const std::string &at)> make;
        std::string notice;
        bool permissions;  // the case rests on file permissions, which root passes by its rights
    } cases[] = {
        {"a folder", [](const std::string &at) { return std::filesystem::create_directory(at); },
#if defined(_WIN32)
         "cannot open: Permission denied; retrying", false},
#else
         "cannot read: Is a directory; waiting for another file", false},
#endif
        {"a binary file",
         [](const std::string &at) {
             std::ofstream(at, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0", 8);
             return true;
         },
         "looks like an ELF binary, not log records; waiting for another file", false},
#if !defined(_WIN32)
        {"a file without the right to read it",
         [](const std::string &at) {
             std::ofstream(at, std::ios::binary) << textRecord("unseen");
             std::error_code fault;
             std::filesystem::permissions(at, std::filesystem::perms::none, fault);
             return !fault;
         },
         "cannot open: Permission denied; retrying", true},
#endif
    };
    for (const auto &c : cases) {
        const std::string path = write("app.jsonl", textRecord("before"));
        PipeEnd out{}, err{};
        Process tool{};
        const auto startTool = [&] { tool = start({"-F", "-f", "text", path}, &out, &err); };
#if !defined(_WIN32)
        if (c.permissions && !withoutOverridingPermissions(startTool)) {
            std::printf("skipped %s: root here may read any file\n", c.name);
            continue;
        }
#endif
        if (!c.permissions) startTool();
        std::string seen, said;
        EXPECT_TRUE(waitFor(out, &seen, "before\n", std::chrono::seconds(10))) << c.name << ": " << seen;
        EXPECT_TRUE(c.make(dir_.file("newcomer")) && takeName(path, dir_.file("newcomer"))) << c.name;
        EXPECT_TRUE(waitFor(err, &said, path + ": " + c.notice + "\n", std::chrono::seconds(10)))
            << c.name << ": " << said;
        EXPECT_TRUE(takeName(path, write("good", textRecord("after")))) << c.name;
        EXPECT_TRUE(waitFor(out, &seen, "after\n", std::chrono::seconds(10))) << c.name << ": " << seen << said;
        EXPECT_EQ(terminate(tool), kTerminated) << c.name;
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(seen, "before\nafter\n") << c.name;
        EXPECT_EQ(occurrences(said, c.notice), 1u) << c.name << ": " << said;
    }
}

// With --follow, the merge takes what has arrived: a record that comes
// later is shown when it comes, whatever its time; on one thread and on
// several. -n counts the last N of the merged stream, which is one.
TEST_F(ToolTest, FollowedMergeTakesWhatHasArrived) {
    const struct {
        std::string jobs, lines, first;
    } cases[] = {{"1", "all", "a1\nb2\na3\n"}, {"4", "10", "a1\nb2\na3\n"}, {"4", "2", "b2\na3\n"}};
    for (const auto &[jobs, lines, first] : cases) {
        const std::string a = write("a" + jobs + ".jsonl", textRecord("a1", 1000) + textRecord("a3", 3000));
        const std::string b = write("b" + jobs + ".jsonl", textRecord("b2", 2000));
        PipeEnd out{}, err{};
        const Process tool = start({"-j", jobs, "-n", lines, "-F", "-m", "-f", "text", a, b}, &out, &err);
        std::string seen;
        EXPECT_TRUE(waitFor(out, &seen, "a3\n", std::chrono::seconds(10))) << seen;
        append(b, textRecord("b0", 0));
        EXPECT_TRUE(waitFor(out, &seen, "b0\n", std::chrono::seconds(1))) << "-j " << jobs << ": " << seen;
        EXPECT_EQ(terminate(tool), kTerminated);
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(seen, first + "b0\n") << "-j " << jobs << " -n " << lines;
    }
}

}  // namespace
