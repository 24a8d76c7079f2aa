// orvolog-format's pager: on a terminal, the lines go through a pager, as
// journalctl's do, so that a long run can be read page by page.
#ifndef ORVOLOG_TOOL_PAGER_H
#define ORVOLOG_TOOL_PAGER_H

#include <string>
#include <vector>

namespace orvolog::tool {

// The pager's command line: $ORVOLOG_PAGER, else $PAGER, else less, split
// at blanks (no shell); empty when the variable that counts is empty or
// "cat", which means no pager. Null values are unset variables.
std::vector<std::string> pagerCommand(const char *orvologPager, const char *pager);

// A pager that standard output goes into while it lives. POSIX only: on
// Windows no pager is started.
class Pager {
public:
    Pager() = default;
    Pager(const Pager &) = delete;
    Pager &operator=(const Pager &) = delete;
    ~Pager() { finish(); }

    // Starts the command with its standard input a pipe that becomes this
    // process's standard output; LESS=FRSXMK when LESS is unset (less then
    // quits when the output fits one screen, shows colour and ends on
    // Ctrl-C). While it runs, Ctrl-C and Ctrl-\ are the pager's: the tool
    // ends when the pager closes its input. false, with standard output as
    // it was, when the command cannot be started.
    bool start(const std::vector<std::string> &command);
    bool running() const { return process_ > 0; }
    // Closes standard output, so that the pager sees the end of the lines,
    // and waits for it to end. Nothing when it is not running.
    void finish();

private:
    long process_ = 0;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_PAGER_H
