// Starting and ending the pager.
#include "pager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <csignal>

// Splits a pager setting into words, starts that command on the read end of a pipe, and puts the
// write end in place of standard output, so that what the tool writes there reaches the pager. The
// process id that start keeps is what finish waits for, so finish does nothing unless start
// succeeded.
extern char **environ;
#endif

namespace orvolog::tool {

std::vector<std::string> pagerCommand(const char *orvologPager, const char *pager) {
    const char *text = orvologPager != nullptr ? orvologPager : pager != nullptr ? pager : "less";
    std::vector<std::string> words;
    // For "less -R " the rounds give "less", then "-R"; the trailing blank leaves a length of 0,
    // which adds no word.
    for (const char *at = text; *at != '\0';) {
        const size_t blanks = std::strspn(at, " \t\n"), length = std::strcspn(at + blanks, " \t\n");
        if (length != 0) words.emplace_back(at + blanks, length);
        at += blanks + length;
    }
    if (words == std::vector<std::string>{"cat"}) words.clear();
    return words;
}

#if defined(_WIN32)

bool Pager::start(const std::vector<std::string> &) { return false; }

void Pager::finish() {}

#else

bool Pager::start(const std::vector<std::string> &command) {
    if (command.empty()) return false;
    int ends[2];
    // The write end is closed on exec: a pager that held it too would never see its input end.
    if (::pipe(ends) != 0) return false;
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    // Set before the pager starts, while the tool has one thread.
    ::setenv("LESS", "FRSXMK", 0);
    pid_t process = 0;
    const int failed = ::posix_spawnp(&process, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    // The pager may already be running when dup2 fails: closing the write end first ends its
    // input, so that the wait can return.
    if (failed != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        ::close(ends[1]);
        if (failed == 0) ::waitpid(process, nullptr, 0);
        return false;
    }
    ::close(ends[1]);
    // Ignored only after the spawn, since the pager would inherit the ignoring.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    process_ = process;
    return true;
}

void Pager::finish() {
    if (process_ <= 0) return;
    ::close(STDOUT_FILENO);
    while (::waitpid(static_cast<pid_t>(process_), nullptr, 0) < 0 && errno == EINTR) {
    }
    process_ = 0;
}

#endif

}  // namespace orvolog::tool
