// The sink stage: an output that is an input is refused before anything
// is written, lines go out at once when asked, and a closed pipe ends the
// output quietly.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sink.h"
#include "sources.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::ScopedCurrentDir;
using orvolog::test::TempDir;

std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SinkTest, RefusesAnInputByAnyName) {
    TempDir dir;
    const std::string input = dir.write("in.jsonl", "{\"type\":0}\n");
    ASSERT_EQ(symlink(input.c_str(), dir.file("symlink.jsonl").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), dir.file("hardlink.jsonl").c_str()), 0);
    const ScopedCurrentDir here(dir.path());
    for (const std::string &output : {input, std::string("in.jsonl"), std::string("./sub/../in.jsonl"),
                                     dir.file("symlink.jsonl"), dir.file("hardlink.jsonl")}) {
        dir.mkdir("sub");
        Sink sink;
        std::string error;
        EXPECT_FALSE(sink.open(&output, {dir.file("other.jsonl"), input}, false, &error)) << output;
        EXPECT_EQ(error, "-o " + output + " is an input of the run (" + input + "); writing it would destroy it");
        EXPECT_EQ(slurp(input), "{\"type\":0}\n") << output;
    }
    // A device may be read and written at once.
    {
        const std::string device = "/dev/null";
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
        EXPECT_EQ(slurp(output), lineBuffered ? "first\n" : "") << lineBuffered;
        ASSERT_TRUE(sink.close(&error));
        EXPECT_EQ(slurp(output), "first\n");
    }
}

TEST(SinkTest, ClosedPipeEndsTheOutputQuietly) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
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

}  // namespace
