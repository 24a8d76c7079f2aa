// orvolog-format end to end: the tool runs as its own process on small
// fixture files, under an environment the test sets in full, and its
// standard output, standard error and exit status are checked. On Windows
// the tool writes its lines in text mode, ending each with CR LF; the test
// reads them back with LF (see slurp) and checks the CR LF once. The date
// follows the locale the C library takes from the environment: C.UTF-8
// here, the user's locale on Windows, whatever LC_ALL says (see localDate).
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/resource.h>
#  if defined(__linux__)
#    include <linux/capability.h>
#    include <sys/prctl.h>
#  endif
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <termios.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "chunks.h"
#include "compressed.h"
#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "test_support.h"

namespace {

using orvolog::test::TempDir;
using orvolog::test::utcMs;

constexpr char kLatin1Locale[] = "de_DE.ISO-8859-1";
constexpr char kUnconfiguredWarning[] =
    "orvolog-format: warning: records with a localized text (\"lis\") are formatted without a configuration";

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A UTF-8 text with every character below U+0100 in ISO-8859-1.
std::string latin1(const std::string &utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else {
            bytes += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return bytes;
}

// The test's end of a pipe to or from the tool (or of a terminal), and the
// tool's process.
#if defined(_WIN32)
using PipeEnd = HANDLE;
using Process = HANDLE;
#else
using PipeEnd = int;
using Process = pid_t;
#endif

// Writes all of text into the pipe.
bool writeTo(PipeEnd to, const std::string &text) {
#if defined(_WIN32)
    DWORD written = 0;
    return WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
#else
    return ::write(to, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

void closeEnd(PipeEnd end) {
#if defined(_WIN32)
    CloseHandle(end);
#else
    close(end);
#endif
}

// Reads from the pipe until text holds want or the wait is over, polling.
// On Windows the tool's CR LF come as LF.
bool waitFor(PipeEnd from, std::string *text, const std::string &want, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (text->find(want) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        char bytes[4096];
#if defined(_WIN32)
        DWORD ready = 0, got = 0;
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &ready, nullptr)) return false;  // the tool's end is closed
        if (ready == 0) {
            Sleep(10);
            continue;
        }
        if (!ReadFile(from, bytes, std::min<DWORD>(ready, sizeof bytes), &got, nullptr) || got == 0) return false;
        text->append(bytes, got);
        for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
#else
        pollfd ready{from, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(from, bytes, sizeof bytes);
        if (got <= 0) return text->find(want) != std::string::npos;
        text->append(bytes, static_cast<size_t>(got));
#endif
    }
    return true;
}

#if !defined(_WIN32)

// A pseudo-terminal: the test holds the master side, the tool gets the
// other as its standard input or output.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        name_ = ptsname(master_);
    }
    ~Terminal() { close(master_); }
    int master() const { return master_; }
    const std::string &name() const { return name_; }
    // Raw mode: no line editing, and "\n" goes out as it is.
    void makeRaw() const {
        const int side = open(name_.c_str(), O_RDWR | O_NOCTTY);
        termios mode{};
        tcgetattr(side, &mode);
        cfmakeraw(&mode);
        tcsetattr(side, TCSANOW, &mode);
        close(side);
    }

private:
    int master_ = -1;
    std::string name_;
};
#endif

struct ToolRun {
    int exit = -1;  // the exit status, or -signal
    std::string out, err;
};

std::string slurpRaw(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file the tool wrote, with the line ends of a text-mode C library (CR LF
// on Windows) read back as LF.
std::string slurp(const std::string &path) {
    std::string text = slurpRaw(path);
#if defined(_WIN32)
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
}

// The date field of a line in the tool's locale, which this process shares
// (see ToolTest::SetUpTestSuite).
std::string localDate(int year, int month, int day) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, "%x", &date));
}

// An expected line that starts with a date written MM/DD/YY, with that date
// in the tool's locale.
std::string withLocalDate(const std::string &line) {
    int month = 0, day = 0, year = 0;
    char separator = 0;
    if (line.size() < 9 || std::sscanf(line.c_str(), "%2d/%2d/%2d%c", &month, &day, &year, &separator) != 4 ||
        separator != ' ')
        return line;
    return localDate(year < 70 ? 2000 + year : 1900 + year, month, day) + line.substr(8);
}

// Lines of a text that ends each of them with a newline.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// Texts the library gives in the test's own process, for expectations that
// must not depend on the bundle's wording. The logging bundle keeps the
// language of the request that opened it, so each request opens it anew.
std::string libraryText(const std::function<int(char **)> &get) {
    orvoLog_cleanup(0);
    char *text = nullptr;
    EXPECT_EQ(get(&text), 0);
    std::string copy = text != nullptr ? text : "";
    orvoLogFree(text);
    return copy;
}
std::string msgTypeLabel(int32_t type, const char *locale = nullptr) {
    return libraryText([&](char **text) { return orvoLogGetLocalizedMsgType(locale, type, text); });
}
std::string severityLabel(int32_t severity, const char *locale = nullptr) {
    return libraryText([&](char **text) { return orvoLogGetLocalizedSeverity(locale, severity, text); });
}
std::string noContextLabel() {
    return libraryText([](char **text) { return orvoLogGetLocalizedContextErr(nullptr, text); });
}
std::string statusText(int status) {
    return libraryText([&](char **text) { return orvoLogGetErrorMessage(status, text); });
}

const std::string kGoodPlugin = std::string(ORVOLOG_TEST_PLUGIN_DIR) + "/test_plugin_good" ORVOLOG_TEST_PLUGIN_SUFFIX;

#if defined(_WIN32)
// A command-line argument quoted so that the C runtime's splitting gives it
// back unchanged: backslashes are literal except before a quote.
std::string quoted(const std::string &arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// A file handle the tool's process inherits, or INVALID_HANDLE_VALUE.
HANDLE inheritedFile(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

class ToolTest : public ::testing::Test {
protected:
    // The failure text's locale name is the process's, which the tool takes
    // from the environment; so does this process, to compare with it.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, ""); }

    std::string write(const std::string &name, const std::string &content) const { return dir_.write(name, content); }

    // Runs the tool in the temporary folder with args, input as standard
    // input (none: an empty one) and the environment below plus extraEnv.
    ToolRun run(const std::vector<std::string> &args, const std::string &input = "",
            const std::vector<std::string> &extraEnv = {}) const {
        return runReading(dir_.write("run.stdin", input), args, extraEnv);
    }

    // The same with the file stdinPath as standard input.
    ToolRun runReading(const std::string &stdinPath, const std::vector<std::string> &args,
                       const std::vector<std::string> &extraEnv = {}) const {
        const std::string out = dir_.file("run.stdout"), err = dir_.file("run.stderr");
        ToolRun result;
#if defined(_WIN32)
        const HANDLE streams[] = {inheritedFile(stdinPath, false), inheritedFile(out, true), inheritedFile(err, true)};
        result.exit = wait(spawn(args, extraEnv, streams));
        for (HANDLE stream : streams) CloseHandle(stream);
#else
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
        result.exit = wait(spawn(args, extraEnv, &actions));
        posix_spawn_file_actions_destroy(&actions);
#endif
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    // The tool's whole environment: the hermetic one, what the sanitizers
    // need (and on Windows what the system needs), changed by extraEnv: each
    // entry sets a variable ("NAME=value") or, as "-NAME", removes it.
    std::vector<std::string> environment(const std::vector<std::string> &extraEnv) const {
        std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TZ=UTC",
                                        std::string("ORVOLOG_RES_PATH=") + ORVOLOG_TEST_BUILD_RES_DIR,
                                        "PATH=" + dir_.file("no-bin")};
        for (const char *passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "SystemRoot"})
            if (const char *value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);
        for (const std::string &change : extraEnv) {
            const bool removal = change[0] == '-';
            const std::string name = removal ? change.substr(1) : change.substr(0, change.find('='));
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string &entry) { return entry.rfind(name + "=", 0) == 0; }),
                      env.end());
            if (!removal) env.push_back(change);
        }
        return env;
    }

#if defined(_WIN32)
    // The tool's process with its standard input, output and error, or null
    // when it cannot start.
    HANDLE spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                 const HANDLE (&streams)[3]) const {
        std::string commandLine = quoted(ORVOLOG_TOOL_PATH);
        for (const std::string &arg : args) commandLine += " " + quoted(arg);
        std::string block;
        for (const std::string &entry : environment(extraEnv)) block += entry + '\0';
        block += '\0';
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = streams[0];
        startup.hStdOutput = streams[1];
        startup.hStdError = streams[2];
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(ORVOLOG_TOOL_PATH, commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                            dir_.path().c_str(), &startup, &process)) {
            ADD_FAILURE() << "cannot start " << ORVOLOG_TOOL_PATH << " (error " << GetLastError() << ")";
            return nullptr;
        }
        CloseHandle(process.hThread);
        return process.hProcess;
    }

    // Starts the tool in the temporary folder, its standard output and error
    // into pipes whose reading ends come back in out and err; its standard
    // input empty or, given in, a pipe whose writing end comes back there.
    Process start(const std::vector<std::string> &args, PipeEnd *out, PipeEnd *err, PipeEnd *in = nullptr) const {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr, inRead = nullptr;
        if (!CreatePipe(out, &outWrite, &inherit, 0) || !CreatePipe(err, &errWrite, &inherit, 0) ||
            (in != nullptr && !CreatePipe(&inRead, in, &inherit, 0)))
            return nullptr;
        for (HANDLE own : {*out, *err, in != nullptr ? *in : nullptr})
            if (own != nullptr) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
        const HANDLE streams[] = {in != nullptr ? inRead : inheritedFile("NUL", false), outWrite, errWrite};
        const Process tool = spawn(args, {}, streams);
        for (HANDLE stream : streams) CloseHandle(stream);
        return tool;
    }

    // Starts the tool in the temporary folder, its standard input a pipe
    // whose writing end comes back in in, its standard output and error
    // into the files outPath and errPath.
    Process startInto(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                      PipeEnd *in) const {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead = nullptr;
        if (!CreatePipe(&inRead, in, &inherit, 0)) return nullptr;
        SetHandleInformation(*in, HANDLE_FLAG_INHERIT, 0);
        const HANDLE streams[] = {inRead, inheritedFile(outPath, true), inheritedFile(errPath, true)};
        const Process tool = spawn(args, {}, streams);
        for (HANDLE stream : streams) CloseHandle(stream);
        return tool;
    }

    // The exit status of the process.
    static int wait(HANDLE process) {
        DWORD status = 0;
        if (process == nullptr || WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process, &status))
            status = static_cast<DWORD>(-1);
        if (process != nullptr) CloseHandle(process);
        return static_cast<int>(status);
    }
#else
    // Starts the tool in the temporary folder, its standard output and error
    // into pipes whose reading ends come back in out and err; its standard
    // input empty or, given in, a pipe whose writing end comes back there.
    Process start(const std::vector<std::string> &args, PipeEnd *out, PipeEnd *err, PipeEnd *in = nullptr) const {
        int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (in != nullptr && pipe(inPipe) != 0)) return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in != nullptr) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        for (const int end : {outPipe[0], errPipe[0], outPipe[1], errPipe[1], inPipe[0], inPipe[1]})
            if (end >= 0) posix_spawn_file_actions_addclose(&actions, end);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
        const pid_t pid = spawn(args, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        for (const int end : {outPipe[1], errPipe[1], inPipe[0]})
            if (end >= 0) close(end);
        *out = outPipe[0];
        *err = errPipe[0];
        if (in != nullptr) *in = inPipe[1];
        return pid;
    }

    // Starts the tool in the temporary folder, its standard input a pipe
    // whose writing end comes back in in, its standard output and error
    // into the files outPath and errPath.
    Process startInto(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                      PipeEnd *in) const {
        int inPipe[2];
        if (pipe(inPipe) != 0) return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        posix_spawn_file_actions_addclose(&actions, inPipe[0]);
        posix_spawn_file_actions_addclose(&actions, inPipe[1]);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
        const pid_t pid = spawn(args, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(inPipe[0]);
        *in = inPipe[1];
        return pid;
    }

    // The tool's process, or 0 when it cannot start.
    pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                const posix_spawn_file_actions_t *actions) const {
        std::vector<std::string> env = environment(extraEnv);
        std::vector<std::string> argv = launcher_;
        argv.push_back(ORVOLOG_TOOL_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> argp, envp;
        for (std::string &arg : argv) argp.push_back(arg.data());
        for (std::string &entry : env) envp.push_back(entry.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0].c_str(), actions, nullptr, argp.data(), envp.data()) != 0) {
            ADD_FAILURE() << "cannot start " << ORVOLOG_TOOL_PATH;
            return 0;
        }
        return pid;
    }

    // The exit status of the process, or -signal.
    static int wait(pid_t pid) {
        int status = 0;
        if (pid == 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
#endif

    // Ends the tool as kill does; its exit status then.
    static int terminate(Process tool) {
#if defined(_WIN32)
        TerminateProcess(tool, kTerminated);
#else
        kill(tool, SIGTERM);
#endif
        return wait(tool);
    }
#if defined(_WIN32)
    static constexpr int kTerminated = 143;  // the code TerminateProcess gives it, as a shell shows SIGTERM
#else
    static constexpr int kTerminated = -SIGTERM;
#endif

    // A configuration with the test localization library for product 7,
    // originator 8, and a title for context 4.
    std::string writeConfig(const std::string &name = "orvolog.toml") const {
        // A literal string takes the path's backslashes on Windows as they are.
        return write(name, "[[localizer]]\nproduct = 7\noriginator = 8\nlibrary = '" + kGoodPlugin +
                               "'\nresource = \"cat\"\nresource_dir = \"res\"\n"
                               "product_short_name = \"PROD\"\noriginator_short_name = \"ORIG\"\n"
                               "[[context]]\ntoken = 4\ntitle = \"Boot\"\n");
    }

    TempDir dir_;
#if !defined(_WIN32)
    // The program the tool is started through, with its arguments before
    // the tool's path; none: the tool itself.
    std::vector<std::string> launcher_;
#endif
};

// ---- Records ----------------------------------------------------------------

constexpr char kEveryMember[] =
    R"("time":1005,"product":7,"originator":8,"pid":1,"tid":2,"fid":3,"context":4,"level":5,)"
    R"("severity":1,"context_attr":"attr","who":"me","text":"plain","unknown":{"x":[1]}})";

TEST_F(ToolTest, RecordOfEveryTypeGivesItsLine) {
    const std::string file = write("r.jsonl", std::string(R"({"type":"debug",)") + kEveryMember + "\n" +
                                                  R"({"type":"diagnostic",)" + kEveryMember + "\n" +
                                                  R"({"type":"application",)" + kEveryMember + "\n" +
                                                  R"({"type":"context",)" + kEveryMember + "\n" +
                                                  R"({"type":"audit",)" + kEveryMember + "\n" +
                                                  R"({"type":5,)" + kEveryMember + "\n" +
                                                  R"({"type":2,)" + kEveryMember + "\n");
    const ToolRun result = run({"-f", "all", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string head = localDate(1970, 1, 1) + " 00:00:01.005 ";
    const std::string ids = "7 8 PID:1 TID:2 File ID:3 [" + noContextLabel() + "] [attr] ";
    const std::vector<std::string> expected = {
        head + "[" + msgTypeLabel(0) + "] " + ids + "5 [me] plain",
        head + "[" + msgTypeLabel(1) + "] " + ids + "5 [me] plain",
        head + "[" + msgTypeLabel(2) + "] " + ids + "[" + severityLabel(1) + "] [me] plain",
        head + "[" + msgTypeLabel(3) + "] " + ids + "plain",
        head + "[" + msgTypeLabel(4) + "] " + ids + "plain",
    };
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 7u) << result.out;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    // Type 5 has no label of its own; the rest of its line is as for context.
    EXPECT_EQ(got[5].substr(got[5].find(" 7 8 ")), " " + ids + "plain");
    EXPECT_EQ(got[6], got[2]);  // a type number is the same as its name
}

TEST_F(ToolTest, AbsentMembersAreLeftOutOfTheLine) {
    const std::string file = write("r.jsonl", R"({"type":"application","text":"only text"})" "\n"
                                              R"({"type":"debug","text":"no level"})" "\n");
    const ToolRun result = run({"-f", "severity,level,who,text", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "only text\nno level\n");
#if defined(_WIN32)
    EXPECT_EQ(slurpRaw(dir_.file("run.stdout")), "only text\r\nno level\r\n");  // standard output in text mode
#endif
}

TEST_F(ToolTest, LisGoesThroughTheConfiguredLocalizer) {
    const std::string config = writeConfig();
    const std::string file = write("r.jsonl", R"({"type":"application","product":7,"originator":8,"context":4,)"
                                              R"("lis":{"id":812,"args":[{"utf8":"u"},{"native":"n"},)"
                                              R"({"wide":"w€𝄞"},{"int":-3},{"double":2.5}]}})" "\n");
    // Short names and titles need the handle's registry; the localizer of a
    // pair is made by the first field that asks for it.
    const std::string named = "product-name,originator-name,context,umi,text", unnamed = "context,umi,text";
    const std::string plain = "PROD ORIG [Boot] Q-8-812 text 812 ";
    const std::string folder = dir_.file("res");
    const std::string failure = std::string(" Locale=") + std::setlocale(LC_ALL, nullptr) + "; TextId=812; DefaultMsg=]";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string fields, line;
    } cases[] = {
        {"config option", {"-c", config}, {}, named, plain + "locale - zone - resource cat folder " + folder},
        {"config from the environment", {}, {"ORVOLOG_CONFIG=" + config}, named,
         plain + "locale - zone - resource cat folder " + folder},
        {"option before environment", {"-c", config}, {"ORVOLOG_CONFIG=" + dir_.file("missing.toml")}, named,
         plain + "locale - zone - resource cat folder " + folder},
        {"locale and zone", {"-c", config, "-l", "de_AT", "-z", "UTC+05:30"}, {}, named,
         plain + "locale de_AT zone UTC+05:30 resource cat folder " + folder},
        {"localization folder", {"-c", config, "--l10n-dir", dir_.path()}, {}, unnamed,
         "[Boot] Q-8-812 text 812 locale - zone - resource cat folder " + dir_.path()},
        {"no handle", {"--no-handle"}, {}, named,
         "[" + noContextLabel() + "] Q-8-812 [" + statusText(ORVOLOG_E_L10N_LIB) + failure},
        {"no configuration", {}, {}, unnamed,
         "[" + noContextLabel() + "] Q-8-812 [" + statusText(ORVOLOG_E_NO_CONFIG) + failure},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", c.fields, file});
        const ToolRun result = run(args, "", c.env);
        EXPECT_EQ(result.exit, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.line + "\n") << c.name;
    }
}

// A wide argument beyond the BMP, written in UTF-8 or as JSON escapes (a
// surrogate pair), reaches the line unchanged: through the product's
// localization library and through an audit text.
TEST_F(ToolTest, WideArgumentsOutsideTheBmpRenderUnchanged) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const std::string raw = "Zo\xc3\xab \xf0\x9f\x98\x80";  // in UTF-8, as written
    const std::string file = write(
        "r.jsonl", R"({"type":"application","product":42,"originator":7,"lis":{"id":1003,"args":[{"wide":")" + raw +
                       R"("},{"utf8":"T-03"}]}})" "\n"
                       R"({"type":"application","product":42,"originator":7,"lis":{"id":1003,"args":[)"
                       R"({"wide":"Zo\u00eb \ud83d\ude00"},{"wide":"\ud83d\ude00Zo\u00eb"}]}})" "\n"
                       R"({"type":"audit","audit_who":"a","lis":{"id":6,"args":[{"wide":")" + raw +
                       R"("},{"wide":"\ud83d\ude00Zo\u00eb"}]}})" "\n");
    const ToolRun result = run({"-c", examples + "/orvolog.toml", "-l", "en", "-f", "text", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    const std::string leading = "\xf0\x9f\x98\x80Zo\xc3\xab";
    std::vector<std::string> expected = {"Picker " + raw + " signed on at terminal T-03",
                                         "Picker " + raw + " signed on at terminal " + leading,
                                         "[a] [SUCCESS] User " + raw + " created by " + leading};
    // Where the native code page lacks a character, its substitute, ^Z on
    // Windows, which the tool escapes like any control character.
    for (std::string &line : expected) {
        line = orvolog::test::native(line);
        for (size_t at = 0; (at = line.find('\x1a', at)) != std::string::npos; at += 4) line.replace(at, 1, "\\x1A");
    }
    EXPECT_EQ(lines(result.out), expected);
}

TEST_F(ToolTest, AuditRecordsAreFramedOrRefused) {
    const std::string file = write("r.jsonl",
                                   R"({"type":"audit","audit_who":"admin","audit_outcome":0,"lis":{"id":1}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","audit_outcome":2,"lis":{"id":1}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","lis":{"id":6,"args":[{"utf8":"a"}]}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","lis":{"id":7,"args":[{"utf8":"a"}]}})" "\n");
    const ToolRun result = run({"-f", "text", file});
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 2u) << result.out;
    EXPECT_EQ(got[0].rfind("[admin] [SUCCESS] ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("[admin] [FAIL] ", 0), 0u) << got[1];
    EXPECT_EQ(result.err, file + ":3: " + statusText(ORVOLOG_E_ARGS_2) + "\n" + file + ":4: " +
                              statusText(ORVOLOG_E_ARGS_3) + "\n");
}

TEST_F(ToolTest, UnlabelledRecordWhoseTextFailsIsRefused) {
    const std::string file = write("r.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n");
    const ToolRun result = run({"-c", write("empty.toml", ""), "-f", "text", file});
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, file + ":1: " + statusText(ORVOLOG_E_NO_CONFIG) + "\n");
}

struct RecordFault {
    const char *name;
    std::string line;
    std::string message;
};

void PrintTo(const RecordFault &fault, std::ostream *out) { *out << fault.name; }

const RecordFault kRecordFaults[] = {
    {"NotJson", "not json", "not valid JSON: "},
    {"CutShort", R"({"type":"debug")", "not valid JSON: "},
    {"BadUtf8", "{\"type\":\"debug\",\"text\":\"\xC3\x28\"}", "not valid JSON: "},
    {"NotObject", "[1,2]", "not a JSON object"},
    {"NoType", R"({"text":"x"})", "lacks the member \"type\""},
    {"UnknownTypeName", R"({"type":"warning"})", "member \"type\": unknown type name \"warning\""},
    {"TypeAboveFive", R"({"type":6})", "member \"type\": 6 is out of range (0 to 5)"},
    {"TypeNotNameOrNumber", R"({"type":true})", "member \"type\": expected a type name or an integer 0 to 5"},
    {"IdAbove32Bits", R"({"type":0,"pid":4294967296})", "member \"pid\": 4294967296 is out of range (0 to 4294967295)"},
    {"NegativeId", R"({"type":0,"product":-1})", "member \"product\": -1 is out of range (0 to 4294967295)"},
    {"IdAsText", R"({"type":0,"tid":"5"})", "member \"tid\": expected an integer"},
    {"IdAsFraction", R"({"type":0,"fid":1.5})", "member \"fid\": expected an integer"},
    {"TimeAbove64Bits", R"({"type":0,"time":9223372036854775808})",
     "member \"time\": 9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
    {"LevelAbove32Bits", R"({"type":0,"level":2147483648})",
     "member \"level\": 2147483648 is out of range (-2147483648 to 2147483647)"},
    {"TextAsNumber", R"({"type":0,"text":1})", "member \"text\": expected a string"},
    {"TextWithNul", R"({"type":0,"who":"a\u0000b"})", "member \"who\": holds a NUL character"},
    {"NullMember", R"({"type":0,"severity":null})", "member \"severity\": expected an integer"},
    {"LisNotObject", R"({"type":0,"lis":5})", "member \"lis\": expected an object with \"id\" and \"args\""},
    {"LisWithoutId", R"({"type":0,"lis":{"args":[]}})", "member \"lis\": lacks \"id\""},
    {"LisIdAbove32Bits", R"({"type":0,"lis":{"id":4294967296}})",
     "member \"lis.id\": 4294967296 is out of range (0 to 4294967295)"},
    {"LisArgsNotArray", R"({"type":0,"lis":{"id":1,"args":{}}})", "member \"lis.args\": expected an array"},
    {"LisArgTwoKinds", R"({"type":0,"lis":{"id":1,"args":[{"int":1},{"utf8":"a","int":2}]}})",
     "member \"lis.args[1]\": expected an object with one member"},
    {"LisArgUnknownKind", R"({"type":0,"lis":{"id":1,"args":[{"bytes":"a"}]}})",
     "member \"lis.args[0]\": unknown argument kind \"bytes\""},
    {"LisIntAsText", R"({"type":0,"lis":{"id":1,"args":[{"int":"3"}]}})", "member \"lis.args[0].int\": expected an integer"},
    {"LisDoubleAsText", R"({"type":0,"lis":{"id":1,"args":[{"double":"x"}]}})",
     "member \"lis.args[0].double\": expected a number"},
    {"LisWideAsNumber", R"({"type":0,"lis":{"id":1,"args":[{"wide":1}]}})",
     "member \"lis.args[0].wide\": expected a string"},
    {"IntegerBeyond64Bits", R"({"type":0,"time":123456789012345678901234567890})",
     "the number 123456789012345678901234567890 is too large for a record"},
    {"DoubleBeyondRange", R"({"type":0,"lis":{"id":1,"args":[{"double":1e400}]}})", "the number 1e400 is too large"},
    {"ControlInQuotedText", R"({"type":"x\ny\u001b"})", "member \"type\": unknown type name \"x\\ny\\x1B\""},
    {"UnknownAuditNumber", R"({"type":"audit","audit_who":"a","lis":{"id":13}})",
     "member \"lis.id\": unknown audit number 13 (known: 1 to 12)"},
};

class ToolRecordFaultTest : public ToolTest, public ::testing::WithParamInterface<RecordFault> {};

// The faulty record is reported with its file and line and skipped; the
// records around it are formatted.
TEST_P(ToolRecordFaultTest, IsReportedAndSkipped) {
    const std::string file = write("r.jsonl", std::string(R"({"type":0,"text":"before"})") + "\n" + GetParam().line +
                                                  "\n" + R"({"type":0,"text":"after"})" + "\n");
    const ToolRun result = run({"-f", "text", file});
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(result.out, "before\nafter\n");
    const std::string expected = file + ":2: " + GetParam().message;
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, ToolRecordFaultTest, ::testing::ValuesIn(kRecordFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Input --------------------------------------------------------------------

TEST_F(ToolTest, ReadsStandardInputAndFilesInTurn) {
    const std::string a = write("a.jsonl", "{\"type\":0,\"text\":\"a1\"}\n{\"type\":0,\"text\":\"a2\"}\n");
    const std::string b = write("b.jsonl", "{\"type\":0,\"text\":\"b1\"}");  // no final newline
    const std::string input = "{\"type\":0,\"text\":\"s1\"}\r\n\n   \n{\"type\":\"x\"}\n";
    const struct {
        std::vector<std::string> files;
        std::string out, err;
    } cases[] = {
        {{}, "s1\n", "<stdin>:4: "},
        {{"-"}, "s1\n", "<stdin>:4: "},
        {{a, "-", b}, "a1\na2\ns1\nb1\n", "<stdin>:4: "},
        {{b, a}, "b1\na1\na2\n", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const ToolRun result = run(args, input);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(result.exit, c.err.empty() ? 0 : 1);
    }
}

TEST_F(ToolTest, LongLinesAndMembersAreHandledWhole) {
    const std::string text(3 * 1024 * 1024 + 17, 't');
    const std::string who(5000, 'w');
    const std::string name(100000, 'n');
    const std::string file = write("r.jsonl", "{\"type\":0,\"text\":\"" + text + "\"}\n" +
                                                  "{\"type\":0,\"who\":\"" + who + "\",\"text\":\"tail\"}\n" +
                                                  "{\"type\":\"" + name + "\"}\n");
    const ToolRun result = run({"-f", "who,text", file});
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], text);
    // The header is bounded by the library; the body comes whole behind it.
    EXPECT_EQ(got[1].substr(0, 2), "[w");
    EXPECT_EQ(got[1].substr(got[1].size() - 4), "tail");
    // A huge value is cut in the message that quotes it, after 200 characters.
    EXPECT_LT(result.err.size(), 600u) << result.err.substr(0, 600);
    EXPECT_NE(result.err.find("unknown type name \"" + std::string(200, 'n') + "...\" ("), std::string::npos)
        << result.err.substr(0, 600);
}

// A record whose line is size bytes long, its text of the letter fill.
std::string recordOfSize(size_t size, char fill) {
    const std::string frame = R"({"type":0,"text":""})";
    return R"({"type":0,"text":")" + std::string(size - frame.size(), fill) + "\"}";
}

// A record longer than --max-record-size is reported with its file, line
// and size and skipped, and the run goes on, from every kind of input: a
// plain file in chunks (one that runs on past a chunk too), standard
// input, compressed files, merged files. One at the limit is formatted.
TEST_F(ToolTest, RecordsLongerThanTheLimitAreReportedAndSkipped) {
    const std::string atLimit = recordOfSize(1024, 'k');
    const std::string records = R"({"type":0,"text":"before"})" "\n" + atLimit + "\n" + recordOfSize(1025, 'x') + "\n" +
                                recordOfSize(5000, 'y') + "\n" + recordOfSize(300 * 1024, 'z') + "\n" +
                                R"({"type":0,"text":"after"})" "\n";
    const std::string plain = write("r.jsonl", records), gz = write("r.jsonl.gz", orvolog::test::gzip(records));
    const std::string zst = write("r.zst", orvolog::test::zstd(records)), empty = write("empty.jsonl", "");
    const std::string expectedOut = "before\n" + std::string(1004, 'k') + "\nafter\n";
    const auto reports = [](const std::string &label) {
        return label + ":3: record too long: 1025 bytes (--max-record-size is 1024)\n" + label +
               ":4: record too long: 5000 bytes (--max-record-size is 1024)\n" + label +
               ":5: record too long: 307200 bytes (--max-record-size is 1024)\n"
               "orvolog-format: records: 6 read, 3 shown, 0 filtered out, 3 failed to parse, 0 failed to render\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string input, label;
    } cases[] = {
        {{"-j", "1", plain}, "", plain},
        {{"-j", "4", plain}, "", plain},
        {{"-j", "1"}, plain, "<stdin>"},
        {{"-j", "4"}, zst, "<stdin>"},
        {{"-j", "4", gz}, "", gz},
        {{"-j", "1", "-m", plain, empty}, "", plain},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text", "--summary", "--max-record-size", "1K"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = c.input.empty() ? run(args) : runReading(c.input, args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(result.exit, 1) << name;
        EXPECT_EQ(result.out, expectedOut) << name;
        const std::string said = result.err.substr(0, result.err.find("orvolog-format: by type"));
        EXPECT_EQ(said, reports(c.label)) << name;
    }
}

#if defined(__linux__)
// Whether the tool is built with a sanitizer, whose shadow memory has no
// room under an address-space limit.
#  if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#    else
constexpr bool kSanitized = false;
#    endif
#  else
constexpr bool kSanitized = false;
#  endif

// A zstd stream of the lines before, a line of size bytes of the letter
// fill, and the lines after; made in pieces, so the line is never held.
std::string zstdAround(const std::string &before, uint64_t size, char fill, const std::string &after) {
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::string out;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    const std::string piece(1 << 20, fill);
    const auto put = [&](std::string_view bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        size_t left = 0;
        do {
            ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
            left = ZSTD_compressStream2(context, &output, &input, mode);
            EXPECT_FALSE(ZSTD_isError(left));
            out.append(buffer.data(), output.pos);
        } while (mode == ZSTD_e_end ? left != 0 : input.pos < input.size);
    };
    put(before, ZSTD_e_continue);
    for (uint64_t done = 0; done < size; done += piece.size())
        put(std::string_view(piece).substr(0, std::min<uint64_t>(piece.size(), size - done)), ZSTD_e_continue);
    put("\n" + after, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    return out;
}

// Memory that cannot be had (here: under an address-space limit, with a
// record limit far above it) ends the run with one message and exit status
// 2, never an abort, whichever thread asked for it: the only one, the
// reader of a compressed input, a worker reading a chunk. The lines made
// before it are written. Within the record limit the same input is read.
TEST_F(ToolTest, MemoryThatCannotBeHadEndsTheRunWithOneMessage) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    constexpr uint64_t kHuge = uint64_t{1} << 30;
    constexpr rlim_t kAddressSpace = rlim_t{512} << 20;
    const std::string before = R"({"type":0,"text":"before"})" "\n", after = R"({"type":0,"text":"after"})" "\n";
    const std::string zst = write("huge.zst", zstdAround(before, kHuge, 'a', after));
    // A line of letters and then zero bytes, past the first 4 KiB (looked at
    // for binary data), which the file holds as a hole.
    const std::string sparse = write("sparse.jsonl", before + std::string(5000, 'a'));
    std::filesystem::resize_file(sparse, before.size() + kHuge);
    std::ofstream(sparse, std::ios::binary | std::ios::app) << "\n" + after;
    const auto runLimited = [&](const std::vector<std::string> &args, const std::string &input) {
        rlimit old{};
        EXPECT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        rlimit limited = old;
        limited.rlim_cur = std::min(kAddressSpace, old.rlim_max);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &limited), 0);  // the tool's process takes it over
        const ToolRun result = input.empty() ? run(args) : runReading(input, args);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &old), 0);
        return result;
    };
    const std::string tooLong = ": record too long: " + std::to_string(kHuge) + " bytes (--max-record-size is 67108864)\n";
    const struct {
        std::vector<std::string> args;
        std::string input, err;
    } cases[] = {
        {{"-j", "1"}, zst, "<stdin>:2" + tooLong},
        {{"-j", "4", sparse}, "", sparse + ":2" + tooLong},
        {{"-j", "1", "--max-record-size", "16G"}, zst, "orvolog-format: out of memory\n"},
        {{"-j", "4", "--max-record-size", "16G"}, zst, "orvolog-format: out of memory\n"},
        {{"-j", "4", "--max-record-size", "16G", sparse}, "", "orvolog-format: out of memory\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = runLimited(args, c.input);
        const std::string name = testing::PrintToString(c.args);
        const bool outOfMemory = c.err.find("out of memory") != std::string::npos;
        EXPECT_EQ(result.exit, outOfMemory ? 2 : 1) << name;
        EXPECT_EQ(result.err, c.err) << name;
        if (outOfMemory) {
            EXPECT_EQ(std::string("before\nafter\n").rfind(result.out, 0), 0u) << name << ": " << result.out;
        } else {
            EXPECT_EQ(result.out, "before\nafter\n") << name;
        }
    }
    // The lines read before it on one thread or on the reader's are written.
    EXPECT_EQ(runLimited({"-f", "text", "-j", "4", "--max-record-size", "16G"}, zst).out, "before\n");
}
#endif

// ---- Options ------------------------------------------------------------------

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
    for (const char *option : {"--fields", "--locale", "--tz", "--config", "--l10n-dir", "--no-handle", "--output",
                               "--raw", "--line-buffered", "--jobs", "offset in force at each record's time", "--version", "Default fields: time,date,msgtype,context,severity,umi,text,who,"
                                            "product-name,originator-name,level"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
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
        // --lines takes a whole number 0 to 2^63-1 and nothing else, never taken as "no limit".
        {{"-n", "many", good}, {}, "orvolog-format: --lines: \"many\" is not a number of records: expected a whole number from 0 to 9223372036854775807", ""},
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

// ---- One record, one line -----------------------------------------------------

// Every text a line can carry escapes its control characters, so a record
// can neither forge a second line nor reach the terminal with an escape
// sequence; --raw leaves the library's bytes as they are.
TEST_F(ToolTest, ControlCharactersInEveryTextAreEscaped) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const struct {
        const char *control, *json, *shown, *raw;
    } controls[] = {
        {"newline", "\\n", "\\n", "\n"},
        {"carriage return", "\\r", "\\r", "\r"},
        {"escape", "\\u001b", "\\x1B", "\x1b"},
#if !defined(_WIN32)
        // Windows' native text, windows-1252, has no C1 control: the record's
        // U+009B never becomes one.
        {"C1 control sequence introducer", "\\u009b", "\\u009B", "\xc2\x9b"},
        // Nor has it the characters that reorder or split a line.
        {"right-to-left override", "\\u202e", "\\u202E", "\xe2\x80\xae"},
        {"line separator", "\\u2028", "\\u2028", "\xe2\x80\xa8"},
#endif
    };
    // Where a record's text goes: a template with X for the text, the
    // options, and what the line shows around it.
    const struct {
        const char *place, *record;
        std::vector<std::string> args;
        std::string before, after;
    } places[] = {
        {"text", R"({"type":0,"text":"okXFAKE"})", {"-f", "text"}, "ok", "FAKE"},
        {"who", R"({"type":"application","who":"meXyou","text":"t"})", {"-f", "who,text"}, "[me", "you] t"},
        {"default text", R"({"type":2,"product":1,"originator":2,"default_text":"dXe","lis":{"id":9}})",
         {"-c", "@empty", "-f", "text"}, "DefaultMsg=d", "e]"},
        {"audit argument", R"({"type":"audit","audit_who":"w","lis":{"id":6,"args":[{"utf8":"aXb"},{"utf8":"c"}]}})",
         {"-f", "text"}, "a", "b"},
        {"plug-in text", R"({"type":2,"product":42,"originator":7,"lis":{"id":1003,"args":[{"wide":"ZoXe"},{"utf8":"T"}]}})",
         {"-c", examples + "/orvolog.toml", "-f", "text"}, "Zo", "e"},
    };
    const std::string empty = write("empty.toml", "");
    for (const auto &place : places) {
        for (const auto &control : controls) {
            std::string record = place.record;
            record.replace(record.find('X'), 1, control.json);
            const std::string file = write("r.jsonl", record + "\n");
            std::vector<std::string> args = place.args;
            for (std::string &arg : args)
                if (arg == "@empty") arg = empty;
            args.push_back(file);
            const std::string name = std::string(place.place) + ", " + control.control;
            const ToolRun escaped = run(args);
            EXPECT_EQ(escaped.exit, 0) << name << ": " << escaped.err;
            EXPECT_EQ(lines(escaped.out).size(), 1u) << name << ": " << escaped.out;
            EXPECT_NE(escaped.out.find(place.before + control.shown + place.after), std::string::npos)
                << name << ": " << escaped.out;
            args.insert(args.begin(), "--raw");
            const ToolRun raw = run(args);
            EXPECT_NE(raw.out.find(place.before + control.raw + place.after), std::string::npos)
                << name << " --raw: " << raw.out;
        }
    }
}

// Windows takes the character set from the ANSI code page, whatever
// LC_ALL says; the test above runs in it there.
#if !defined(_WIN32)
// In a locale of a single-byte character set a C1 control is one byte, and
// a character the set lacks shows as '?'.
TEST_F(ToolTest, ControlCharactersInALatin1Locale) {
    if (std::setlocale(LC_CTYPE, kLatin1Locale) == nullptr)
        GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    std::setlocale(LC_CTYPE, "");
    const std::string file = write("r.jsonl", R"({"type":0,"text":"Zoë\u009b\n€"})" "\n");
    const ToolRun result = run({"-f", "text", file}, "", {std::string("LC_ALL=") + kLatin1Locale});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "Zo\xeb\\x9B\\n?\n");
}
#endif

// ---- Nothing lost -------------------------------------------------------------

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

// ---- Live input ---------------------------------------------------------------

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
            args.insert(args.end(), {"-F", followed});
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

// Pseudo-terminals are POSIX's: on Windows a console is no file the test
// can hold the other side of.
#if !defined(_WIN32)
TEST_F(ToolTest, TerminalInputGetsOneHint) {
    Terminal keyboard;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, keyboard.name().c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.file("typed.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.file("typed.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const pid_t pid = spawn({"-f", "text"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    const std::string typed = "{\"type\":0,\"text\":\"typed\"}\n\x04";  // Ctrl-D ends the input
    ASSERT_EQ(::write(keyboard.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(wait(pid), 0);
    EXPECT_EQ(slurp(dir_.file("typed.stdout")), "typed\n");
    EXPECT_EQ(slurp(dir_.file("typed.stderr")),
              "orvolog-format: reads records from standard input, one JSON object a line; Ctrl-D ends them\n");
}
#endif

// ---- The chosen language ---------------------------------------------------------

// A first record whose rendering fails before any label is asked for does
// not fix the bundle's language: it is the user's from the start.
TEST_F(ToolTest, LocaleHoldsWhateverTheFirstRecord) {
    const std::string file = write("r.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n"
                                              R"({"type":"application","severity":1})" "\n");
    const ToolRun result = run({"-c", write("empty.toml", ""), "-l", "de", "-f", "msgtype,severity,text", file});
    EXPECT_EQ(result.exit, 1) << result.err;
    EXPECT_EQ(result.out, "[" + msgTypeLabel(2, "de") + "] [" + severityLabel(1, "de") + "] \n");
    EXPECT_NE(msgTypeLabel(2, "de"), msgTypeLabel(2, "en"));
}

// The tool names its bundle itself: a bundle planted in the current folder
// or in a relative PATH element changes nothing; ORVOLOG_RES_PATH wins.
TEST_F(ToolTest, BundleComesOnlyFromWhereTheUserSays) {
    const std::string planted = std::string(ORVOLOG_TEST_FIXTURE_DIR) + "/audit-twelve";  // "Audit trail started"
    orvolog::test::copyTree(planted, dir_.path());
    orvolog::test::copyTree(planted, dir_.mkdir("rel"));
    const std::string file = write("r.jsonl", R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n"
                                              R"({"type":"application","severity":2})" "\n");
    const std::vector<std::string> args = {"-f", "msgtype,severity,text", file};
    const std::string own = run(args).out;
    ASSERT_EQ(own.find("Audit trail started"), std::string::npos) << own;
    const std::string toolsAtOwn = write("tools.toml", std::string("tools_res_dir = '") + ORVOLOG_TEST_BUILD_RES_DIR + "'\n");
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::vector<std::string> config;
        bool plantedWins;
    } cases[] = {
        {"bundle in the current folder", {"-ORVOLOG_RES_PATH"}, {}, false},
        {"relative and empty PATH elements", {"-ORVOLOG_RES_PATH", "PATH=rel::."}, {}, false},
        {"tools_res_dir of the configuration", {"-ORVOLOG_RES_PATH", "PATH=rel::."}, {"-c", toolsAtOwn}, false},
        {"ORVOLOG_RES_PATH before tools_res_dir", {"ORVOLOG_RES_PATH=" + planted}, {"-c", toolsAtOwn}, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> withConfig = c.config;
        withConfig.insert(withConfig.end(), args.begin(), args.end());
        const ToolRun result = run(withConfig, "", c.env);
        EXPECT_EQ(result.exit, 0) << c.name << ": " << result.err;
        if (c.plantedWins) EXPECT_NE(result.out.find("[w] [SUCCESS] Audit trail started"), std::string::npos) << c.name;
        else EXPECT_EQ(result.out, own) << c.name;
    }
}

// Without a bundle: one warning that says where the tool looked, built-in
// English labels, and no walk along PATH for the labels that follow (it
// would find the bundle in the PATH element).
TEST_F(ToolTest, MissingBundleIsReportedOnceAndNotSearchedForAgain) {
    const std::string pathFolder = dir_.mkdir("bin");
    orvolog::test::copyTree(std::string(ORVOLOG_TEST_FIXTURE_DIR) + "/audit-twelve", pathFolder);
    const std::string nowhere = dir_.file("nowhere");
    const std::string config = write("tools.toml", "tools_res_dir = '" + nowhere + "'\n");
    std::string records;
    for (int i = 0; i < 3; ++i) records += R"({"type":"application","severity":1})" "\n";
    records += R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n";
    const std::string file = write("r.jsonl", records);
    const ToolRun result =
        run({"-c", config, "-f", "msgtype,severity,text", file}, "", {"-ORVOLOG_RES_PATH", "PATH=" + pathFolder});
    EXPECT_EQ(result.exit, 1);
    const std::string warning = "orvolog-format: warning: the framework's bundle \"kivo\" cannot be opened (looked in " +
                                nowhere + " (the tools resource folder)); labels and status texts are in built-in English\n";
    EXPECT_EQ(result.err.substr(0, warning.size()), warning) << result.err;
    EXPECT_EQ(occurrences(result.err, "warning:"), 1u) << result.err;
    EXPECT_EQ(lines(result.out), std::vector<std::string>(3, "[Application] [Warning] "));
    EXPECT_EQ(result.err.find("Audit trail started"), std::string::npos);
    EXPECT_NE(result.err.find(file + ":4: "), std::string::npos) << result.err;
}

// ---- Say what went wrong, once ------------------------------------------------------

TEST_F(ToolTest, LocalizedTextsWithoutConfigurationWarnOnce) {
    const std::string file = write("r.jsonl", R"({"type":"application","product":1,"originator":2,"lis":{"id":5}})" "\n"
                                              R"({"type":"application","product":1,"originator":2,"lis":{"id":6}})" "\n");
    const ToolRun unconfigured = run({"-f", "text", file});
    EXPECT_EQ(unconfigured.exit, 0);
    EXPECT_EQ(lines(unconfigured.out).size(), 2u);
    EXPECT_EQ(unconfigured.err, std::string(kUnconfiguredWarning) + "; their texts need --config FILE or ORVOLOG_CONFIG\n");
    // A configuration, or texts that need none, warn of nothing.
    EXPECT_EQ(run({"-c", writeConfig(), "-f", "text", file}).err, "");
    EXPECT_EQ(run({"-f", "msgtype", file}).err, "");
    EXPECT_EQ(run({"--no-handle", "-f", "text", file}).err, "");
}

TEST_F(ToolTest, LocalizedTextWithoutItsIdsSaysWhichIsMissing) {
    const std::string config = writeConfig();
    const std::string file = write("r.jsonl", R"({"type":"application","originator":8,"lis":{"id":5}})" "\n"
                                              R"({"type":"application","product":7,"lis":{"id":5}})" "\n"
                                              R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n");
    const ToolRun result = run({"-c", config, "-f", "umi,text", file});
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(lines(result.out).size(), 3u) << result.out;  // the lines keep their failure texts
    EXPECT_EQ(result.err, file + ":1: lacks the member \"product\", which its localized text (\"lis\") needs\n" + file +
                              ":2: lacks the member \"originator\", which its localized text (\"lis\") needs\n");
}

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

// ---- Output into a pipe that closes early ---------------------------------------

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

// ---- Several threads ---------------------------------------------------------------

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
// bytes line by line (from standard input), and those of one thread with
// -j N, when a chunk ends right after a line, inside a line, inside an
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
        if (std::count(c.args.begin(), c.args.end(), big) == 1 && c.args.back() == big) {
            // The one file read line by line, its messages named as the file's.
            std::vector<std::string> piped = one;
            piped.back() = "-";
            ToolRun lines = run(piped, content);
            for (size_t at = 0; (at = lines.err.find("<stdin>", at)) != std::string::npos; at += big.size())
                lines.err.replace(at, 7, big);
            EXPECT_EQ(lines.exit, single.exit) << c.name << ", line by line";
            EXPECT_EQ(lines.err, single.err) << c.name << ", line by line";
            EXPECT_TRUE(lines.out == single.out) << c.name << ", line by line";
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

// ---- The viewer: choosing records -------------------------------------------------

// Records a minute apart from 2026-12-21T22:40:00Z (@1797892800), and one
// without a time; each named by its text.
constexpr char kChoiceRecords[] =
    R"({"type":"application","time":1797892800000,"severity":0,"product":7,"originator":8,"text":"Stock counted"})" "\n"
    R"({"type":"application","time":1797892860000,"severity":1,"product":7,"originator":9,"text":"Stock low"})" "\n"
    R"({"type":"debug","time":1797892920000,"product":3,"originator":8,"text":"queue drained"})" "\n"
    R"({"type":"application","time":1797892980000,"severity":3,"product":7,"originator":8,"text":"Printer ON FIRE"})" "\n"
    R"({"type":"audit","time":1797893040000,"product":7,"originator":8,"audit_who":"admin","lis":{"id":1}})" "\n"
    R"({"type":"application","severity":2,"text":"timeless error"})" "\n"
    "not json\n";
constexpr const char *kChoiceTexts[] = {"Stock counted", "Stock low", "queue drained", "Printer ON FIRE",
                                        "[admin] [SUCCESS] User logon succeeded", "timeless error"};

// Every filter alone and combined, --lines and --reverse, on the records
// above: which of them are shown, in order (1 is the first). The line that
// is not JSON is reported whatever the filters.
TEST_F(ToolTest, FiltersLinesAndReverseChooseTheRecords) {
    const std::string config = writeConfig();  // product 7 is PROD, its originator 8 ORIG
    const std::string file = write("r.jsonl", kChoiceRecords);
    const struct {
        std::vector<std::string> args;
        std::vector<int> shown;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6}},
        // --since is inclusive, --until exclusive; a record without a time passes neither.
        {{"--since", "@1797892860"}, {2, 3, 4, 5}},
        {{"--since", "@1797892859.999"}, {2, 3, 4, 5}},
        {{"--since", "@1797892860.001"}, {3, 4, 5}},
        {{"--until", "@1797892860"}, {1}},
        {{"--until", "2026-12-21T22:41:00.001Z"}, {1, 2}},
        {{"-S", "2026-12-21T22:41:00Z", "-U", "2026-12-21T22:43:00Z"}, {2, 3}},
        {{"-S", "2026-12-21T23:42:00+01:00"}, {3, 4, 5}},
        {{"-S", "2026-12-21 22:42"}, {3, 4, 5}},  // TZ=UTC: local time is UTC
        {{"-z", "Europe/Berlin", "-S", "2026-12-21T23:43"}, {4, 5}},  // Berlin is UTC+1 in December
        {{"-U", "2026-12-21"}, {}},
        {{"-S", "2026-12-22"}, {}},
        {{"--since=-1h", "--until=now"}, {}},  // none of the records is of the last hour
        {{"-S", "-100000d"}, {1, 2, 3, 4, 5}},  // a relative time as a separate argument
        // Severities: a name in any case, a number, a range; none without a severity.
        {{"-p", "warning.."}, {2, 4, 6}},
        {{"-p", "..warning"}, {1, 2}},
        {{"--severity", "CRITICAL"}, {4}},
        {{"-p", "2"}, {6}},
        {{"-p", "warning..error"}, {2, 6}},
        // Types by name or number.
        {{"-t", "debug,audit"}, {3, 5}},
        {{"--type", "4"}, {5}},
        // Products by number or configured short name, with or without the originator; any of several.
        {{"--product", "7"}, {1, 2, 4, 5}},
        {{"--product", "7:8"}, {1, 4, 5}},
        {{"--product", "3", "--product", "7:9"}, {2, 3}},
        {{"-c", config, "--product", "PROD:ORIG"}, {1, 4, 5}},
        {{"-c", config, "--product", "PROD:9"}, {2}},
        // The grep reads the rendered text; no capital letter ignores case, -i always.
        {{"-g", "stock"}, {1, 2}},
        {{"-g", "on fire"}, {4}},
        {{"-g", "On Fire"}, {}},
        {{"-i", "-g", "On Fire"}, {4}},
        {{"-g", "logon succeeded$"}, {5}},
        {{"--invert-grep", "-g", "stock"}, {3, 4, 5, 6}},
        // Filters combine with AND.
        {{"-p", "warning..", "-t", "application", "-S", "@1797892800"}, {2, 4}},
        {{"-p", "info..", "--product", "7", "-g", "stock", "-U", "@1797892860"}, {1}},
        {{"-t", "application", "--invert-grep", "-g", "error"}, {1, 2, 4}},
        // The last N of what passes, newest first with --reverse.
        {{"-n", "2"}, {5, 6}},
        {{"-n", "2", "-p", "warning.."}, {4, 6}},
        {{"--lines", "10", "-t", "debug"}, {3}},
        {{"-n", "0"}, {}},
        {{"-n", "02"}, {5, 6}},
        {{"-n", "9223372036854775807"}, {1, 2, 3, 4, 5, 6}},  // the most there is
        {{"-r"}, {6, 5, 4, 3, 2, 1}},
        {{"-n", "2", "-r", "-g", "stock"}, {2, 1}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "text", file});
        std::string expected;
        for (const int shown : c.shown) expected += std::string(kChoiceTexts[shown - 1]) + "\n";
        std::string name;
        for (const std::string &arg : c.args) name += arg + " ";
        const ToolRun result = run(args);
        EXPECT_EQ(result.out, expected) << name;
        EXPECT_EQ(result.exit, 1) << name;
        EXPECT_EQ(result.err.rfind(file + ":7: not valid JSON: ", 0), 0u) << name << ": " << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << name << ": " << result.err;
    }
    // --product takes one value each time: a file right after it stays a file.
    const ToolRun productThenFile = run({"-f", "text", "--product", "7", file});
    std::string expected;
    for (const int shown : {1, 2, 4, 5}) expected += std::string(kChoiceTexts[shown - 1]) + "\n";
    EXPECT_EQ(productThenFile.out, expected) << productThenFile.err;
}

// --since reads a local time in a gap as the first instant after the gap and
// one that occurs twice as its first occurrence, alike with --tz and with
// TZ= and no --tz.
TEST_F(ToolTest, SinceReadsGapsAndOverlapsAlikeWithTzAndUnderTz) {
    const struct {
        const char *zone;
        const char *since;
        const char *firstShown;  // UTC
    } cases[] = {
        {"Europe/Berlin", "2026-03-29T02:14", "2026-03-29T01:00:00"},
        {"Europe/Berlin", "2026-10-25T02:30", "2026-10-25T00:30:00"},
        {"America/New_York", "2026-03-08T02:30", "2026-03-08T07:00:00"},
        {"America/New_York", "2026-11-01 01:30", "2026-11-01T05:30:00"},
        {"Australia/Lord_Howe", "2026-10-04T02:15", "2026-10-03T15:30:00"},
        {"Australia/Lord_Howe", "2026-04-05T01:45", "2026-04-04T14:45:00"},
    };
    for (const auto &c : cases) {
        const int64_t first = utcMs(c.firstShown);
        const std::string file =
            write("r.jsonl", R"({"type":0,"text":"before","time":)" + std::to_string(first - 1) + "}\n" +
                                 R"({"type":0,"text":"first","time":)" + std::to_string(first) + "}\n" +
                                 R"({"type":0,"text":"later","time":)" + std::to_string(first + 3600000) + "}\n");
        const ToolRun withTz = run({"-z", c.zone, "-S", c.since, "-f", "text", file});
        EXPECT_EQ(withTz.out, "first\nlater\n") << "--tz " << c.zone << " --since " << c.since << ": " << withTz.err;
#if !defined(_WIN32)  // TZ naming a zone of the database is POSIX's
        const ToolRun underTz = run({"-S", c.since, "-f", "text", file}, "", {std::string("TZ=") + c.zone});
        EXPECT_EQ(underTz.out, "first\nlater\n") << "TZ=" << c.zone << " --since " << c.since << ": " << underTz.err;
#endif
    }
}

// The grep reads the localized text as the line shows it, not the record;
// a record that a filter rejects is never formatted, so it asks for no
// localization (and warns of no configuration).
TEST_F(ToolTest, GrepReadsTheLocalizedTextAndRejectedRecordsAreNotFormatted) {
    const std::string file = write("r.jsonl", R"({"type":"application","product":7,"originator":8,"lis":{"id":812}})" "\n"
                                              R"({"type":"debug","text":"plain 812"})" "\n");
    const ToolRun localized = run({"-c", writeConfig(), "-f", "text", "-g", "^text 812 locale", file});
    EXPECT_EQ(localized.exit, 0) << localized.err;
    EXPECT_EQ(localized.out.rfind("text 812 locale - zone - resource cat", 0), 0u) << localized.out;
    EXPECT_EQ(lines(localized.out).size(), 1u) << localized.out;
    const ToolRun rejected = run({"-t", "debug", "-f", "text", file});
    EXPECT_EQ(rejected.exit, 0) << rejected.err;
    EXPECT_EQ(rejected.out, "plain 812\n");
    EXPECT_EQ(rejected.err, "");  // the LIS record was never formatted: no warning of a missing configuration
}

// A pattern cannot hold up the run: a search that needs more backtracking
// memory than its limit (a long text for (a|b)*) or runs past its time
// limit of about a second (nested repeats on a line of 30 x) is given up.
// Its record is reported in input order, on one thread or several, and not
// shown, with --invert-grep neither; the records after it are.
TEST_F(ToolTest, GrepGivesUpASearchPastItsLimits) {
    std::string records;
    for (const std::string &text : {std::string("fine 1"), std::string(1000000, 'a'), std::string(30, 'x'),
                                    std::string("other 4"), std::string("fine 5")})
        records += R"({"type":0,"text":")" + text + "\"}\n";
    const std::string file = write("r.jsonl", records);
    const std::string pattern = "^(a|b)*c|(x+x+)+y|fine";
    const std::string report = ": --grep gave up on the record, which is not shown: the match ";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input, label, shown;
        std::string summary;  // its count of the records, with --summary
    } cases[] = {
        {"a file in chunks, four threads", {"-j", "4", file}, "", file, "fine 1\nfine 5\n", ""},
        {"standard input line by line, one thread, inverted", {"-j", "1", "--invert-grep", "--summary"}, records,
         "<stdin>", "other 4\n", "records: 5 read, 1 shown, 4 filtered out, 0 failed to parse, 0 failed to render\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text", "-g", pattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = run(args, c.input);
        EXPECT_TRUE(result.out == c.shown) << c.name << ": " << result.out.substr(0, 200);  // not the long line whole
        const std::string reports = c.label + ":2" + report + "needed more backtracking memory than its limit\n" +
                                    c.label + ":3" + report + "ran past its time limit\n";
        EXPECT_EQ(result.err.substr(0, reports.size()), reports) << c.name;
        if (!c.summary.empty())
            EXPECT_EQ(result.err.substr(reports.size()).rfind("orvolog-format: " + c.summary, 0), 0u) << result.err;
        else
            EXPECT_EQ(result.err.size(), reports.size()) << result.err;
        EXPECT_EQ(result.exit, 1) << c.name;
    }
}

TEST_F(ToolTest, SummaryCountsWhatBecameOfTheRecords) {
    const std::string file = write("r.jsonl", kChoiceRecords);
    const std::string config = writeConfig();
    // One the library refuses, and one whose localized text fails (no
    // localizer for 9:9): both failed to render.
    const std::string failing = write("failing.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n"
                                                       R"({"type":2,"product":9,"originator":9,"lis":{"id":5}})" "\n");
    const ToolRun result = run({"--summary", "-c", config, "-t", "application,debug,5", "-n", "2", "-f", "text", file, failing});
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> shown = lines(result.out);
    ASSERT_EQ(shown.size(), 2u) << result.out;
    EXPECT_EQ(shown[0], "timeless error");
    EXPECT_NE(shown[1].find("; TextId=5; DefaultMsg=]"), std::string::npos) << shown[1];
    const std::vector<std::string> said = lines(result.err);
    ASSERT_EQ(said.size(), 5u) << result.err;
    EXPECT_EQ(said[2], "orvolog-format: records: 9 read, 2 shown, 5 filtered out, 1 failed to parse, 2 failed to render");
    EXPECT_EQ(said[3], "orvolog-format: by type: debug 1, diagnostic 0, application 5, context 0, audit 1, unlabelled 1");
    EXPECT_EQ(said[4], "orvolog-format: by severity: info 1, warning 1, error 1, critical 1, emergency 0, none 4");
}

// A plain file without faults goes out a chunk at a time, each chunk's
// outputs in one piece: the summary still counts each record that is
// shown and each that a filter rejects, before formatting (--severity) or
// after it (--grep), on one thread and on several.
TEST_F(ToolTest, SummaryCountsExactlyOverWholeChunks) {
    constexpr int kRecords = 6000;  // several chunks
    std::string records;
    int shownCount = 0, bySeverity[5] = {};
    for (int i = 0; i < kRecords; ++i) {
        const int severity = i % 5;
        records += R"({"type":"application","severity":)" + std::to_string(severity) + R"(,"text":"record )" +
                   std::to_string(i) + (i % 3 == 0 ? " odd" : "") + "\"}\n";
        if (i % 7 == 0) records += "\n";  // blank lines are no records
        ++bySeverity[severity];
        if (severity >= 1 && severity <= 2 && i % 3 != 0) ++shownCount;
    }
    ASSERT_GT(records.size(), 2 * orvolog::tool::kChunkBytes);
    const std::string file = write("clean.jsonl", records);
    for (const char *jobs : {"1", "4"}) {
        const ToolRun result = run({"-j", jobs, "--summary", "-p", "warning..error", "--invert-grep", "-g", "odd$",
                                    "-f", "text", file});
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_EQ(lines(result.out).size(), static_cast<size_t>(shownCount)) << "-j " << jobs;
        const std::vector<std::string> said = lines(result.err);
        ASSERT_EQ(said.size(), 3u) << result.err;
        EXPECT_EQ(said[0], "orvolog-format: records: " + std::to_string(kRecords) + " read, " +
                               std::to_string(shownCount) + " shown, " + std::to_string(kRecords - shownCount) +
                               " filtered out, 0 failed to parse, 0 failed to render")
            << "-j " << jobs;
        EXPECT_EQ(said[1], "orvolog-format: by type: debug 0, diagnostic 0, application " + std::to_string(kRecords) +
                               ", context 0, audit 0, unlabelled 0");
        EXPECT_EQ(said[2], "orvolog-format: by severity: info " + std::to_string(bySeverity[0]) + ", warning " +
                               std::to_string(bySeverity[1]) + ", error " + std::to_string(bySeverity[2]) +
                               ", critical " + std::to_string(bySeverity[3]) + ", emergency " +
                               std::to_string(bySeverity[4]) + ", none 0");
    }
}

// ---- The viewer: following and merging ---------------------------------------------

std::string textRecord(const std::string &text, std::optional<int64_t> time = std::nullopt) {
    return R"({"type":"application",)" + (time ? "\"time\":" + std::to_string(*time) + "," : std::string()) +
           R"("text":")" + text + "\"}\n";
}

void append(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << text;
}

// --follow reads on as the files grow, across a rotation by rename (the
// old file's last records first) and a truncation, as tail -F does; -n
// gives the last N of what the files held at first. Each record appears
// within a second of being written.
TEST_F(ToolTest, FollowReadsOnAcrossRotationAndTruncation) {
    const std::string path = write("app.jsonl", textRecord("first") + textRecord("second"));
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
    EXPECT_EQ(seen, "second\nother\nother grew\nappended\nlate in the old file\nin the new file\nafter truncation\n");
    EXPECT_NE(said.find(path + ": replaced; following the new file\n"), std::string::npos) << said;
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

// With --follow, the merge takes what has arrived: a record that comes
// later is shown when it comes, whatever its time; on one thread and on
// several.
TEST_F(ToolTest, FollowedMergeTakesWhatHasArrived) {
    for (const std::string jobs : {"1", "4"}) {
        const std::string a = write("a" + jobs + ".jsonl", textRecord("a1", 1000) + textRecord("a3", 3000));
        const std::string b = write("b" + jobs + ".jsonl", textRecord("b2", 2000));
        PipeEnd out{}, err{};
        const Process tool = start({"-j", jobs, "-F", "-m", "-f", "text", a, b}, &out, &err);
        std::string seen;
        EXPECT_TRUE(waitFor(out, &seen, "a3\n", std::chrono::seconds(10))) << seen;
        append(b, textRecord("b0", 0));
        EXPECT_TRUE(waitFor(out, &seen, "b0\n", std::chrono::seconds(1))) << "-j " << jobs << ": " << seen;
        EXPECT_EQ(terminate(tool), kTerminated);
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(seen, "a1\nb2\na3\nb0\n") << "-j " << jobs;
    }
}

// ---- The viewer: compressed input ---------------------------------------------------

// gzip and zstd files, and standard input, give what the plain file gives;
// damaged compressed data and binary input give one error and exit 2,
// after the whole records before the damage.
TEST_F(ToolTest, CompressedInputIsReadLikePlain) {
    const std::string records = kChoiceRecords;
    const std::string plain = write("r.jsonl", records);
    const ToolRun expected = run({"-f", "text", plain});
    const std::string gz = orvolog::test::gzip(records), zst = orvolog::test::zstd(records);
    for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"r.gz", gz}, {"r.log", zst}}) {
        const std::string file = write(name, bytes);
        const ToolRun fromFile = run({"-f", "text", file});
        EXPECT_EQ(fromFile.out, expected.out) << name;
        EXPECT_EQ(fromFile.exit, 1) << name;
        EXPECT_EQ(fromFile.err.rfind(file + ":7: not valid JSON", 0), 0u) << fromFile.err;
        const ToolRun fromStdin = runReading(file, {"-f", "text"});
        EXPECT_EQ(fromStdin.out, expected.out) << name << " on standard input";
    }
    const struct {
        const char *name;
        std::string bytes, error;
    } faults[] = {
        {"cut.gz", gz.substr(0, gz.size() - 12), "truncated gzip data: "},
        {"cut.zst", zst.substr(0, zst.size() / 2), "truncated zstd data: "},
        {"binary.jsonl", std::string("\0\0\0\x01records", 11), "looks like binary data, not log records: "},
    };
    for (const auto &fault : faults) {
        const std::string file = write(fault.name, fault.bytes);
        const ToolRun result = run({"-f", "text", file});
        EXPECT_EQ(result.exit, 2) << fault.name;
        const std::vector<std::string> said = lines(result.err);
        ASSERT_EQ(said.size(), 1u) << fault.name << ": " << result.err;
        EXPECT_EQ(said[0].rfind("orvolog-format: " + file + ": " + fault.error, 0), 0u) << said[0];
        EXPECT_EQ(expected.out.rfind(result.out, 0), 0u) << fault.name << " gives lines the plain file has not";
    }
}

// A UTF-8 byte-order mark that begins a file or a stream is skipped, and
// zero bytes that pad a gzip file after its last member are ignored, as
// gzip ignores them.
TEST_F(ToolTest, AByteOrderMarkAndGzipPaddingAreAccepted) {
    const std::string records = R"({"type":0,"text":"one"})" "\n" R"({"type":0,"text":"two"})" "\n";
    const std::string marked = "\xEF\xBB\xBF" + records;
    const std::string plain = write("marked.jsonl", marked);
    const std::string gz = write("marked.jsonl.gz", orvolog::test::gzip(marked));
    const std::string padded = write("padded.jsonl.gz", orvolog::test::gzip(records) + std::string(1024, '\0'));
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"-j", "1", plain}, ""}, {{"-j", "4", plain}, ""}, {{"-m", plain}, ""}, {{}, plain},
        {{gz}, ""},               {{}, gz},                 {{padded}, ""},     {{"-j", "4"}, padded},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = c.input.empty() ? run(args) : runReading(c.input, args);
        const std::string name = testing::PrintToString(c.args) + " " + c.input;
        EXPECT_EQ(result.exit, 0) << name;
        EXPECT_EQ(result.out, "one\ntwo\n") << name;
        EXPECT_EQ(result.err, "") << name;
    }
}

// Past the first 4 KiB, which are looked at for binary data, a NUL byte
// is in a record: that record is reported as any record fault and the
// stream goes on, from a pipe, a gzip stream and a followed file alike.
TEST_F(ToolTest, ANulByteAfterTheFirstBytesIsARecordFault) {
    std::string records;
    unsigned long number = 0;
    while (records.size() <= 4096) {
        records += R"({"type":0,"text":"padding"})" "\n";
        ++number;
    }
    records += std::string("{\"type\":0,\"text\":\"a\0b\"}\n", 24) + R"({"type":0,"text":"after"})" "\n";
    const std::string fault = ":" + std::to_string(number + 1) + ": not valid JSON: ";
    const auto check = [&](const std::string &kind, const std::string &label, const std::string &out,
                           const std::string &err) {
        EXPECT_EQ(occurrences(out, "padding\n"), number) << kind;
        EXPECT_EQ(out.substr(out.size() - 6), "after\n") << kind;
        EXPECT_EQ(err.rfind(label + fault, 0), 0u) << kind << ": " << err;
        EXPECT_EQ(lines(err).size(), 1u) << kind << ": " << err;
    };
    for (const char *jobs : {"1", "4"}) {
        PipeEnd input{}, out{}, err{};
        const Process tool = start({"-f", "text", "-j", jobs}, &out, &err, &input);
        EXPECT_TRUE(writeTo(input, records));
        closeEnd(input);
        std::string shown, said;
        EXPECT_TRUE(waitFor(out, &shown, "after\n", std::chrono::seconds(10))) << shown;
        EXPECT_EQ(wait(tool), 1);
        waitFor(err, &said, "\n", std::chrono::seconds(1));
        closeEnd(out);
        closeEnd(err);
        check(std::string("a pipe, -j ") + jobs, "<stdin>", shown, said);
    }
    const std::string gz = write("r.jsonl.gz", orvolog::test::gzip(records));
    const ToolRun fromGzip = run({"-f", "text", gz});
    EXPECT_EQ(fromGzip.exit, 1);
    check("a gzip stream", gz, fromGzip.out, fromGzip.err);
    const std::string followed = write("followed.jsonl", records);
    PipeEnd out{}, err{};
    const Process tool = start({"-F", "-f", "text", followed}, &out, &err);
    std::string shown, said;
    EXPECT_TRUE(waitFor(out, &shown, "after\n", std::chrono::seconds(10))) << shown;
    EXPECT_TRUE(waitFor(err, &said, "\n", std::chrono::seconds(1))) << said;
    EXPECT_EQ(terminate(tool), kTerminated);
    closeEnd(out);
    closeEnd(err);
    check("a followed file", followed, shown, said);
}

// ---- The viewer: output forms ------------------------------------------------------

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

// CSV, read back with Python's csv module: a header row of the chosen
// fields with the body last, the tool's timestamp for the date and time,
// labels without their brackets, texts as the line shows them, quoted
// where they must be.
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

// --since today takes a record at midnight in the zone (00:00:00.000) and
// --until today leaves it out, with the millisecond before it the other way
// round. "today" is the tool's own clock's: a run that straddles midnight is
// made again.
TEST_F(ToolTest, TodayTakesTheRecordAtMidnightInTheZone) {
    constexpr int64_t kDay = 86400000, kOffset = 19800000;  // UTC+05:30
    const auto midnightNow = [] {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return (now + kOffset) / kDay * kDay - kOffset;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t midnight = midnightNow();
        const std::string file = write("today.jsonl", textRecord("before", midnight - 1) +
                                                          textRecord("midnight", midnight) +
                                                          textRecord("after", midnight + 1));
        const ToolRun since = run({"-z", "UTC+05:30", "-f", "text", "--since", "today", file});
        const ToolRun until = run({"-z", "UTC+05:30", "-f", "text", "--until", "today", file});
        if (midnightNow() != midnight) continue;
        EXPECT_EQ(since.out, "midnight\nafter\n") << since.err;
        EXPECT_EQ(until.out, "before\n") << until.err;
        return;
    }
    ADD_FAILURE() << "midnight came during each run";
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

// ---- The viewer: colour and progress -----------------------------------------------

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
#endif

// ---- The examples ---------------------------------------------------------------

// The example records with the example configuration, as the README's demo
// command shows them, in each language of the bundles: every line checked
// against the expected output, character for character. The C and POSIX
// locales give the same UTF-8 bytes as C.UTF-8; a locale of another
// character set gives every text in that set. The expected lines are UTF-8
// with LF and dates as MM/DD/YY: on Windows they are compared with LF for
// CR LF, in the ANSI code page and with the date in the user's locale.
struct ExampleRun {
    const char *language, *environmentLocale;
};

class ExamplesTest : public ToolTest, public ::testing::WithParamInterface<ExampleRun> {};

TEST_P(ExamplesTest, GiveTheExpectedLines) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR, language = GetParam().language,
                      locale = GetParam().environmentLocale;
    const bool inLatin1 = locale == kLatin1Locale;
    if (inLatin1 && std::setlocale(LC_CTYPE, kLatin1Locale) == nullptr)
        GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    std::setlocale(LC_CTYPE, "");
    const ToolRun result = run({"-c", examples + "/orvolog.toml", "-l", language, "-z", "UTC", examples + "/records.jsonl"},
                               "", {"LC_ALL=" + locale});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> got = lines(result.out),
                                   expected = lines(slurp(std::string(ORVOLOG_EXPECTED_DIR) + "/examples." +
                                                          language + ".txt"));
    ASSERT_EQ(got.size(), expected.size()) << result.out;
    // The date takes the form of the locale's; the rest of a line is the same.
    const auto afterDate = [&](const std::string &line) { return inLatin1 ? line.substr(line.find(' ')) : line; };
    for (size_t i = 0; i < expected.size(); ++i) {
        // A character the native code page lacks becomes its substitute, ^Z
        // on Windows, which the tool escapes like any control character.
        std::string wanted = orvolog::test::native(withLocalDate(expected[i]));
        for (size_t at = 0; (at = wanted.find('\x1a', at)) != std::string::npos; at += 4) wanted.replace(at, 1, "\\x1A");
        EXPECT_EQ(afterDate(got[i]), afterDate(inLatin1 ? latin1(wanted) : wanted)) << "record " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ExamplesTest,
                         ::testing::Values(ExampleRun{"en", "C.UTF-8"}, ExampleRun{"de", "C.UTF-8"},
                                           ExampleRun{"fr", "C.UTF-8"}, ExampleRun{"en", "C"},
                                           ExampleRun{"de", "POSIX"}, ExampleRun{"fr", "C"}
#if !defined(_WIN32)
                                           // Windows takes the character set from the ANSI code page,
                                           // whatever LC_ALL says: the runs above show it.
                                           , ExampleRun{"de", kLatin1Locale}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<ExampleRun> &info) {
                             std::string name = std::string(info.param.language) + "_" + info.param.environmentLocale;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
