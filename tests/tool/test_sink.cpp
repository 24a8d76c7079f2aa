// The sink stage: an output that is an input is refused before anything
// is written, lines go out at once when asked, many lines at once keep
// their place, and a closed pipe ends the output quietly.
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#endif
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_output.h"
#include "sink.h"
#include "sources.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::ScopedCurrentDir;
using orvolog::test::TempDir;

// A file the sink wrote, read in text mode: on Windows its CR LF as LF.
std::string slurp(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SinkTest, RefusesAnInputByAnyName) {
    TempDir dir;
    const std::string input = dir.write("in.jsonl", "{\"type\":0}\n");
#if defined(_WIN32)
    // Windows makes a symbolic link only with a privilege; a hard link it makes.
    ASSERT_TRUE(CreateHardLinkA(dir.file("hardlink.jsonl").c_str(), input.c_str(), nullptr));
    const std::vector<std::string> names = {input, "in.jsonl", "./sub/../in.jsonl", dir.file("hardlink.jsonl")};
    const std::string device = "NUL";
#else
    ASSERT_EQ(symlink(input.c_str(), dir.file("symlink.jsonl").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), dir.file("hardlink.jsonl").c_str()), 0);
    const std::vector<std::string> names = {input, "in.jsonl", "./sub/../in.jsonl", dir.file("symlink.jsonl"),
                                            dir.file("hardlink.jsonl")};
    const std::string device = "/dev/null";
#endif
    const ScopedCurrentDir here(dir.path());
    for (const std::string &output : names) {
        dir.mkdir("sub");
        Sink sink;
        std::string error;
        EXPECT_FALSE(sink.open(&output, {dir.file("other.jsonl"), input}, false, &error)) << output;
        EXPECT_EQ(error, "-o " + output + " is an input of the run (" + input + "); writing it would destroy it");
        EXPECT_EQ(slurp(input), "{\"type\":0}\n") << output;
    }
    // A device may be read and written at once.
    {
        Sink sink;
        std::string error;
        EXPECT_TRUE(sink.open(&device, {device}, false, &error)) << error;
    }
    // A new file, or one that is no input, is fine.
    for (const std::string &output : {dir.file("new.txt"), dir.write("old.txt", "old")}) {
        Sink sink;
        std::string error;
        ASSERT_TRUE(sink.open(&output, {input, kStdinName}, false, &error)) << error;
        EXPECT_TRUE(sink.write("line\n", &error));
        EXPECT_TRUE(sink.close(&error));
        EXPECT_EQ(slurp(output), "line\n");
    }
}

TEST(SinkTest, LineBufferedWritesEachLineAtOnce) {
    TempDir dir;
    for (const bool lineBuffered : {true, false}) {
        const std::string output = dir.file(lineBuffered ? "lines.txt" : "block.txt");
        Sink sink;
        std::string error;
        ASSERT_TRUE(sink.open(&output, {}, lineBuffered, &error));
        ASSERT_TRUE(sink.write("first\n", &error));
#if defined(_WIN32)
        // Windows' C library may write a file's first short line at once even
        // when it buffers: only the line asked for is checked.
        if (lineBuffered) {
            EXPECT_EQ(slurp(output), "first\n");
        }
#else
        EXPECT_EQ(slurp(output), lineBuffered ? "first\n" : "") << lineBuffered;
#endif
        ASSERT_TRUE(sink.close(&error));
        EXPECT_EQ(slurp(output), "first\n");
    }
}

// The outputs of many lines at once (a chunk's) go out as they are, after
// what is buffered, and the lines after them keep their place.
TEST(SinkTest, ManyLinesAtOnceGoOutAfterWhatIsBuffered) {
    TempDir dir;
    const std::string output = dir.file("out.txt");
    std::string chunk;
    for (int i = 0; chunk.size() < 100 * 1024; ++i) chunk += "line " + std::to_string(i) + "\n";
    Sink sink;
    std::string error;
    ASSERT_TRUE(sink.open(&output, {}, false, &error));
    ASSERT_TRUE(sink.write("before\n", &error));
    ASSERT_TRUE(sink.write(chunk, &error));
    EXPECT_TRUE(slurp(output) == "before\n" + chunk);  // written at once, in order
    ASSERT_TRUE(sink.write("after\n", &error));
    ASSERT_TRUE(sink.close(&error));
    EXPECT_TRUE(slurp(output) == "before\n" + chunk + "after\n");
}

// Standard output swapped for a pipe's end with dup2 is POSIX's plumbing;
// on Windows the tool's own test closes the pipe of a real run.
#if !defined(_WIN32)
TEST(SinkTest, ClosedPipeEndsTheOutputQuietly) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    int ends[2];
    ASSERT_EQ(orvolog::test::openPipe(ends), 0);
    close(ends[0]);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    std::string error;
    bool written = true;
    {
        Sink sink;
        ASSERT_TRUE(sink.open(nullptr, {}, true, &error));
        written = sink.write("line\n", &error);
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[1]);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "");
}
#endif

TEST(HeldOutputsTest, KeepsTheLastN) {
    const struct {
        size_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        {3, {"c\n", "d\n", "e\n"}},
        {1, {"e\n"}},
        {0, {}},
        {9, {"a\n", "b\n", "c\n", "d\n", "e\n"}},
        {HeldOutputs::kUnlimited, {"a\n", "b\n", "c\n", "d\n", "e\n"}},
    };
    for (const auto &c : cases) {
        HeldOutputs held(c.limit);
        for (const char *output : {"a\n", "b\n", "c\n", "d\n", "e\n"}) held.push(output);
        EXPECT_EQ(held.take(), c.expected) << c.limit;
        EXPECT_TRUE(held.take().empty()) << "taking empties the holder";
    }
}

// The spool gives its outputs back newest first, byte for byte: outputs
// that cross the blocks it is written and read in, one longer than a
// block, empty ones, bytes a line never has; at most the newest N; and
// until the taker says no more.
TEST(SpooledOutputsTest, GivesTheOutputsBackNewestFirst) {
    const TempDir dir;
    const orvolog::test::ScopedEnv tmpdir("TMPDIR", dir.path());
    std::vector<std::string> outputs;
    for (int i = 0; i < 3000; ++i) outputs.push_back(std::to_string(i) + std::string(static_cast<size_t>(i % 997), 'x') + "\n");
    outputs.insert(outputs.begin() + 1500, std::string(size_t{3} << 20, 'L') + "\n");  // longer than a block
    outputs.insert(outputs.begin() + 10, std::string());
    outputs.push_back(std::string("\0\r\n\xff", 4));
    // Outputs that fill no block, which need no file.
    const std::vector<std::string> few(outputs.begin(), outputs.begin() + 20);
    const std::vector<std::string> newestFirst(outputs.rbegin(), outputs.rend()), fewNewestFirst(few.rbegin(), few.rend());
    const struct {
        const std::vector<std::string> &outputs;
        size_t limit, stopAfter;
        std::vector<std::string> expected;
    } cases[] = {
        {outputs, HeldOutputs::kUnlimited, SIZE_MAX, newestFirst},
        {outputs, 5, SIZE_MAX, {newestFirst.begin(), newestFirst.begin() + 5}},
        {outputs, 0, SIZE_MAX, {}},
        {outputs, HeldOutputs::kUnlimited, 2, {newestFirst.begin(), newestFirst.begin() + 2}},
        {few, HeldOutputs::kUnlimited, SIZE_MAX, fewNewestFirst},
        {few, 3, SIZE_MAX, {fewNewestFirst.begin(), fewNewestFirst.begin() + 3}},
    };
    for (const auto &c : cases) {
        SpooledOutputs spool;
        std::string fault;
        for (const std::string &output : c.outputs) ASSERT_TRUE(spool.push(output, &fault)) << fault;
        EXPECT_EQ(spool.count(), c.outputs.size());
        std::vector<std::string> given;
        const bool taken = spool.takeNewestFirst(
            c.limit,
            [&](std::string_view output) {
                given.emplace_back(output);
                return given.size() < c.stopAfter;
            },
            &fault);
        EXPECT_EQ(taken, c.stopAfter == SIZE_MAX) << c.limit;
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(given == c.expected) << c.outputs.size() << " " << c.limit << " " << c.stopAfter << ": "
                                         << given.size() << " given";
        EXPECT_EQ(spool.count(), 0u) << "taking empties the spool";
    }
#if !defined(_WIN32)
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the temporary file is gone from its folder at once";
#endif
}

#if !defined(_WIN32)
// A folder where no file can be made: the push that needs the file says
// why, naming the folder.
TEST(SpooledOutputsTest, SaysWhyTheFileCannotBeMade) {
    const orvolog::test::ScopedEnv tmpdir("TMPDIR", "/nonexistent-folder");
    SpooledOutputs spool;
    std::string fault;
    bool pushed = true;
    for (int i = 0; pushed && i < 5000; ++i) pushed = spool.push(std::string(1000, 'x'), &fault);
    EXPECT_FALSE(pushed);
    EXPECT_EQ(fault, "cannot make the records held for --reverse in a temporary file in /nonexistent-folder: "
                     "No such file or directory");
    SpooledOutputs few;
    for (const char *output : {"a\n", "b\n"}) ASSERT_TRUE(few.push(output, &fault));
    std::string given;
    EXPECT_TRUE(few.takeNewestFirst(
        HeldOutputs::kUnlimited, [&](std::string_view output) { return given.append(output), true; }, &fault));
    EXPECT_EQ(given, "b\na\n") << "outputs that fill no block need no file";
}
#endif

}  // namespace
