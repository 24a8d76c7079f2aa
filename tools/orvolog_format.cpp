// orvolog-format: formats stored log records, one JSON object a line, into
// display lines through the formatting library, one line a record, in input
// order. This file parses the options and wires the stages: sources (lines
// of the inputs), records (messages of the lines), format (the library's
// lines), render (escaping) and sink (the output and the messages). With
// -j N the lines are read on a thread of their own, N workers take each
// through records, format and render, and the sink takes the outcomes in
// input order (jobs).
//
// Exit status: 0 when every record gave a line; 1 when any record was
// reported on standard error; 2 for a usage error, an input, output or
// configuration file that cannot be used, or an unknown field name. Output
// into a pipe that closes early ends the tool quietly.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fields.h"
#include "format.h"
#include "jobs.h"
#include "records.h"
#include "render.h"
#include "sink.h"
#include "sources.h"

namespace {

using namespace orvolog::tool;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr unsigned kMaxJobs = 1024;

struct Options {
    FormatOptions format;
    std::optional<std::string> output;
    bool raw = false, lineBuffered = false;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

void usageError(const std::string &what) { std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str()); }

// The exit status when the options end the run (help, version, a usage
// error); nothing when the tool goes on to format.
std::optional<int> parseOptions(int argc, char **argv, Options *options) {
    FormatOptions &format = options->format;
    CLI::App app("Formats stored log records (JSON Lines) into display lines.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVOLOG_TOOL_VERSION);
    app.failure_message([](const CLI::App *parser, const CLI::Error &error) {
        return std::string(kProgram) + ": " + CLI::FailureMessage::simple(parser, error);
    });
    std::string fields;
    app.add_option("-f,--fields", fields, "The fields of each line: comma-separated names, or a number (decimal or 0x hex)")
        ->type_name("LIST");
    app.add_option("-l,--locale", format.locale,
                   "ICU locale of the labels and texts (default: ICU's default); applies to every line")
        ->type_name("ID");
    app.add_option("-z,--tz", format.timeZone,
                   "Time zone of the date and time: UTC, GMT-8, UTC+05:30, or an IANA name such as Europe/Berlin, "
                   "which gives the offset in force at each record's time (default: local time)")
        ->type_name("NAME");
    app.add_option("-c,--config", format.config,
                   std::string("The core's configuration file (default: $") + kConfigVariable + ", else none)")
        ->type_name("FILE");
    app.add_option("--l10n-dir", format.l10nDir, "Localization resource folder that overrides the configured ones")
        ->type_name("DIR");
    app.add_flag("--no-handle", format.noHandle,
                 "Format without a handle: no short names, context titles or localizers (not with --config or "
                 "--l10n-dir)");
    app.add_option("-o,--output", options->output,
                   "Write the lines to FILE instead of standard output (never to one of the inputs)")
        ->type_name("FILE");
    app.add_flag("--raw", options->raw,
                 "Print the library's lines unchanged; by default control characters show as \\n, \\r, \\xHH or "
                 "\\u00HH");
    app.add_flag("--line-buffered", options->lineBuffered,
                 "Write each line as soon as it is made, also into a pipe or file (always so on a terminal)");
    options->jobs = defaultJobs();
    app.add_option("-j,--jobs", options->jobs,
                   "Format with N threads; the lines and messages keep their order (default: the number of cores; "
                   "1: one thread)")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxJobs).description(""));
    app.add_option("files", options->files,
                   "Record files, read in turn; none or - reads standard input, line by line as it arrives")
        ->type_name("FILE");
    app.footer("Field names, in bit order: " + fieldNames(kAllFields) + "; all: every field.\nDefault fields: " +
               fieldNames(kDefaultFields) + ".\nThe framework's bundle: $" + kResPathVariable +
               ", else the configuration's tools_res_dir, else the one installed with the tool.\n"
               "Lines are in the locale's character set (UTF-8 in the C or POSIX locale).\n"
               "Exit status: 0 every record gave a line, 1 some record was reported, 2 usage or file error "
               "(also when records were reported).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    if (app.count("--fields") != 0) {
        std::string fault;
        if (!parseFields(fields, &format.fields, &fault)) {
            usageError(fault);
            return kExitUsage;
        }
    }
    for (const char *needsHandle : {"--config", "--l10n-dir"}) {
        if (format.noHandle && app.count(needsHandle) != 0) {
            usageError(std::string("--no-handle cannot go with ") + needsHandle +
                       ": configured localizers, titles and folders apply through the handle");
            return kExitUsage;
        }
    }
    if (!format.config) {
        const char *named = std::getenv(kConfigVariable);
        if (named != nullptr && *named != '\0') {
            format.config = named;
            format.configFromEnvironment = true;
        }
    }
    return std::nullopt;
}

// A task's or an outcome's text gives back the memory of a long line, so
// that a huge line is not held for the rest of the run in each slot it went
// through.
constexpr size_t kKeptTextCapacity = 4 * kLineBufferSize;

void giveBackLarge(std::string *text, size_t needed) {
    if (text->capacity() > kKeptTextCapacity && needed <= kKeptTextCapacity) std::string().swap(*text);
}

// One task of the run: a line of an input, or a fault of an input (one that
// cannot be opened or read), which keeps its place among the lines.
struct Task {
    std::string text;   // the line followed by at least kLinePadding bytes, or the fault
    size_t length = 0;  // of the line or the fault
    bool fault = false;
    const std::string *label = nullptr;
    unsigned long number = 0;
};

// The lines of the inputs, in turn, as tasks: on the reader's thread.
class InputTasks {
public:
    explicit InputTasks(const std::vector<std::string> &inputs) : inputs_(inputs), labels_(inputs.size()) {}

    bool next(Task *task) {
        std::string_view line;
        std::string fault;
        for (;;) {
            if (!source_) {
                if (opened_ == inputs_.size()) return false;
                source_.emplace();
                if (!source_->open(inputs_[opened_], &fault)) {
                    source_.reset();
                    ++opened_;
                    return faultTask(fault, task);
                }
                labels_[opened_++] = source_->label();
            }
            if (source_->next(&line, &task->number)) {
                if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
                // The padding need only be readable: the text grows once to
                // the longest line and is then written over in place.
                giveBackLarge(&task->text, line.size() + kLinePadding);
                if (task->text.size() < line.size() + kLinePadding) task->text.resize(line.size() + kLinePadding);
                std::memcpy(task->text.data(), line.data(), line.size());
                task->length = line.size();
                task->fault = false;
                task->label = &labels_[opened_ - 1];
                return true;
            }
            fault = source_->failure();
            source_.reset();
            if (!fault.empty()) return faultTask(fault, task);
        }
    }
    bool ready() { return !source_ || source_->ready(); }

private:
    static bool faultTask(const std::string &fault, Task *task) {
        task->text = fault;
        task->length = fault.size();
        task->fault = true;
        return true;
    }
    const std::vector<std::string> &inputs_;
    std::vector<std::string> labels_;  // of the inputs opened, for the reports of their records
    size_t opened_ = 0;
    std::optional<Source> source_;
};

// A worker's own stages.
struct RecordStages {
    RecordReader records;
    Escaper escape;
};

// What a task gives: what to report, in this order, and the line.
struct Outcome {
    std::string fault;                 // of the run
    const char *warning = nullptr;     // of the run, said once
    std::string report;                // of the record
    const std::string *label = nullptr;
    unsigned long number = 0;
    bool hasLine = false;
    std::string line;
};

// One record through the stages: records, format, render.
void formatRecord(const Formatter &formatter, RecordStages &stages, const Task &task, Outcome *outcome) {
    outcome->fault.clear();
    outcome->warning = nullptr;
    outcome->report.clear();
    outcome->hasLine = false;
    if (task.fault) {
        outcome->fault.assign(task.text, 0, task.length);
        return;
    }
    outcome->label = task.label;
    outcome->number = task.number;
    Record record;
    if (!stages.records.read(std::string_view(task.text.data(), task.length), &record, &outcome->report)) return;
    const Formatted formatted = formatter.format(record);
    outcome->warning = formatted.warning;
    outcome->report = formatted.fault;
    if (formatted.line) {
        const std::string_view shown = stages.escape(formatted.line.get());
        giveBackLarge(&outcome->line, shown.size());
        outcome->line.assign(shown);
        outcome->hasLine = true;
    }
}

// The outcome's reports and line, in input order. false when the output
// takes no more lines.
bool writeOutcome(const Outcome &outcome, Sink &sink, Reports &reports) {
    if (!outcome.fault.empty()) reports.fault(outcome.fault);
    if (outcome.warning != nullptr) reports.warningOnce(outcome.warning);
    if (!outcome.report.empty()) reports.record(*outcome.label, outcome.number, outcome.report);
    std::string fault;
    if (outcome.hasLine && !sink.write(outcome.line, &fault)) {
        if (!fault.empty()) reports.fault(fault);
        return false;
    }
    return true;
}

int run(Options &options) {
    Reports reports;
    Formatter formatter([&reports](const std::string &warning) { reports.warning(warning); });
    std::string fault;
    if (!formatter.open(options.format, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    const std::vector<std::string> inputs = inputNames(options.files);
    Sink sink;
    if (!sink.open(options.output ? &*options.output : nullptr, inputs, options.lineBuffered, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    if (options.files.empty() && ::isatty(STDIN_FILENO) != 0)
        reports.note("reads records from standard input, one JSON object a line; Ctrl-D ends them");
    InputTasks tasks(inputs);
    runOrdered<Task, Outcome>(
        options.jobs, [&](Task *task) { return tasks.next(task); }, [&] { return tasks.ready(); },
        [&] { return RecordStages{RecordReader(), Escaper(options.raw)}; },
        [&](RecordStages &stages, const Task &task, Outcome *outcome) {
            formatRecord(formatter, stages, task, outcome);
        },
        [&](const Outcome &outcome) { return writeOutcome(outcome, sink, reports); });
    fault.clear();
    if (!sink.close(&fault) && !fault.empty()) reports.fault(fault);
    return reports.exitStatus();
}

}  // namespace

int main(int argc, char **argv) {
    useUserLocale();  // before any text is read or converted
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as EPIPE, and ends the run quietly
#endif
    Options options;
    options.format.fields = kDefaultFields;
    if (const std::optional<int> exit = parseOptions(argc, argv, &options)) return *exit;
    return run(options);
}
