// orvolog-format: formats stored log records, one JSON object a line, into
// display lines through the formatting library, one line a record, in input
// order; or chooses records, follows and merges files, and writes JSON or
// CSV. This file parses the options and wires the stages: sources (the
// lines of the inputs, decoded, followed, merged), the worker (records,
// select, format and render for one record), the whole-stream steps
// (--lines, --reverse, the summary) and sink (the output and the messages).
// A plain file is read in chunks, each cut into its lines by the one who
// works on it; other inputs line by line. With -j N the feed is read on a
// thread of its own, N workers take each line or chunk through the worker,
// and the whole-stream steps take the outcomes in input order, on the
// worker that finishes the oldest one outstanding (jobs).
//
// Exit status: 0 when every record gave a line; 1 when any record was
// reported on standard error; 2 for a usage error, an input, output or
// configuration file that cannot be used (a damaged compressed file too),
// an unknown field name, or memory that cannot be had. Output into a pipe
// that closes early ends the tool quietly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "chunks.h"
#include "fields.h"
#include "format.h"
#include "jobs.h"
#include "output_forms.h"
#include "quote.h"
#include "records.h"
#include "rotated.h"
#include "select.h"
#include "sink.h"
#include "sources.h"
#include "tool_platform.h"
#include "worker.h"
#include "zone.h"

namespace {

using namespace orvolog::tool;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitOutOfMemory = 2;  // as for any run that cannot do all it was asked
constexpr unsigned kMaxJobs = 1024;

// How often a followed file at its end is looked at again.
constexpr std::chrono::milliseconds kFollowInterval{100};

struct Options {
    FormatOptions format;
    OutputOptions output;
    Selection selection;
    ColorMode color = ColorMode::Auto;
    std::optional<std::string> outputFile;
    std::optional<size_t> lines;
    size_t maxRecordSize = kDefaultMaxRecordSize;
    bool lineBuffered = false, follow = false, reverse = false, merge = false, summary = false, noProgress = false;
    bool rotated = false;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

// A usage error on standard error; it quotes the command line's own texts.
void usageError(const std::string &what) { Reports(TextKind::Locale).fault(what); }

// The value of --name=VALUE or -xVALUE, which CLI11 shows without its
// option; empty for any other argument.
std::string_view attachedValue(std::string_view argument) {
    if (argument.rfind("--", 0) == 0) {
        const size_t equals = argument.find('=');
        return equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1);
    }
    return argument.size() > 2 && argument[0] == '-' ? argument.substr(2) : std::string_view();
}

// A message of CLI11's about the command line, with each argument or value
// in it cut as the tool's own messages cut the values they quote.
std::string withArgumentsCut(std::string message, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) message = withValuesCut(std::move(message), {argv[i], attachedValue(argv[i])});
    return message;
}

// The texts of the values that need the zone or the configuration, read
// once every option is known.
struct LaterValues {
    std::optional<std::string> since, until, severity, types, outputForm, timeFormat, color, grep, lines;
    std::vector<std::string> products;
    bool ignoreCase = false, invertGrep = false;
};

// The options whose texts are read once every option is known, in the
// order --help lists them.
struct LaterOption {
    const char *names;
    std::optional<std::string> LaterValues::*value;
    const char *help, *type;
};

constexpr LaterOption kRecordChoices[] = {
    {"-S,--since", &LaterValues::since, "Only records at TIME or later (see Times below)", "TIME"},
    {"-U,--until", &LaterValues::until, "Only records before TIME", "TIME"},
    {"-p,--severity", &LaterValues::severity,
     "Only records of these severities: info, warning, error, critical, emergency (any case) or 0 to 4, or a range "
     "warning.., ..error, warning..critical; a record without one does not pass",
     "RANGE"},
    {"-t,--type", &LaterValues::types,
     "Only records of these message types: debug, diagnostic, application, context, audit or 0 to 5, "
     "comma-separated",
     "LIST"},
    {"-g,--grep", &LaterValues::grep,
     "Only records whose rendered text matches the ICU regular expression; case is ignored when it has no capital "
     "letter. A search that runs past about a second or 8 MiB of backtracking memory is given up: its record is "
     "reported and not shown (with --invert-grep neither)",
     "REGEX"},
};

constexpr LaterOption kFormChoices[] = {
    {"-O,--output-format", &LaterValues::outputForm,
     "line (default), json (one object a line), json-seq (RFC 7464) or csv (RFC 4180, with a header; each cell "
     "escaped as the line is, and a ' before a text that a spreadsheet would take for a formula)",
     "FORMAT"},
    {"--time-format", &LaterValues::timeFormat,
     "legacy (default: the library's date and time), iso (2026-12-21T22:40:00.000+01:00 in the zone), iso-utc "
     "(...Z) or epoch (milliseconds); a year outside 1 to 9999 shows as @SECONDS, as the library shows it",
     "FORMAT"},
    {"--color,--colour", &LaterValues::color,
     "auto (default: on a terminal, not with NO_COLOR or TERM=dumb), always or never", "WHEN"},
};

std::string helpFooter() {
    return "Field names, in bit order: " + fieldNames(kAllFields) + "; all: every field.\nDefault fields: " +
           fieldNames(kDefaultFields) + ".\nTimes (--since, --until): " + std::string(timeExpressionForms()) +
           ".\nZones (--tz): " + std::string(Zone::forms()) +
           ".\nEnvironment: " + kConfigVariable + " (the configuration without --config), " + kResPathVariable +
           " (the framework's bundle's folder), TZ (local time without --tz), TZDIR (the time-zone database's "
           "folder), LANG and LC_ALL (the character set "
           "and the default locale), NO_COLOR (no colour with --color=auto).\nThe framework's bundle: $" +
           kResPathVariable +
           ", else the configuration's tools_res_dir, else the one installed with the tool.\n"
           "Lines are in the locale's character set (UTF-8 in the C or POSIX locale). Messages on standard error "
           "escape what they quote as lines do, and show at most 200 characters of a value.\n"
           "Exit status: 0 every record gave a line, 1 some record was reported, 2 usage or file error, or out "
           "of memory (also when records were reported).\n"
           "Examples:\n"
           "  orvolog-format -c app.toml -p warning.. --since=-2h -F app.jsonl\n"
           "      warnings and worse of the last two hours, then the new ones as they come\n"
           "  orvolog-format -m -O json --time-format iso-utc host1.jsonl host2.jsonl.gz\n"
           "      both hosts' records in time order, as JSON for a script";
}

// Reads the values that LaterValues holds into the options; false after a
// usage error is told.
bool readLaterValues(const LaterValues &values, Options *options) {
    std::string fault;
    const auto failed = [&fault](const char *option) {
        usageError(std::string(option) + ": " + fault);
        return false;
    };
    if (options->format.timeZone) {
        std::optional<Zone> zone = Zone::named(*options->format.timeZone, &fault);
        if (!zone) {
            usageError(fault);
            return false;
        }
        options->output.zone = *zone;
    }
    Selection &selection = options->selection;
    const int64_t now = currentTimeMs();
    int64_t instant = 0;
    if (values.since) {
        if (!parseTimeExpression(*values.since, options->output.zone, now, &instant, &fault)) return failed("--since");
        selection.since = instant;
    }
    if (values.until) {
        if (!parseTimeExpression(*values.until, options->output.zone, now, &instant, &fault)) return failed("--until");
        selection.until = instant;
    }
    if (values.severity) {
        SeverityRange range;
        if (!parseSeverityRange(*values.severity, &range, &fault)) return failed("--severity");
        selection.severity = range;
    }
    if (values.types) {
        TypeSet types;
        if (!parseTypeList(*values.types, &types, &fault)) return failed("--type");
        selection.types = types;
    }
    std::vector<ConfiguredNames> names;
    if (!values.products.empty() && options->format.config &&
        !readConfiguredNames(*options->format.config, &names, &fault))
        return failed("--product");
    for (const std::string &product : values.products) {
        ProductChoice choice;
        if (!parseProductChoice(product, names, &choice, &fault)) return failed("--product");
        selection.products.push_back(choice);
    }
    if (values.lines) {
        size_t count = 0;
        if (!parseLineCount(*values.lines, &count, &fault)) return failed("--lines");
        options->lines = count;
    }
    if (values.grep) {
        selection.grep = Grep::compile(utf8FromNative(*values.grep), values.ignoreCase, values.invertGrep, &fault);
        if (!selection.grep) return failed("--grep");
    }
    if (values.outputForm && !parseOutputForm(*values.outputForm, &options->output.form, &fault))
        return failed("--output-format");
    if (values.timeFormat && !parseTimeFormat(*values.timeFormat, &options->output.timeFormat, &fault))
        return failed("--time-format");
    if (values.color && !parseColorMode(*values.color, &options->color, &fault)) return failed("--color");
    return true;
}

// The exit status when the options end the run (help, version, a usage
// error); nothing when the tool goes on to format.
std::optional<int> parseOptions(int argc, char **argv, Options *options) {
    FormatOptions &format = options->format;
    LaterValues later;
    CLI::App app("Formats stored log records (JSON Lines) into display lines, chooses and follows them.", kProgram);
    app.set_version_flag("--version", [] {
        return std::string(kProgram) + " " + ORVOLOG_TOOL_VERSION + "\nzone rules: " + Zone::rulesSource();
    });
    // Options are -x and --name everywhere: /logs/app.jsonl names a file, on
    // Windows too, where CLI11 would take it for an option.
    app.allow_windows_style_options(false);
    std::string fields;
    app.add_option("-f,--fields", fields, "The fields of each line: comma-separated names, or a number (decimal or 0x hex)")
        ->type_name("LIST");
    app.add_option("-l,--locale", format.locale,
                   "ICU locale of the labels and texts (default: ICU's default); applies to every line")
        ->type_name("ID");
    app.add_option("-z,--tz", format.timeZone,
                   "Time zone of the date and time, of ISO times and of --since and --until without an offset: UTC, "
                   "GMT-8, UTC+05:30, or a name of the time-zone database such as Europe/Berlin, which gives the "
                   "offset in force at each record's time (default: local time)")
        ->type_name("NAME");
    app.add_option("-c,--config", format.config,
                   std::string("The core's configuration file (default: $") + kConfigVariable + ", else none)")
        ->type_name("FILE");
    app.add_option("--l10n-dir", format.l10nDir, "Localization resource folder that overrides the configured ones")
        ->type_name("DIR");
    app.add_flag("--no-handle", format.noHandle,
                 "Format without a handle: no short names, context titles or localizers (not with --config or "
                 "--l10n-dir)");
    for (const LaterOption &option : kRecordChoices)
        app.add_option(option.names, later.*option.value, option.help)->type_name(option.type);
    app.add_option("--product", later.products,
                   "Only records of this product (and originator), by number or configured short name; repeatable, "
                   "any of them passes")
        ->type_name("ID[:ORIGINATOR]")
        ->allow_extra_args(false);  // one value each time, so the files after it stay files
    app.add_flag("-i", later.ignoreCase, "--grep ignores case whatever the pattern holds");
    app.add_flag("--invert-grep", later.invertGrep, "Only records whose text does not match --grep");
    app.add_option("-n,--lines", later.lines,
                   "Only the last N records that pass the filters: a whole number, 0 to 9223372036854775807")
        ->type_name("N");
    app.add_flag("-F,--follow", options->follow,
                 "After the end of each file, keep reading as it grows, across rotation and truncation (tail -F); a "
                 "path that names a folder or a file that cannot be read is told once and watched until it names one "
                 "that can. Ctrl-C ends it");
    app.add_flag("-R,--rotated", options->rotated,
                 "Read each file's rotated siblings first, oldest first (FILE.2.gz, FILE.1, FILE-20261221.xz...: "
                 "see the man page), then the file; with --follow the file is then followed");
    app.add_flag("-r,--reverse", options->reverse, "Newest first (not with --follow)");
    app.add_flag("-m,--merge", options->merge,
                 "Merge the files into one stream by record time; equal times keep file and input order, and each "
                 "file keeps its own (one warning for a file whose times go back); the files are open all at once: "
                 "when they cannot be, nothing is written (exit 2)");
    for (const LaterOption &option : kFormChoices)
        app.add_option(option.names, later.*option.value, option.help)->type_name(option.type);
    app.add_option("-o,--output", options->outputFile,
                   "Write the lines to FILE instead of standard output (never to one of the inputs)")
        ->type_name("FILE");
    app.add_flag("--raw", options->output.raw,
                 "Print the library's lines and CSV cells unchanged; by default control characters show as \\n, "
                 "\\r, \\xHH or \\u00HH, the characters that reorder or split a line as \\uXXXX, and a CSV text "
                 "that starts like a formula gets a leading '");
    app.add_flag("--line-buffered", options->lineBuffered,
                 "Write each line as soon as it is made, also into a pipe or file (always so on a terminal); without "
                 "it the lines go out in blocks, and whenever live input or --follow waits for more");
    options->jobs = defaultJobs();
    app.add_option("-j,--jobs", options->jobs,
                   "Work on N threads; the output and the messages keep their order (default: the number of cores; "
                   "1: one thread)")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxJobs).description(""));
    app.add_flag("--summary", options->summary,
                 "At the end, on standard error: records read, shown, filtered out, failed to parse and to render, "
                 "by type and by severity");
    app.add_flag("--no-progress", options->noProgress,
                 "No progress line (shown on standard error when it is a terminal and standard output is not)");
    std::string maxRecordSize;
    app.add_option("--max-record-size", maxRecordSize,
                   "A record (line) longer than SIZE bytes is reported and skipped without being held; K, M or G "
                   "multiply by 1024, 1024^2 or 1024^3 (default: 64M)")
        ->type_name("SIZE");
    app.add_option("files", options->files,
                   "Record files (plain, gzip, zstd, xz or bzip2), read in turn; none or - reads standard input, line "
                   "by line as it arrives")
        ->type_name("FILE");
    app.footer(helpFooter());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error) == 0 ? kExitOk : kExitUsage;  // --help or --version
        Reports reports(TextKind::Locale);
        reports.fault(withArgumentsCut(error.what(), argc, argv));
        reports.text("Run with --help for more information.\n");
        return kExitUsage;
    }
    if (app.count("--fields") != 0) {
        std::string fault;
        if (!parseFields(fields, &format.fields, &fault)) {
            usageError(fault);
            return kExitUsage;
        }
    }
    options->output.fields = format.fields;
    if (app.count("--max-record-size") != 0) {
        std::string fault;
        if (!parseRecordSize(maxRecordSize, &options->maxRecordSize, &fault)) {
            usageError("--max-record-size: " + fault);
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
    if (options->follow && options->reverse) {
        usageError("--reverse cannot go with --follow: the newest record is never known");
        return kExitUsage;
    }
    if (options->follow && options->files.size() > 1 &&
        std::find(options->files.begin(), options->files.end(), kStdinName) != options->files.end()) {
        usageError("--follow follows files; standard input (-) cannot be followed beside them");
        return kExitUsage;
    }
    if (!format.config) {
        const char *named = std::getenv(kConfigVariable);
        if (named != nullptr && *named != '\0') {
            format.config = named;
            format.configFromEnvironment = true;
        }
    }
    if (!readLaterValues(later, options)) return kExitUsage;
    return std::nullopt;
}

// The size of the inputs that are regular files, for the progress line; 0
// when any is not (a pipe), whose size is not known.
uint64_t totalSize(const std::vector<std::string> &inputs) {
    uint64_t total = 0;
    for (const std::string &name : inputs) {
        struct stat status {};
        if ((name == kStdinName ? ::fstat(STDIN_FILENO, &status) : ::stat(name.c_str(), &status)) != 0 ||
            !S_ISREG(status.st_mode))
            return 0;
        total += static_cast<uint64_t>(status.st_size);
    }
    return total;
}

// What the whole stream does with the records' outputs: writes them, or
// holds them back for --lines and --reverse; counts them for --summary.
class Output {
public:
    Output(Sink &sink, Reports &reports, const Options &options)
        : sink_(sink),
          reports_(reports),
          holding_(options.lines || options.reverse),
          reverse_(options.reverse),
          held_(options.lines.value_or(HeldOutputs::kUnlimited)) {}

    // A header row, written at once and not counted as a record's.
    bool header(const std::string &text) {
        std::string fault;
        return sink_.write(text, &fault) || told(fault);
    }
    // false when the output takes no more. A held output is moved away.
    bool put(std::string &output) {
        if (!holding_) return write(output);
        ++heldCount_;
        held_.push(std::move(output));
        return true;
    }
    // The same for an output kept elsewhere, copied when it is held.
    bool put(std::string_view output) {
        if (!holding_) return write(output);
        ++heldCount_;
        held_.push(std::string(output));
        return true;
    }
    // Whether outputs put now are held rather than written.
    bool holding() const { return holding_; }
    // Outputs of count records one after the other, written at once; only
    // while not holding. false as put() is.
    bool putAll(std::string_view outputs, uint64_t count) {
        if (outputs.empty()) return true;
        std::string fault;
        if (!sink_.write(outputs, &fault)) return told(fault);
        shown_ += count;
        return true;
    }
    // Writes what is held and stops holding (the end of the input, or of
    // what a followed file held at first); false as put() is.
    bool release() {
        bool open = true;
        if (holding_) {
            const std::vector<std::string> outputs = held_.take(reverse_);
            dropped_ += heldCount_ - outputs.size();
            for (const std::string &output : outputs)
                if (open) open = write(output);
            holding_ = false;
        }
        return open;
    }
    // Puts what is buffered out now (a followed file waits for more).
    bool flush() {
        std::string fault;
        return sink_.flush(&fault) || told(fault);
    }
    uint64_t shown() const { return shown_; }
    uint64_t dropped() const { return dropped_; }

private:
    bool write(std::string_view output) {
        std::string fault;
        if (!sink_.write(output, &fault)) return told(fault);
        ++shown_;
        return true;
    }
    bool told(const std::string &fault) {
        if (!fault.empty()) reports_.fault(fault);
        return false;
    }
    Sink &sink_;
    Reports &reports_;
    bool holding_, reverse_;
    HeldOutputs held_;
    uint64_t heldCount_ = 0, shown_ = 0, dropped_ = 0;
};

// One task of the run, in the order of the feed: a line with its input's
// label and number, or a chunk of a plain file whose lines are numbered
// when they are taken; a fault of an input (one that cannot be opened or
// read), a warning of the merge or a notice of a followed file, which keep
// their place among the records' messages; "nothing yet" while the followed
// files wait; or a pause of live input (a pipe, a terminal), which has
// nothing more for now.
struct Task {
    enum class Kind { kLine, kChunk, kFault, kWarning, kNotice, kNothingYet, kPause };
    Kind kind = Kind::kLine;
    std::string text;   // the line followed by at least kLinePadding bytes, or the message
    size_t length = 0;  // of the line or the message
    const std::string *label = nullptr;
    unsigned long number = 0;
    uint64_t bytesRead = 0;  // of every input once the line or chunk was read, for the progress line
    uint64_t tooLong = 0;  // a line too long to hold: its size (it is not in text)
    std::shared_ptr<ChunkedFile> file;  // a chunk's
    ChunkSpan chunk;
    std::string_view content() const { return {text.data(), length}; }
};

// The feed's lines, and what its inputs tell, as tasks: on the reader's
// thread (jobs.h). The feed is read only here; so are the merge's record
// times. With chunks, each input in turn that is a plain file is handed
// out in chunks, and any other input is read line by line through a feed
// of its own.
class FeedTasks {
public:
    FeedTasks(const std::vector<std::string> &inputs, const Feed::Options &options, size_t chunkBytes)
        : inputs_(inputs), options_(withNotices(options)), chunkBytes_(chunkBytes) {
        if (chunkBytes_ == 0) openFeed(inputs_);
    }

    // The next task; false after the last.
    bool next(Task *task) {
        chunked_ = false;
        for (;;) {
            if (!messages_.empty()) {
                const Message &message = messages_.front();
                task->kind = message.kind;
                task->text.assign(message.text);
                task->length = message.text.size();
                messages_.pop_front();
                return true;
            }
            if (held_) return take(task);
            if (file_ != nullptr) {
                if (nextChunk(task)) return chunked_ = true;
                continue;
            }
            if (feed_ != nullptr) {
                if (waiting_) {
                    feed_->wait();
                    waiting_ = false;
                } else if (!paused_ && !feed_->ready()) {
                    // Before the reading waits for live input, what has
                    // arrived goes out.
                    task->kind = Task::Kind::kPause;
                    paused_ = true;
                    return true;
                }
                held_ = feed_->next(&fed_);
                paused_ = false;
                if (*held_ == LineStatus::kEnd && chunkBytes_ > 0) {  // on with the next input
                    endedBytes_ += feed_->bytesRead();
                    held_.reset();
                    feed_.reset();
                }
                continue;
            }
            if (next_ == inputs_.size()) return false;
            openInput(inputs_[next_++]);
        }
    }
    // false when the feed gives no line because a merge could not open all
    // its files (its fault comes as the first task).
    bool complete() const { return feed_ == nullptr || feed_->complete(); }
    // Whether next() answers without waiting for an input; a chunk is work
    // enough for a batch of its own.
    bool ready() {
        if (chunked_) return false;
        if (!messages_.empty() || held_) return true;
        return feed_ == nullptr || (!waiting_ && feed_->ready());
    }

private:
    struct Message {
        Task::Kind kind;
        std::string text;
    };

    Feed::Options withNotices(Feed::Options options) {
        options.followOptions.notify = [this](const std::string &path, std::string_view notice) {
            messages_.push_back({Task::Kind::kNotice, shownValue(path) + ": " + std::string(notice)});
        };
        options.warn = [this](const std::string &what) { messages_.push_back({Task::Kind::kWarning, what}); };
        return options;
    }

    void openFeed(const std::vector<std::string> &inputs) {
        feed_ = std::make_unique<Feed>(
            inputs, options_, [this](std::string_view line) { return times_.timeOf(line); },
            [this](const std::string &what) { messages_.push_back({Task::Kind::kFault, what}); });
    }

    // The next input with chunks: in chunks when it is a plain file, else
    // line by line.
    void openInput(const std::string &name) {
        if (name != kStdinName) file_ = ChunkedFile::open(name);
        if (file_ == nullptr) openFeed({name});
    }

    // The chunked file's next chunk; false at its end, after which the next
    // input comes.
    bool nextChunk(Task *task) {
        std::string fault;
        if (file_->nextChunk(chunkBytes_, options_.maxRecordSize, &task->chunk, &fault)) {
            task->kind = Task::Kind::kChunk;
            task->label = labelOf(file_->label());
            task->bytesRead = endedBytes_ + task->chunk.offset + task->chunk.length + task->chunk.tooLong;
            task->file = file_;
            return true;
        }
        if (!fault.empty()) messages_.push_back({Task::Kind::kFault, fault});
        endedBytes_ += file_->size();
        file_.reset();
        return false;
    }

    // The task of what the feed gave, after what its inputs told meanwhile.
    bool take(Task *task) {
        const LineStatus status = *held_;
        if (status == LineStatus::kEnd) return false;
        held_.reset();
        if (status == LineStatus::kWouldBlock) {
            task->kind = Task::Kind::kNothingYet;
            waiting_ = true;
            return true;
        }
        const std::string_view line = fed_.line;
        // The padding need only be readable: the text grows once to the
        // longest line and is then written over in place.
        giveBackLarge(&task->text, line.size() + kLinePadding);
        if (task->text.size() < line.size() + kLinePadding) task->text.resize(line.size() + kLinePadding);
        std::memcpy(task->text.data(), line.data(), line.size());
        task->kind = Task::Kind::kLine;
        task->length = line.size();
        task->tooLong = fed_.source->tooLong();
        task->label = labelOf(fed_.source->label());
        task->number = fed_.source->number();
        task->bytesRead = endedBytes_ + feed_->bytesRead();
        return true;
    }

    // The input's label, kept for the rest of the run: an input read in
    // turn is closed at its end, while its records are still on their way.
    const std::string *labelOf(const std::string &label) {
        if (label_ == nullptr || *label_ != label) {
            const auto known = std::find(labels_.begin(), labels_.end(), label);
            label_ = known != labels_.end() ? &*known : &labels_.emplace_back(label);
        }
        return label_;
    }

    const std::vector<std::string> &inputs_;
    Feed::Options options_;
    size_t chunkBytes_;  // 0: no chunks
    size_t next_ = 0;    // with chunks: the input to open next
    RecordReader times_;
    std::deque<Message> messages_;  // what the inputs told, not yet handed out
    std::unique_ptr<Feed> feed_;    // every input, or with chunks the one read line by line now
    std::shared_ptr<ChunkedFile> file_;  // with chunks: the plain file read now
    uint64_t endedBytes_ = 0;            // with chunks: the bytes of the inputs done with
    FedLine fed_;
    std::optional<LineStatus> held_;  // what the feed gave, after the messages
    bool waiting_ = false;            // nothing yet was handed out: wait before asking again
    bool paused_ = false;             // a pause was handed out: read, waiting for the input
    bool chunked_ = false;            // the last task handed out is a chunk
    std::deque<std::string> labels_;
    const std::string *label_ = nullptr;  // the last line's
};

// What became of one line of a chunk: its Processed without the buffers,
// whose texts the chunk keeps one after the other, so that a chunk's
// outcome is a few blocks however many lines it has.
struct ChunkLine {
    bool blank = false, parsed = false, filteredOut = false, renderFailed = false;
    std::optional<RecordView> view;
    const char *warning = nullptr;
    size_t outputEnd = 0, faultsEnd = 0;  // where its output and its faults end in the chunk's
};

// What a task gives the whole-stream steps.
struct Outcome {
    const Task *task = nullptr;  // kept until its outcome is taken
    Processed done;              // of a line
    // Of a chunk: each line in order, their outputs and faults, or why it
    // could not be read.
    std::vector<ChunkLine> lines;
    std::string outputs;
    std::vector<std::string> faults;
    std::string readFault;
};

// A chunk's outputs are kept up to this size from one use to the next.
constexpr size_t kKeptChunkOutputs = 8 * kChunkBytes;

// A worker's state: the records' work, the buffer it reads its chunks
// into, what became of the chunk's line worked on, and the longest record
// it works on.
struct WorkerState {
    RecordWorker records;
    std::string chunk;
    Processed line;
    size_t maxRecordSize;
};

// What becomes of a record too long to hold: it is reported, as one that
// does not parse.
void reportTooLong(uint64_t size, size_t limit, Processed *done) {
    done->clear();
    done->faults.push_back(tooLongFault(size, limit));
}

// A worker's work on a task: a line, or each line of a chunk.
void work(WorkerState &state, const Task &task, Outcome *outcome) {
    outcome->task = &task;
    if (task.kind == Task::Kind::kLine) {
        if (task.tooLong != 0) reportTooLong(task.tooLong, state.maxRecordSize, &outcome->done);
        else state.records.process(task.content(), &outcome->done);
    }
    if (task.kind != Task::Kind::kChunk) return;
    outcome->lines.clear();
    if (outcome->outputs.capacity() > kKeptChunkOutputs) std::string().swap(outcome->outputs);
    outcome->outputs.clear();
    outcome->faults.clear();
    outcome->readFault.clear();
    size_t got = 0;
    if (!task.file->read(task.chunk, kLinePadding, &state.chunk, &got, &outcome->readFault)) return;
    Processed &done = state.line;
    const auto add = [&] {
        outcome->faults.insert(outcome->faults.end(), done.faults.begin(), done.faults.end());
        outcome->lines.push_back({done.blank, done.parsed, done.filteredOut, done.renderFailed, done.view,
                                  done.warning, outcome->outputs.size(), outcome->faults.size()});
    };
    std::string_view bytes(state.chunk.data(), got);
    if (task.chunk.offset == 0) bytes = withoutByteOrderMark(bytes);
    forEachLine(bytes, [&](std::string_view line) {
        if (line.size() > state.maxRecordSize) reportTooLong(line.size(), state.maxRecordSize, &done);
        else state.records.process(line, &done, &outcome->outputs);
        add();
    });
    if (task.chunk.tooLong != 0) {
        reportTooLong(task.chunk.tooLong, state.maxRecordSize, &done);
        add();
    }
}

int run(Options &options) {
    Reports reports;
    Formatter formatter([&reports](const std::string &warning) { reports.warning(warning); });
    std::string fault;
    if (!formatter.open(options.format, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    const std::vector<std::string> named = inputNames(options.files);
    const std::vector<std::string> inputs = options.rotated ? withRotatedSiblings(named) : named;
    Sink sink;
    if (!sink.open(options.outputFile ? &*options.outputFile : nullptr, inputs, options.lineBuffered, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    if (options.files.empty() && ::isatty(STDIN_FILENO) != 0)
        reports.note("reads records from standard input, one JSON object a line; Ctrl-D ends them");
    OutputOptions &shown = options.output;
    shown.color = shown.form == OutputForm::Line &&
                  colorWanted(options.color, sink.isTerminal(), std::getenv("NO_COLOR"), std::getenv("TERM"));
    Feed::Options feedOptions;
    feedOptions.follow = options.follow && named != std::vector<std::string>{kStdinName};
    feedOptions.merge = options.merge;
    feedOptions.rotated = options.rotated;
    feedOptions.followOptions.interval = kFollowInterval;
    feedOptions.maxRecordSize = options.maxRecordSize;
    // Plain files are read in chunks (with several workers, each worker
    // reads its own); a followed or merged run reads every input line by
    // line. Reading a plain file in chunks also spares one thread copying
    // each line out of the reader's buffer.
    const bool chunks = !feedOptions.follow && !feedOptions.merge;
    if (options.jobs > 1) platform::prepareAllocatorForThreads();
    FeedTasks tasks(feedOptions.follow ? named : inputs, feedOptions, chunks ? kChunkBytes : 0);
    if (!options.noProgress && !feedOptions.follow && ::isatty(STDERR_FILENO) != 0 && !sink.isTerminal())
        reports.startProgress(totalSize(inputs));
    Output output(sink, reports, options);
    // A merge that could not open all its files writes nothing, not even
    // the header; its fault is told.
    bool open = shown.form != OutputForm::Csv || !tasks.complete() || output.header(csvHeader(shown));
    Summary summary;
    // What a record adds to the summary (done: a Processed or a ChunkLine).
    const auto countRecord = [&](const auto &done) {
        ++summary.read;
        if (!done.parsed) ++summary.parseFailed;
        else if (done.view) summary.countParsed(*done.view);
        if (done.filteredOut) ++summary.filteredOut;
        if (done.renderFailed) ++summary.renderFailed;
    };
    // Each record's outcome in input order; false when the output takes no
    // more. done: a Processed or a ChunkLine; faults: its faults; text: its
    // output, held or written.
    const auto takeRecord = [&](const auto &done, const std::string *faults, const std::string *faultsEnd, auto &&text,
                                const std::string &label, unsigned long number, uint64_t bytesRead) {
        if (done.blank) return true;
        if (done.warning != nullptr) reports.warningOnce(done.warning);
        for (; faults != faultsEnd; ++faults) reports.record(label, number, *faults);
        countRecord(done);
        const bool more = text.empty() || output.put(text);
        reports.updateProgress(bytesRead, summary.read);
        return more;
    };
    // A chunk's lines are numbered on from the lines of its file before it;
    // a file's first chunk begins at its start.
    unsigned long chunkedLines = 0;
    bool chunkedFailed = false;  // a chunk of the file could not be read: its end
    const auto takeChunk = [&](Outcome &outcome) {
        const Task &task = *outcome.task;
        if (task.chunk.offset == 0) {
            chunkedLines = 0;
            chunkedFailed = false;
        }
        if (chunkedFailed) return true;
        if (!outcome.readFault.empty()) {
            chunkedFailed = true;
            reports.fault(outcome.readFault);
            return true;
        }
        // A chunk without a fault or a warning whose outputs are not held
        // goes out in one piece, as its lines one by one would.
        if (outcome.faults.empty() && !output.holding() &&
            std::none_of(outcome.lines.begin(), outcome.lines.end(),
                         [](const ChunkLine &line) { return line.warning != nullptr; })) {
            uint64_t outputs = 0;
            size_t outputBegin = 0;
            for (const ChunkLine &line : outcome.lines) {
                ++chunkedLines;
                if (line.blank) continue;
                countRecord(line);
                outputs += line.outputEnd > outputBegin ? 1 : 0;
                outputBegin = line.outputEnd;
            }
            reports.updateProgress(task.bytesRead, summary.read);
            return output.putAll(outcome.outputs, outputs);
        }
        size_t outputBegin = 0, faultsBegin = 0;
        for (const ChunkLine &line : outcome.lines) {
            const std::string *faults = outcome.faults.data();
            const std::string_view lineOutput(outcome.outputs.data() + outputBegin, line.outputEnd - outputBegin);
            if (!takeRecord(line, faults + faultsBegin, faults + line.faultsEnd, lineOutput, *task.label,
                            ++chunkedLines, task.bytesRead))
                return false;
            outputBegin = line.outputEnd;
            faultsBegin = line.faultsEnd;
        }
        return true;
    };
    // Each outcome in input order; false when the output takes no more.
    const auto take = [&](Outcome &outcome) {
        const Task &task = *outcome.task;
        switch (task.kind) {
        case Task::Kind::kFault:
            reports.fault(task.content());
            return true;
        case Task::Kind::kWarning:
            reports.warning(task.content());
            return true;
        case Task::Kind::kNotice:
            reports.note(task.content());
            return true;
        case Task::Kind::kNothingYet:
            // What the followed files held at first is read: the last N of
            // it go out, and from now on each record as it comes.
            return output.release() && output.flush();
        case Task::Kind::kPause:
            // The output is never behind what has arrived (a pipe into a
            // file); the last N of live input wait for its end.
            return output.flush();
        case Task::Kind::kChunk:
            return takeChunk(outcome);
        case Task::Kind::kLine:
            break;
        }
        Processed &done = outcome.done;
        return takeRecord(done, done.faults.data(), done.faults.data() + done.faults.size(), done.output, *task.label,
                          task.number, task.bytesRead);
    };
    // The bytes of the lines and chunks in flight stay within what the
    // batches hold of ordinary records and one record at the limit more,
    // so that records at the limit are not worked on by every worker at
    // once (each may take several times its size to work on).
    JobLimits limits;
    limits.weight = options.maxRecordSize + limits.batchesFor(options.jobs) * uint64_t{kChunkBytes};
    const auto weigh = [](const Task &task) -> uint64_t {
        return task.kind == Task::Kind::kChunk ? task.chunk.length : task.length;
    };
    try {
        if (open) {
            runOrdered<Task, Outcome>(
                options.jobs, [&](Task *task) { return tasks.next(task); }, [&] { return tasks.ready(); },
                [&] {
                    return WorkerState{RecordWorker(formatter, shown, options.selection, options.summary), {}, {},
                                       options.maxRecordSize};
                },
                work, [&](Outcome &outcome) { return open = take(outcome); }, weigh, limits);
        }
    } catch (const std::bad_alloc &) {
        // The run ends (main says why); the lines made before go out first.
        reports.endProgress();
        sink.close(&fault);
        throw;
    }
    if (open) output.release();
    reports.endProgress();
    fault.clear();
    if (!sink.close(&fault) && !fault.empty()) reports.fault(fault);
    if (options.summary) {
        summary.shown = output.shown();
        summary.filteredOut += output.dropped();
        reports.text(summary.text(kProgram));
    }
    return reports.exitStatus();
}

}  // namespace

int main(int argc, char **argv) {
    useUserLocale();  // before any text is read or converted
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as EPIPE, and ends the run quietly
#endif
    // Memory that cannot be had ends the run with one message and exit
    // status 2, wherever it was asked for: a worker's failure comes here
    // too (jobs.h).
    try {
        Options options;
        options.format.fields = kDefaultFields;
        if (const std::optional<int> exit = parseOptions(argc, argv, &options)) return *exit;
        return run(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return kExitOutOfMemory;
    }
}
