// The harness of the tests that run a built tool (a program, given by its
// path) as its own process: it starts the tool in a temporary folder of its
// own, under an environment the test sets in full, its standard streams
// files, pipes or (on POSIX) a pseudo-terminal, and reads back what the tool
// writes, waiting for output with deadlines. On Windows the tool writes its
// lines in text mode, ending each with CR LF; the harness reads them back
// with LF (see slurp and waitFor).
#ifndef ORVOLOG_TEST_TOOL_HARNESS_H
#define ORVOLOG_TEST_TOOL_HARNESS_H

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <spawn.h>
#  include <sys/types.h>
#endif

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace orvolog::test {

// The test's end of a pipe to or from the tool (or of a terminal), and
// the tool's process.
#if defined(_WIN32)
using PipeEnd = HANDLE;
using Process = HANDLE;
#else
using PipeEnd = int;
using Process = pid_t;
#endif

// Writes all of text into the pipe.
bool writeTo(PipeEnd to, const std::string &text);

void closeEnd(PipeEnd end);

// Reads from the pipe until text holds want or the wait is over, polling.
// On Windows the tool's CR LF come as LF.
bool waitFor(PipeEnd from, std::string *text, const std::string &want, std::chrono::milliseconds wait);

#if !defined(_WIN32)
// A pseudo-terminal: the test holds the master side, the tool gets the
// other as its standard input or output.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    int master() const { return master_; }
    const std::string &name() const { return name_; }
    // Raw mode: no line editing, and "\n" goes out as it is.
    void makeRaw() const;

private:
    int master_ = -1;
    std::string name_;
};
#endif

struct ToolRun {
    int exit = -1;  // the exit status, or -signal
    std::string out, err;
};

std::string slurpRaw(const std::string &path);

// A file the tool wrote, with the line ends of a text-mode C library (CR
// LF on Windows) read back as LF.
std::string slurp(const std::string &path);

// Lines of a text that ends each of them with a newline.
std::vector<std::string> lines(const std::string &text);

#if defined(_WIN32)
// A file handle the tool's process inherits, or INVALID_HANDLE_VALUE.
HANDLE inheritedFile(const std::string &path, bool write);
#endif

// Runs the tool at the path given in a temporary folder of its own: the
// base of its tests' fixture, whose test bodies call these members.
class ToolHarness {
public:
    explicit ToolHarness(std::string toolPath) : toolPath_(std::move(toolPath)) {}

    std::string write(const std::string &name, const std::string &content) const { return dir_.write(name, content); }

    // Runs the tool in the temporary folder with args, input as standard
    // input (none: an empty one) and the environment below plus extraEnv.
    ToolRun run(const std::vector<std::string> &args, const std::string &input = "",
                const std::vector<std::string> &extraEnv = {}) const;

    // The same with the file stdinPath as standard input.
    ToolRun runReading(const std::string &stdinPath, const std::vector<std::string> &args,
                       const std::vector<std::string> &extraEnv = {}) const;

    // The tool's whole environment: the hermetic one, what the sanitizers
    // need (and on Windows what the system needs), changed by extraEnv: each
    // entry sets a variable ("NAME=value") or, as "-NAME", removes it.
    std::vector<std::string> environment(const std::vector<std::string> &extraEnv) const;

#if defined(_WIN32)
    // The tool's process with its standard input, output and error, or
    // null when it cannot start.
    HANDLE spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                 const HANDLE (&streams)[3]) const;
#else
    // The tool's process, or 0 when it cannot start.
    pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                const posix_spawn_file_actions_t *actions) const;
#endif

    // Starts the tool in the temporary folder, its standard output and
    // error into pipes whose reading ends come back in out and err; its
    // standard input empty or, given in, a pipe whose writing end comes back
    // there.
    Process start(const std::vector<std::string> &args, PipeEnd *out, PipeEnd *err, PipeEnd *in = nullptr) const;

    // Starts the tool in the temporary folder, its standard input a pipe
    // whose writing end comes back in in, its standard output and error
    // into the files outPath and errPath.
    Process startInto(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                      PipeEnd *in) const;

    // The exit status of the process, or -signal.
    static int wait(Process process);
#if !defined(_WIN32)
    // Runs the tool to its end, its standard input the file stdinPath, its
    // output thrown away and its error into the file errPath: its exit
    // status, or -signal, with the most memory it held resident, in KiB.
    int runMeasured(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                    const std::string &stdinPath, const std::string &errPath, long *peakKiB) const;
#endif

    // Ends the tool as kill does; its exit status then.
    static int terminate(Process tool);
#if defined(_WIN32)
    static constexpr int kTerminated = 143;  // the code TerminateProcess gives it, as a shell shows SIGTERM
#else
    static constexpr int kTerminated = -SIGTERM;
#endif

protected:
    TempDir dir_;
#if !defined(_WIN32)
    // The program the tool is started through, with its arguments before
    // the tool's path; none: the tool itself.
    std::vector<std::string> launcher_;
#endif

private:
    std::string toolPath_;
};

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_TOOL_HARNESS_H
