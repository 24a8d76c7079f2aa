/*
 * Starts the tool under test as a child process with a built environment and its streams on files
 * or pipes, then collects its exit status and output. The blocking runs put the streams on files
 * in the harness's folder and read them back after the exit; the start functions return at once
 * and leave the caller with pipe ends to read, write and close. Both ways pass through spawn,
 * which takes its variables from environment(). Each started process must be given to wait or
 * terminate once, which releases it.
 */
#include "tool_harness.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <termios.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orvolog::test {

namespace {

#if defined(_WIN32)
// A command-line argument quoted so that the C runtime's splitting gives it
// back unchanged: backslashes are literal except before a quote.
std::string quoted(const std::string &arg) {
    // Backslashes are counted, not copied, until the next character shows their meaning. Before a
    // quote they are doubled and one more escapes the quote: one backslash and a quote become
    // three backslashes and a quote. Before any other character they go out as they were.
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
    // Backslashes at the end stand before the closing quote, so they are doubled too; otherwise
    // the last one would escape that quote.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}
#endif

}  // namespace

// True only when a single call took the whole text; a partial write counts as failure.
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

// Appends to what text already holds, so a caller can wait for one output after another with the
// same string; a want found there already returns true without reading. The limit covers the whole
// call, not each read, and what was read stays in text after a false.
bool waitFor(PipeEnd from, std::string *text, const std::string &want, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (text->find(want) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        char bytes[4096];
#if defined(_WIN32)
        DWORD ready = 0, got = 0;
        // ReadFile on an empty pipe would block beyond the deadline, so the pipe is peeked first
        // and polled every 10 ms while nothing is there.
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &ready, nullptr)) return false;  // the tool's end is closed
        if (ready == 0) {
            Sleep(10);
            continue;
        }
        if (!ReadFile(from, bytes, std::min<DWORD>(ready, sizeof bytes), &got, nullptr) || got == 0) return false;
        text->append(bytes, got);
        // The whole text is searched, not just the new bytes, so a line end split between two
        // reads is still found once its second half arrives.
        for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
#else
        pollfd ready{from, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop's head, where the remaining time
        // is computed again and decides.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(from, bytes, sizeof bytes);
        // End of input or a read error, such as a terminal gives once its other side is closed:
        // nothing more will come.
        if (got <= 0) return text->find(want) != std::string::npos;
        text->append(bytes, static_cast<size_t>(got));
#endif
    }
    return true;
}

#if !defined(_WIN32)
Terminal::Terminal() {
    // O_NOCTTY keeps the terminal from becoming the test program's own controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    // The other side can be opened by this name only after grantpt and unlockpt. ptsname may reuse
    // its buffer on the next call, so the name is copied.
    name_ = ptsname(master_);
}

Terminal::~Terminal() { close(master_); }

void Terminal::makeRaw() const {
    const int side = open(name_.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(side, &mode);
    // Raw mode turns off echo, line editing and output processing, so a newline written to the
    // terminal is not turned into "\r\n".
    cfmakeraw(&mode);
    tcsetattr(side, TCSANOW, &mode);
    close(side);
}
#endif

std::string slurpRaw(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string slurp(const std::string &path) {
    std::string text = slurpRaw(path);
#if defined(_WIN32)
    // at stays where the "\r" was, now the "\n", so the search goes on without starting over.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    // A final newline adds no empty line, while empty lines between others are kept: "a\n\nb\n"
    // gives "a", "" and "b", and an empty text gives none.
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

#if defined(_WIN32)
HANDLE inheritedFile(const std::string &path, bool write) {
    // TRUE makes the handle inheritable, which a child needs to use it as a standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

ToolRun ToolHarness::run(const std::vector<std::string> &args, const std::string &input,
                         const std::vector<std::string> &extraEnv) const {
    return runReading(dir_.write("run.stdin", input), args, extraEnv);
}

ToolRun ToolHarness::runReading(const std::string &stdinPath, const std::vector<std::string> &args,
                                const std::vector<std::string> &extraEnv) const {
    // Files rather than pipes, so the tool cannot block on a full pipe while this function only
    // waits. The names are the same for each run: a later run overwrites them, and the result
    // holds its own copies.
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
    // The actions run in the order added. The change of folder comes last, so a relative stdinPath
    // is still resolved against the test program's current folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    result.exit = wait(spawn(args, extraEnv, &actions));
    posix_spawn_file_actions_destroy(&actions);
#endif
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

std::vector<std::string> ToolHarness::environment(const std::vector<std::string> &extraEnv) const {
    // The list starts from fixed values instead of the test program's environment, so settings of
    // the machine do not reach the tool. Only the variables named in the loop below are passed on,
    // and only when set.
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TZ=UTC",
                                    std::string("ORVOLOG_RES_PATH=") + ORVOLOG_TEST_BUILD_RES_DIR,
                                    "PATH=" + dir_.file("no-bin")};
    for (const char *passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "SystemRoot"})
        if (const char *value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);
    for (const std::string &change : extraEnv) {
        // An entry "NAME=value" replaces the variable and "-NAME" removes it: "TZ=Asia/Tokyo"
        // erases "TZ=UTC" and is appended, while "-TZ" only erases. Changes apply in order, so the
        // last one for a name wins.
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
HANDLE ToolHarness::spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                          const HANDLE (&streams)[3]) const {
    std::string commandLine = quoted(toolPath_);
    for (const std::string &arg : args) commandLine += " " + quoted(arg);
    std::string block;
    // Windows takes the environment as one block: each entry ends with a NUL, and one more NUL
    // ends the block.
    for (const std::string &entry : environment(extraEnv)) block += entry + '\0';
    block += '\0';
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(toolPath_.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                        dir_.path().c_str(), &startup, &process)) {
        ADD_FAILURE() << "cannot start " << toolPath_ << " (error " << GetLastError() << ")";
        return nullptr;
    }
    // Only the process handle is handed on; wait closes it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

Process ToolHarness::start(const std::vector<std::string> &args, PipeEnd *out, PipeEnd *err, PipeEnd *in) const {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr, inRead = nullptr;
    if (!CreatePipe(out, &outWrite, &inherit, 0) || !CreatePipe(err, &errWrite, &inherit, 0) ||
        (in != nullptr && !CreatePipe(&inRead, in, &inherit, 0)))
        return nullptr;
    // The test's own ends must not be inherited. A tool holding a copy of the write end of its own
    // input would never see that input end.
    for (HANDLE own : {*out, *err, in != nullptr ? *in : nullptr})
        if (own != nullptr) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    const HANDLE streams[] = {in != nullptr ? inRead : inheritedFile("NUL", false), outWrite, errWrite};
    const Process tool = spawn(args, {}, streams);
    // The tool has its own copies by now. While the test kept these write ends open, reading the
    // output would not report its end after the tool exits.
    for (HANDLE stream : streams) CloseHandle(stream);
    return tool;
}

Process ToolHarness::startInto(const std::vector<std::string> &args, const std::string &outPath,
                               const std::string &errPath, PipeEnd *in) const {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr;
    if (!CreatePipe(&inRead, in, &inherit, 0)) return nullptr;
    SetHandleInformation(*in, HANDLE_FLAG_INHERIT, 0);
    const HANDLE streams[] = {inRead, inheritedFile(outPath, true), inheritedFile(errPath, true)};
    const Process tool = spawn(args, {}, streams);
    for (HANDLE stream : streams) CloseHandle(stream);
    return tool;
}

int ToolHarness::wait(HANDLE process) {
    DWORD status = 0;
    // A process that was not started (null) gives -1, as does a failed wait. The handle is closed
    // here, so it must not be used afterwards.
    if (process == nullptr || WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &status))
        status = static_cast<DWORD>(-1);
    if (process != nullptr) CloseHandle(process);
    return static_cast<int>(status);
}
#else
Process ToolHarness::start(const std::vector<std::string> &args, PipeEnd *out, PipeEnd *err, PipeEnd *in) const {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    // 0 stands for no process, and wait turns it into -1.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (in != nullptr && pipe(inPipe) != 0)) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != nullptr) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Runs in the child after the dup2 actions: streams 0 to 2 stay, and the original descriptors
    // go. Without it the child would keep the write end of its own input open. The -1 entries mean
    // that no input pipe was asked for.
    for (const int end : {outPipe[0], errPipe[0], outPipe[1], errPipe[1], inPipe[0], inPipe[1]})
        if (end >= 0) posix_spawn_file_actions_addclose(&actions, end);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    const pid_t pid = spawn(args, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Closes the child's ends in the test program, so that reading out or err reaches the end once
    // the tool has closed its side.
    for (const int end : {outPipe[1], errPipe[1], inPipe[0]})
        if (end >= 0) close(end);
    *out = outPipe[0];
    *err = errPipe[0];
    // The caller owns the ends it receives; closing in is what ends the tool's input.
    if (in != nullptr) *in = inPipe[1];
    return pid;
}

Process ToolHarness::startInto(const std::vector<std::string> &args, const std::string &outPath,
                               const std::string &errPath, PipeEnd *in) const {
    int inPipe[2];
    if (pipe(inPipe) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, inPipe[0]);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    // Opened before the change of folder below, so relative output paths count from the test
    // program's current folder.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    const pid_t pid = spawn(args, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    *in = inPipe[1];
    return pid;
}

pid_t ToolHarness::spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                         const posix_spawn_file_actions_t *actions) const {
    std::vector<std::string> env = environment(extraEnv);
    // The launcher's words, if there are any, come first, so argv[0] is the launcher and the
    // tool's path becomes its argument; with none, the tool itself is started.
    std::vector<std::string> argv = launcher_;
    argv.push_back(toolPath_);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argp, envp;
    // argp and envp point into the strings of argv and env, so neither vector may change from here
    // until posix_spawn has returned. Both lists must end with a null pointer.
    for (std::string &arg : argv) argp.push_back(arg.data());
    for (std::string &entry : env) envp.push_back(entry.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), actions, nullptr, argp.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << toolPath_;
        return 0;
    }
    return pid;
}

int ToolHarness::wait(pid_t pid) {
    int status = 0;
    if (pid == 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A normal exit gives its status, 0 to 255; death by a signal gives the negated signal number,
    // such as -15 for SIGTERM.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ToolHarness::runMeasured(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                             const std::string &stdinPath, const std::string &errPath, long *peakKiB) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn(args, extraEnv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and reports the usage of that child, where getrusage would mix in
    // children waited for earlier. On -1 peakKiB is left as it was.
    if (pid == 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
#endif

int ToolHarness::terminate(Process tool) {
#if defined(_WIN32)
    TerminateProcess(tool, kTerminated);
#else
    kill(tool, SIGTERM);
#endif
    // Reaps the process and gives its status. On POSIX a tool that handles SIGTERM can still exit
    // with a status of its own; otherwise the result is -15.
    return wait(tool);
}

}  // namespace orvolog::test
