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
#include "orvoLogRecords.h"
#include "jobs.h"
#include "output_forms.h"
#include "quote.h"
#include "records.h"
#include "select.h"
#include "sink.h"
#include "sources.h"
#include "tool_platform.h"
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
    std::vector<std::pair<std::string, std::string>> session;  // the records library's options
    ColorMode color = ColorMode::Auto;
    std::optional<std::string> outputFile;
    std::optional<size_t> lines;
    size_t maxRecordSize = kDefaultMaxRecordSize;
    bool lineBuffered = false, follow = false, reverse = false, merge = false, summary = false, noProgress = false;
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
    std::optional<std::string> fields, maxRecordSize, locale, timeZone, config, l10nDir;
    std::vector<std::string> products;
    bool ignoreCase = false, invertGrep = false, noHandle = false, raw = false;
};

// The records library's options of the texts, by its names; each flag that
// is set as "1".
std::vector<std::pair<std::string, std::string>> sessionOptions(const LaterValues &values) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::pair<const char *, const std::optional<std::string> *> texts[] = {
        {"fields", &values.fields},   {"max-record-size", &values.maxRecordSize},
        {"locale", &values.locale},   {"tz", &values.timeZone},
        {"config", &values.config},   {"l10n-dir", &values.l10nDir},
        {"since", &values.since},     {"until", &values.until},
        {"severity", &values.severity}, {"type", &values.types},
        {"grep", &values.grep},       {"output-format", &values.outputForm},
        {"time-format", &values.timeFormat},
    };
    for (const auto &[name, text] : texts)
        if (*text) pairs.emplace_back(name, **text);
    for (const std::string &product : values.products) pairs.emplace_back("product", product);
    const std::pair<const char *, bool> flags[] = {{"no-handle", values.noHandle},
                                                   {"ignore-case", values.ignoreCase},
                                                   {"invert-grep", values.invertGrep},
                                                   {"raw", values.raw}};
    for (const auto &[name, set] : flags)
        if (set) pairs.emplace_back(name, "1");
    return pairs;
}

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
           " (the framework's bundle's folder), TZ (local time without --tz), LANG and LC_ALL (the character set "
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

// The exit status when the options end the run (help, version, a usage
// error); nothing when the tool goes on to format.
std::optional<int> parseOptions(int argc, char **argv, Options *options) {
    LaterValues later;
    CLI::App app("Formats stored log records (JSON Lines) into display lines, chooses and follows them.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVOLOG_TOOL_VERSION);
    // Options are -x and --name everywhere: /logs/app.jsonl names a file, on
    // Windows too, where CLI11 would take it for an option.
    app.allow_windows_style_options(false);
    app.add_option("-f,--fields", later.fields, "The fields of each line: comma-separated names, or a number (decimal or 0x hex)")
        ->type_name("LIST");
    app.add_option("-l,--locale", later.locale,
                   "ICU locale of the labels and texts (default: ICU's default); applies to every line")
        ->type_name("ID");
    app.add_option("-z,--tz", later.timeZone,
                   "Time zone of the date and time, of ISO times and of --since and --until without an offset: UTC, "
                   "GMT-8, UTC+05:30, or an IANA name such as Europe/Berlin, which gives the offset in force at each "
                   "record's time (default: local time)")
        ->type_name("NAME");
    app.add_option("-c,--config", later.config,
                   std::string("The core's configuration file (default: $") + kConfigVariable + ", else none)")
        ->type_name("FILE");
    app.add_option("--l10n-dir", later.l10nDir, "Localization resource folder that overrides the configured ones")
        ->type_name("DIR");
    app.add_flag("--no-handle", later.noHandle,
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
    app.add_flag("--raw", later.raw,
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
    app.add_option("--max-record-size", later.maxRecordSize,
                   "A record (line) longer than SIZE bytes is reported and skipped without being held; K, M or G "
                   "multiply by 1024, 1024^2 or 1024^3 (default: 64M)")
        ->type_name("SIZE");
    app.add_option("files", options->files,
                   "Record files (plain, gzip or zstd), read in turn; none or - reads standard input, line by line as "
                   "it arrives")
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
    std::string fault;
    if (later.maxRecordSize && !parseRecordSize(*later.maxRecordSize, &options->maxRecordSize, &fault)) {
        usageError("--max-record-size: " + fault);
        return kExitUsage;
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
    // The rest of the values are the records library's, which reads them
    // when the session is made.
    if (later.lines) {
        size_t count = 0;
        if (!parseLineCount(*later.lines, &count, &fault)) {
            usageError("--lines: " + fault);
            return kExitUsage;
        }
        options->lines = count;
    }
    if (later.color && !parseColorMode(*later.color, &options->color, &fault)) {
        usageError("--color: " + fault);
        return kExitUsage;
    }
    options->session = sessionOptions(later);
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
    // false when the output takes no more; a held output is copied.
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

struct SessionCloser {
    void operator()(orvoLogRecordsSession *session) const { orvoLogRecordsCloseSession(session); }
};
using Session = std::unique_ptr<orvoLogRecordsSession, SessionCloser>;
struct ResultFreer {
    void operator()(orvoLogRecordsResult *result) const { orvoLogRecordsFreeResult(result); }
};
using BlockResult = std::unique_ptr<orvoLogRecordsResult, ResultFreer>;
struct TextFreer {
    void operator()(char *text) const { orvoLogRecordsFree(text); }
};
using Text = std::unique_ptr<char, TextFreer>;

// The records library's session of the run, made from the options (or
// derived from parent with them); null with the exit status after its
// fault is told (a usage error quotes the command line's own texts).
Session openSession(const std::vector<std::pair<std::string, std::string>> &texts,
                    const orvoLogRecordsSession *parent, Reports &reports, int *exit) {
    std::vector<orvoLogRecordsOption> pairs;
    for (const auto &[name, value] : texts) pairs.push_back({name.c_str(), value.c_str()});
    const auto count = static_cast<uint32_t>(pairs.size());
    orvoLogRecordsSession *made = nullptr;
    char *said = nullptr;
    const int32_t status = parent != nullptr ? orvoLogRecordsDeriveSession(parent, pairs.data(), count, &made, &said)
                                             : orvoLogRecordsOpenSession(pairs.data(), count, &made, &said);
    const Text message(said);
    if (status == ORVOLOG_RECORDS_E_NO_MEMORY) throw std::bad_alloc();
    const std::string_view text = message ? std::string_view(message.get()) : std::string_view();
    if (status == ORVOLOG_RECORDS_E_OPTION) {
        usageError(std::string(text));
        *exit = kExitUsage;
        return nullptr;
    }
    if (status != ORVOLOG_RECORDS_OK) {
        reports.fault(text.empty() ? "status " + std::to_string(status) : text);
        *exit = reports.exitStatus();
        return nullptr;
    }
    // Each warning of the making on a line of its own.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        reports.warning(text.substr(at, end - at));
        at = end + 1;
    }
    return Session(made);
}

// What a task gives the whole-stream steps: the outcome of its line or
// chunk, or why the chunk could not be read.
struct Outcome {
    const Task *task = nullptr;  // kept until its outcome is taken
    BlockResult result;
    std::string readFault;
};

// A worker's state: the session it formats through and the buffer it reads
// its chunks into.
struct WorkerState {
    orvoLogRecordsSession *session;
    std::string chunk;
};

// The outcome of a block of lines (followed by kLinePadding readable bytes).
void formatBlock(orvoLogRecordsSession *session, std::string_view bytes, Outcome *outcome) {
    orvoLogRecordsResult *result = nullptr;
    const int32_t status = orvoLogRecordsFormat(session, bytes.data(), bytes.size(), ORVOLOG_RECORDS_PADDED, &result);
    // A block fails only for want of memory, which ends the run.
    if (status != ORVOLOG_RECORDS_OK) throw std::bad_alloc();
    outcome->result.reset(result);
}

// A worker's work on a task: a line, or the lines of a chunk.
void work(WorkerState &state, const Task &task, Outcome *outcome) {
    outcome->task = &task;
    outcome->result.reset();
    outcome->readFault.clear();
    if (task.kind == Task::Kind::kLine && task.tooLong == 0) formatBlock(state.session, task.content(), outcome);
    if (task.kind != Task::Kind::kChunk) return;
    size_t got = 0;
    if (!task.file->read(task.chunk, kLinePadding, &state.chunk, &got, &outcome->readFault)) return;
    std::string_view bytes(state.chunk.data(), got);
    if (task.chunk.offset == 0) bytes = withoutByteOrderMark(bytes);
    formatBlock(state.session, bytes, outcome);
}

// What a block adds to the summary.
void addCounts(const orvoLogRecordsCounts &counts, Summary *summary) {
    summary->read += counts.read;
    summary->filteredOut += counts.filteredOut;
    summary->parseFailed += counts.parseFailed;
    summary->renderFailed += counts.renderFailed;
    for (size_t k = 0; k < std::size(counts.byType); ++k) summary->byType[k] += counts.byType[k];
    for (size_t k = 0; k < std::size(counts.bySeverity); ++k) summary->bySeverity[k] += counts.bySeverity[k];
    summary->withoutSeverity += counts.withoutSeverity;
    summary->otherSeverity += counts.otherSeverity;
}

int run(Options &options) {
    Reports reports;
    int exit = 0;
    Session session = openSession(options.session, nullptr, reports, &exit);
    if (!session) return exit;
    const std::vector<std::string> inputs = inputNames(options.files);
    Sink sink;
    std::string fault;
    if (!sink.open(options.outputFile ? &*options.outputFile : nullptr, inputs, options.lineBuffered, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    if (options.files.empty() && ::isatty(STDIN_FILENO) != 0)
        reports.note("reads records from standard input, one JSON object a line; Ctrl-D ends them");
    // Colour is for a terminal: known once the output is open.
    if (colorWanted(options.color, sink.isTerminal(), std::getenv("NO_COLOR"), std::getenv("TERM"))) {
        session = openSession({{"color", "1"}}, session.get(), reports, &exit);
        if (!session) return exit;
    }
    Feed::Options feedOptions;
    feedOptions.follow = options.follow && inputs != std::vector<std::string>{kStdinName};
    feedOptions.merge = options.merge;
    feedOptions.followOptions.interval = kFollowInterval;
    feedOptions.maxRecordSize = options.maxRecordSize;
    // Plain files are read in chunks (with several workers, each worker
    // reads its own); a followed or merged run reads every input line by
    // line. Reading a plain file in chunks also spares one thread copying
    // each line out of the reader's buffer.
    const bool chunks = !feedOptions.follow && !feedOptions.merge;
    if (options.jobs > 1) platform::prepareAllocatorForThreads();
    FeedTasks tasks(inputs, feedOptions, chunks ? kChunkBytes : 0);
    if (!options.noProgress && !feedOptions.follow && ::isatty(STDERR_FILENO) != 0 && !sink.isTerminal())
        reports.startProgress(totalSize(inputs));
    Output output(sink, reports, options);
    // A merge that could not open all its files writes nothing, not even
    // the header; its fault is told.
    char *headerText = nullptr;
    if (orvoLogRecordsHeader(session.get(), &headerText) != ORVOLOG_RECORDS_OK) throw std::bad_alloc();
    const Text header(headerText);
    bool open = *header == '\0' || !tasks.complete() || output.header(header.get());
    Summary summary;
    // A record too long to hold is reported, as one that does not parse.
    const auto takeTooLong = [&](uint64_t size, const std::string &label, unsigned long number) {
        reports.record(label, number, tooLongFault(size, options.maxRecordSize));
        ++summary.read;
        ++summary.parseFailed;
    };
    // A block's records in input order, its lines numbered from first:
    // each one's reports, then its output; false when the output takes no
    // more. A block without a report whose outputs are not held goes out
    // in one piece, as its records one by one would.
    const auto takeBlock = [&](const orvoLogRecordsResult &result, const std::string &label, unsigned long first,
                               uint64_t bytesRead) {
        addCounts(result.counts, &summary);
        const auto updated = [&](bool more) {
            reports.updateProgress(bytesRead, summary.read);
            return more;
        };
        if (result.reportCount == 0 && !output.holding())
            return updated(output.putAll({result.output, result.outputLength}, result.shownCount));
        uint64_t said = 0, shown = 0, outputBegin = 0;
        while (said < result.reportCount || shown < result.shownCount) {
            const uint64_t line = std::min(said < result.reportCount ? result.reports[said].line : UINT64_MAX,
                                           shown < result.shownCount ? result.shown[shown].line : UINT64_MAX);
            for (; said < result.reportCount && result.reports[said].line == line; ++said) {
                const orvoLogRecordsReport &report = result.reports[said];
                if (report.status == ORVOLOG_RECORDS_R_WARNING) reports.warningOnce(report.message);
                else reports.record(label, first + line - 1, report.message);
            }
            if (shown == result.shownCount || result.shown[shown].line != line) continue;
            const uint64_t outputEnd = result.shown[shown++].end;
            if (!output.put(std::string_view(result.output + outputBegin, outputEnd - outputBegin)))
                return updated(false);
            outputBegin = outputEnd;
        }
        return updated(true);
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
        const orvoLogRecordsResult &result = *outcome.result;
        const unsigned long first = chunkedLines + 1;
        chunkedLines += static_cast<unsigned long>(result.counts.lines);
        if (!takeBlock(result, *task.label, first, task.bytesRead)) return false;
        if (task.chunk.tooLong != 0) takeTooLong(task.chunk.tooLong, *task.label, ++chunkedLines);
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
        if (task.tooLong == 0) return takeBlock(*outcome.result, *task.label, task.number, task.bytesRead);
        takeTooLong(task.tooLong, *task.label, task.number);
        reports.updateProgress(task.bytesRead, summary.read);
        return true;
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
                [&] { return WorkerState{session.get(), {}}; }, work,
                [&](Outcome &outcome) { return open = take(outcome); }, weigh, limits);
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
        if (const std::optional<int> exit = parseOptions(argc, argv, &options)) return *exit;
        return run(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return kExitOutOfMemory;
    }
}
