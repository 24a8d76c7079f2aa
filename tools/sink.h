// orvolog-format's sink: where the lines go (standard output or -o FILE,
// through one large buffer, or line by line on a terminal or on request,
// quiet when a pipe closes early) and the messages on standard error.
#ifndef ORVOLOG_TOOL_SINK_H
#define ORVOLOG_TOOL_SINK_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render.h"

namespace orvolog::tool {

// The program's name, in front of its own messages.
extern const char kProgram[];

// Messages on standard error, escaped like the lines, and what they mean
// for the exit status: 0 when nothing was reported, 1 when a record was,
// 2 when the run could not do all it was asked (a usage error, a file that
// cannot be used), whatever else happened. The values a message quotes are
// cut first (quote.h). The messages of a run are in library text (text.h),
// as its records' texts are; those of the command line's parsing are in
// locale text, as the command line is (TextKind::Locale).
// A usage error on standard error; it quotes the command line's own texts.
void usageError(const std::string &what);

class Reports {
public:
    explicit Reports(TextKind texts = TextKind::Library);
    ~Reports();
    // "orvolog-format: what" for a fault of the run, which makes it
    // unusable.
    void fault(std::string_view what);
    // "orvolog-format: warning: what"; the exit status stays.
    void warning(std::string_view what);
    // The same, unless this warning was given before.
    void warningOnce(std::string_view what);
    // "orvolog-format: warning: label:number: what (told once per input)",
    // unless this warning was given for the input before.
    void warningOncePerInput(std::string_view label, unsigned long number, std::string_view what);
    // "orvolog-format: what", a hint that changes nothing.
    void note(std::string_view what);
    // "label:number: what" for a record that was skipped or shown in part
    // (label, the input's name, cut as a value).
    void record(std::string_view label, unsigned long number, std::string_view what);
    // Lines that go out as they are (the summary), each ending in a newline.
    void text(std::string_view lines);
    int exitStatus() const;

    // The progress line: shown from now on, for inputs of total bytes (0:
    // not known). update() redraws it at most ten times a second, from a
    // tenth of a second on (a short run never shows it); every message
    // clears it first, and end() clears it for good.
    void startProgress(uint64_t total);
    void updateProgress(uint64_t bytes, uint64_t records);
    void endProgress();

private:
    void write(std::string_view text);
    void clearProgress();
    Escaper escape_;
    std::vector<std::string> warned_;
    std::vector<std::string> warnedInputs_;  // "label\nwarning" of warningOncePerInput
    bool reported_ = false, unusable_ = false;
    struct Progress;
    std::unique_ptr<Progress> progress_;
};

// The lines of the run.
class Sink {
public:
    Sink() = default;
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    ~Sink();

    // Standard output, or the file path when it is not null. A path that
    // names a regular file that is one of the inputs (the same file by any
    // name: a symbolic or hard link too; kStdinName is standard input) is
    // refused before anything is opened for writing. Lines go out one by one with
    // lineBuffered, or when the output is a terminal. false with what is
    // wrong.
    bool open(const std::string *path, const std::vector<std::string> &inputs, bool lineBuffered,
              std::string *error);
    // Writes one record's whole output, its line end included, or the
    // outputs of several one after the other. false when the output takes
    // no more: the pipe closed (then error is empty) or a write failed (then
    // it says why).
    bool write(std::string_view output, std::string *error);
    // Whether the output is a terminal.
    bool isTerminal() const { return terminal_; }
    // Writes what is buffered, as the close does; false as write() is.
    bool flush(std::string *error);
    // Writes what is buffered and closes a file; false with what is wrong.
    bool close(std::string *error);

private:
    bool writeOut(std::string_view bytes, std::string *error);
    bool failed(std::string *error);
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::string buffer_;  // outputs not yet written
    bool lineBuffered_ = false, terminal_ = false;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_SINK_H
