// orvolog-format end to end, the sink stage: an output that is an input is
// refused, live input shows at once (into a pipe with --line-buffered, on a
// terminal) and is never behind in a file, a pipe that closes early ends
// the run quietly, the progress line shows on a terminal, and the lines on a
// terminal go through a pager.
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test.h"

namespace {

using namespace orvolog::test;

TEST_F(ToolTest, OutputThatIsAnInputIsRefused) {
    const std::string content = R"({"type":0,"text":"keep me"})" "\n";
    const std::string input = write("in.jsonl", content);
#if defined(_WIN32)
    // Windows makes a symbolic link only with a privilege; a hard link it makes.
    ASSERT_TRUE(CreateHardLinkA(dir_.file("hardlink.jsonl").c_str(), input.c_str(), nullptr));
#else
    ASSERT_EQ(symlink(input.c_str(), dir_.file("symlink.jsonl").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), dir_.file("hardlink.jsonl").c_str()), 0);
#endif
    const struct {
        std::vector<std::string> args;
        std::string input;  // standard input
        std::string named;  // how the message names the input
    } cases[] = {
        {{"-o", "in.jsonl", "in.jsonl"}, "", "in.jsonl"},
#if !defined(_WIN32)
        {{"-o", dir_.file("symlink.jsonl"), input}, "", input},
#endif
        {{"-o", "hardlink.jsonl", "-", input}, "", input},
        {{"-o", input}, content, "<stdin>"},
    };
    for (const auto &c : cases) {
        // Standard input is the file itself in the last case, as with < in.jsonl.
        const ToolRun result = c.input.empty() ? run(c.args) : runReading(input, c.args);
        EXPECT_EQ(result.exit, 2) << c.args[1];
        EXPECT_EQ(result.err, "orvolog-format: -o " + c.args[1] + " is an input of the run (" + c.named +
                                  "); writing it would destroy it\n");
        EXPECT_EQ(slurp(input), content) << c.args[1];
    }
}

// -o followed by the name of an output form, as other tools spell the
// form, is a usage error that makes no file; with a folder part it names
// the file, which is written.
TEST_F(ToolTest, OutputNamedLikeAFormNeedsItsFolder) {
    const std::string input = write("in.jsonl", R"({"type":0,"text":"kept"})" "\n");
    const ToolRun bare = run({"-o", "json", "-f", "text", input});
    EXPECT_EQ(bare.exit, 2);
    EXPECT_NE(bare.err.find("use -O json"), std::string::npos) << bare.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("json")));
    const ToolRun withFolder = run({"-o", "./json", "-f", "text", input});
    EXPECT_EQ(withFolder.exit, 0) << withFolder.err;
    EXPECT_EQ(withFolder.err, "");
    EXPECT_EQ(slurp(dir_.file("json")), "kept\n");
}

// A record written to the tool's input shows on its output while the input
// stays open: into a pipe with --line-buffered and, on POSIX, on a terminal
// (Windows has no pseudo-terminal).
TEST_F(ToolTest, LiveInputShowsEachRecordAtOnce) {
    // Application records without a severity have no colour on the terminal.
    const std::string one = "{\"type\":2,\"text\":\"one\"}\n", two = "{\"type\":2,\"text\":\"two\"}\n";
    const auto showsEachRecord = [&](Process tool, PipeEnd input, PipeEnd shown, const std::string &kind) {
        std::string seen;
        EXPECT_TRUE(writeTo(input, one)) << kind;
        // The first record also waits for the tool to start.
        EXPECT_TRUE(waitFor(shown, &seen, "one\n", std::chrono::seconds(10))) << kind << ": " << seen;
        EXPECT_TRUE(writeTo(input, two)) << kind;
        EXPECT_TRUE(waitFor(shown, &seen, "two\n", std::chrono::seconds(1))) << kind << ": " << seen;
        closeEnd(input);
        EXPECT_EQ(wait(tool), 0) << kind;
        EXPECT_EQ(seen, "one\ntwo\n") << kind;
    };
    for (const char *jobs : {"1", "4"}) {
        PipeEnd input{}, output{}, err{};
        const Process tool = start({"-f", "text", "-j", jobs, "--line-buffered"}, &output, &err, &input);
        showsEachRecord(tool, input, output, std::string("pipe, -j ") + jobs);
        std::string said;
        waitFor(err, &said, "\n", std::chrono::seconds(1));  // the tool has ended: its end is closed
        EXPECT_EQ(said, "") << "-j " << jobs;
        closeEnd(output);
        closeEnd(err);
#if !defined(_WIN32)
        Terminal screen;
        screen.makeRaw();
        int typed[2];
        ASSERT_EQ(pipe(typed), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, typed[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, screen.name().c_str(), O_WRONLY | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, dir_.file("live.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addclose(&actions, typed[1]);
        const pid_t onTerminal = spawn({"-f", "text", "-j", jobs}, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(typed[0]);
        showsEachRecord(onTerminal, typed[1], screen.master(), std::string("terminal, -j ") + jobs);
        EXPECT_EQ(slurp(dir_.file("live.stderr")), "") << "-j " << jobs;
#endif
    }
}

// Whether the file comes to hold want within a generous wait, polling.
bool fileComesToHold(const std::string &path, const std::string &want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(path).find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Output into a file (buffered, not line by line) is never behind the
// input: when live input has nothing more for now, what the tool holds is
// written out, from a pipe and from followed files, on one thread and on
// several. The writer keeps its end open meanwhile.
TEST_F(ToolTest, LiveInputIntoAFileIsNeverBehind) {
    std::string records, expected;
    for (int i = 0; i < 1000; ++i) {
        records += "{\"type\":2,\"text\":\"record " + std::to_string(i) + "\"}\n";
        expected += "record " + std::to_string(i) + "\n";
    }
    const struct {
        const char *name;
        bool followed;
        const char *jobs;
    } cases[] = {{"pipe", false, "1"}, {"pipe", false, "4"}, {"followed file", true, "4"}};
    for (const auto &c : cases) {
        const std::string what = std::string(c.name) + ", -j " + c.jobs;
        const std::string followed = dir_.file("followed.jsonl"), out = dir_.file("into.out");
        std::vector<std::string> args = {"-f", "text", "-j", c.jobs};
        if (c.followed) {
            write("followed.jsonl", "");
            args.insert(args.end(), {"-F", "-n", "all", followed});
        }
        PipeEnd input{};
        const Process tool = startInto(args, out, dir_.file("into.err"), &input);
        if (c.followed) std::ofstream(followed, std::ios::binary | std::ios::app) << records;
        else EXPECT_TRUE(writeTo(input, records)) << what;
        EXPECT_TRUE(fileComesToHold(out, "record 999\n")) << what << ": " << slurp(out).size() << " bytes";
        if (c.followed) {
            EXPECT_EQ(terminate(tool), kTerminated) << what;
            closeEnd(input);
        } else {
            closeEnd(input);
            EXPECT_EQ(wait(tool), 0) << what;
        }
        EXPECT_EQ(slurp(out), expected) << what;
        EXPECT_EQ(slurp(dir_.file("into.err")), "") << what;
    }
}

TEST_F(ToolTest, ClosedPipeEndsTheRunQuietly) {
    std::string records;
    for (int i = 0; i < 50000; ++i) records += R"({"type":0,"text":"line )" + std::to_string(i) + "\"}\n";
    const std::string file = write("many.jsonl", records), err = dir_.file("pipe.stderr");
    for (const char *jobs : {"1", "4"}) {
#if defined(_WIN32)
        HANDLE reader = nullptr, writer = nullptr;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
        const HANDLE streams[] = {inheritedFile(dir_.write("pipe.stdin"), false), writer, inheritedFile(err, true)};
        const HANDLE process = spawn({"-f", "text", "-j", jobs, file}, {}, streams);
        for (HANDLE stream : streams) CloseHandle(stream);
        char first[8];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(reader, first, sizeof first, &got, nullptr));  // like head -c 8
        EXPECT_EQ(got, sizeof first);
        CloseHandle(reader);
        EXPECT_EQ(wait(process), 0) << "-j " << jobs;
#else
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = spawn({"-f", "text", "-j", jobs, file}, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        char first[8];
        EXPECT_EQ(read(pipeEnds[0], first, sizeof first), static_cast<ssize_t>(sizeof first));  // like head -c 8
        close(pipeEnds[0]);
        EXPECT_EQ(wait(pid), 0) << "-j " << jobs;
#endif
        EXPECT_EQ(slurp(err), "") << "-j " << jobs;
    }
}

// Pseudo-terminals are POSIX's: on Windows a console is no file the test
// can hold the other side of.
#if !defined(_WIN32)
// The progress line shows on standard error when it is a terminal and the
// output is not, and is cleared at the end; --no-progress turns it off.
TEST_F(ToolTest, ProgressLineOnATerminalWhileTheInputIsRead) {
    for (const bool wanted : {true, false}) {
        Terminal screen;
        screen.makeRaw();
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, dir_.file("progress.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, screen.name().c_str(), O_WRONLY | O_NOCTTY, 0);
        std::vector<std::string> args = {"-f", "text"};
        if (!wanted) args.push_back("--no-progress");
        const pid_t pid = spawn(args, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        const std::string record = textRecord("r");
        std::string said, written;
        // The line is drawn once a tenth of a second has passed, as records
        // come: one every 60 ms, until it shows (or, without it, five).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int count = 0; wanted ? std::chrono::steady_clock::now() < deadline : count < 5; ++count) {
            ASSERT_EQ(::write(input[1], record.data(), record.size()), static_cast<ssize_t>(record.size()));
            written += "r\n";
            if (waitFor(screen.master(), &said, " records/s", std::chrono::milliseconds(60)) && wanted) break;
        }
        close(input[1]);
        EXPECT_EQ(wait(pid), 0);
        waitFor(screen.master(), &said, "nothing more comes", std::chrono::milliseconds(100));
        EXPECT_EQ(slurp(dir_.file("progress.out")), written);
        if (wanted) {
            EXPECT_NE(said.find("orvolog-format: "), std::string::npos) << said;
            EXPECT_NE(said.find(" records/s"), std::string::npos) << said;
            EXPECT_EQ(said.size() >= 4 ? said.substr(said.size() - 4) : said, "\r\x1b[K") << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

// What a run with its standard output on a terminal shows there, its
// standard error and its exit status; standard input is empty.
struct OnScreen {
    std::string screen, err;
    int exit = -1;
};

// Starts the tool as a pager test does: its standard input empty, its
// standard output the terminal screen, its standard error into the file
// errPath (none: the test's own).
pid_t spawnOnTerminal(const ToolHarness &tool, const Terminal &screen, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, const std::string &errPath = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, screen.name().c_str(), O_WRONLY | O_NOCTTY, 0);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = tool.spawn(args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The lines on a terminal go through the pager of ORVOLOG_PAGER, else of
// PAGER, else less, with LESS=FRSXMK unless LESS is set; not with
// --no-pager, --follow, -o or an output that is no terminal, nor when the
// pager cannot be started. A recording pager keeps its options and what it
// was given.
TEST_F(ToolTest, LinesOnATerminalGoThroughAPager) {
    const std::string records = write("r.jsonl", R"({"type":"application","severity":2,"text":"first"})" "\n"
                                                 R"({"type":"application","text":"second"})" "\n");
    const std::string lines = "\x1b[31mfirst\x1b[0m\nsecond\n";
    const std::string recorder = write("bin/less", "#!/bin/sh\n"
                                                   "echo \"LESS=$LESS args=$*\" > " + dir_.file("pager.said") + "\n"
                                                   "exec /bin/cat > " + dir_.file("pager.got") + "\n");
    ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
    const std::string missing = dir_.file("no-bin/pager");
    const auto onScreen = [&](const std::vector<std::string> &args, std::vector<std::string> env) {
        std::remove(dir_.file("pager.said").c_str());
        std::remove(dir_.file("pager.got").c_str());
        env.push_back("TERM=xterm");
        Terminal screen;
        screen.makeRaw();
        const pid_t pid = spawnOnTerminal(*this, screen, args, env, dir_.file("paged.err"));
        OnScreen seen;
        waitFor(screen.master(), &seen.screen, "second\n", std::chrono::seconds(10));
        seen.exit = wait(pid);
        waitFor(screen.master(), &seen.screen, "nothing more comes", std::chrono::milliseconds(100));
        seen.err = slurp(dir_.file("paged.err"));
        return seen;
    };
    const struct {
        const char *name;
        std::vector<std::string> args, env;
        std::string pagerSaid;  // empty: no pager, the lines on the terminal
    } cases[] = {
        {"ORVOLOG_PAGER with options", {}, {"ORVOLOG_PAGER=" + recorder + " -x  -y", "PAGER=" + missing},
         "LESS=FRSXMK args=-x -y\n"},
        {"PAGER, LESS kept", {}, {"PAGER=" + recorder, "LESS=R"}, "LESS=R args=\n"},
        {"less on the PATH", {}, {"PATH=" + dir_.file("bin")}, "LESS=FRSXMK args=\n"},
        {"--no-pager", {"--no-pager"}, {"ORVOLOG_PAGER=" + recorder}, ""},
        {"an empty ORVOLOG_PAGER", {}, {"ORVOLOG_PAGER=", "PAGER=" + recorder}, ""},
        {"cat", {}, {"PAGER=cat", "PATH=" + dir_.file("bin")}, ""},
        {"a pager that cannot be started", {}, {"ORVOLOG_PAGER=" + missing}, ""},
        {"no less on the PATH", {}, {}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "text", records});
        const OnScreen seen = onScreen(args, c.env);
        EXPECT_EQ(seen.exit, 0) << c.name;
        EXPECT_EQ(seen.err, "") << c.name;
        EXPECT_EQ(seen.screen, c.pagerSaid.empty() ? lines : "") << c.name;
        EXPECT_EQ(slurp(dir_.file("pager.said")), c.pagerSaid) << c.name;
        EXPECT_EQ(slurp(dir_.file("pager.got")), c.pagerSaid.empty() ? "" : lines) << c.name;
    }
    // Into a pipe or a file the lines go as they are.
    const std::vector<std::string> pager = {"ORVOLOG_PAGER=" + recorder};
    EXPECT_EQ(run({"-f", "text", records}, "", pager).out, "first\nsecond\n");
    const OnScreen intoFile = onScreen({"-f", "text", "-o", dir_.file("out.txt"), records}, pager);
    EXPECT_EQ(intoFile.exit, 0);
    EXPECT_EQ(slurp(dir_.file("out.txt")), "first\nsecond\n");
    EXPECT_EQ(slurp(dir_.file("pager.said")), "");
    // A followed file shows on the terminal as it grows.
    Terminal screen;
    screen.makeRaw();
    const pid_t followed = spawnOnTerminal(*this, screen, {"-F", "-f", "text", "--color=never", records}, pager);
    std::string shown;
    EXPECT_TRUE(waitFor(screen.master(), &shown, "second\n", std::chrono::seconds(10))) << shown;
    EXPECT_EQ(terminate(followed), kTerminated);
    EXPECT_EQ(slurp(dir_.file("pager.said")), "");
}

// A pager that ends before the lines do ends the run quietly, on one
// thread or several.
TEST_F(ToolTest, EndingThePagerEndsTheRunQuietly) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += textRecord("record " + std::to_string(i)) + "\n";
    const std::string records = write("many.jsonl", many);
    const std::string quitter = write("quit", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(quitter.c_str(), 0755), 0);
    for (const char *jobs : {"1", "4"}) {
        Terminal screen;
        screen.makeRaw();
        const pid_t pid =
            spawnOnTerminal(*this, screen, {"-j", jobs, "-f", "text", records}, {"ORVOLOG_PAGER=" + quitter},
                            dir_.file("quit.err"));
        EXPECT_EQ(wait(pid), 0) << "-j " << jobs;
        EXPECT_EQ(slurp(dir_.file("quit.err")), "") << "-j " << jobs;
    }
}
#endif

}  // namespace
