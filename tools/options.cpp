// The tool's options and --help.
#include "options.h"

#include <algorithm>
#include <string_view>

#include <CLI/CLI.hpp>

#include "block_work.h"
#include "fields.h"
#include "format.h"
#include "help_format.h"
#include "jobs.h"
#include "quote.h"
#include "select.h"
#include "sink.h"
#include "sources.h"
#include "zone.h"

namespace orvolog::tool {

namespace {

// Turns the command line into an Options structure and gives the caller either an exit status to
// end with or an empty optional to go on. Options of two sorts are registered with CLI11: values
// complete on their own are written straight into Options, while texts that depend on others, or
// need a parser of their own, wait in a LaterValues. Once the parse has filled both,
// readLaterValues checks combinations, converts the tool's own texts and passes the others on as
// name and text pairs for the session. Registration therefore comes before the parse, and the
// LaterValues has to live until the pairs are made.
constexpr int kExitOk = 0;
// Upper bound that the range check of -j applies to a number the user gives. The default from
// defaultJobs() does not pass through that check.
constexpr unsigned kMaxJobs = 1024;

// The value of --name=VALUE or -xVALUE, which CLI11 shows without its
// option; empty for any other argument.
std::string_view attachedValue(std::string_view argument) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the whole argument. The first = ends the name, and later ones belong to the value:
    // --grep=a=b gives a=b, and --since=-2h gives -2h. A long option without = has nothing
    // attached.
    if (argument.rfind("--", 0) == 0) {
        const size_t equals = argument.find('=');
        return equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1);
    }
    // More than two characters are needed for a value after the short name: -p2 gives 2, while -p
    // and the lone - of standard input give nothing. A plain file name gives nothing either,
    // because it does not start with a dash.
    return argument.size() > 2 && argument[0] == '-' ? argument.substr(2) : std::string_view();
}

// A message of CLI11's about the command line, with each argument or value
// in it cut as the tool's own messages cut the values they quote.
std::string withArgumentsCut(std::string message, int argc, char **argv) {
    // Starts at 1 to pass over the program's name. Each round hands on the message as the last
    // round left it, so the cuts add up over all arguments. Both the whole argument and its
    // attached value are given, since CLI11 may quote either: for --since=TEXT the message can
    // hold TEXT alone.
    for (int i = 1; i < argc; ++i) message = withValuesCut(std::move(message), {argv[i], attachedValue(argv[i])});
    return message;
}

// The texts of the values that need the zone or the configuration, read
// once every option is known.
struct LaterValues {
    // An empty optional means the option was not given, which lets the defaults stand without a
    // reserved text. These stay texts because the order on the command line must not matter:
    // --since may come before the --tz that decides its meaning.
    std::optional<std::string> since, until, severity, types, outputForm, timeFormat, color, grep, lines;
    std::optional<std::string> fields, maxRecordSize, locale, timeZone, config, l10nDir, summary;
    // One entry for each time --product is given, in the order of the command line.
    std::vector<std::string> products;
    bool ignoreCase = false, invertGrep = false, noHandle = false, raw = false, noConfig = false;
};

// The records library's options of the texts, by its names; each flag that
// is set as "1".
std::vector<std::pair<std::string, std::string>> sessionOptions(const LaterValues &values) {
    // The pairs own copies of their texts, so they stay usable after the LaterValues, a local of
    // parseOptions, is gone. For example, -p warning.. --product 7 --raw becomes severity with
    // warning.., then product with 7, then raw with 1. The color, lines and summary texts are left
    // out, because readLaterValues turns them into fields of Options.
    std::vector<std::pair<std::string, std::string>> pairs;
    // The table holds pointers to the optionals, not copies, so an unset one can be told from a
    // set one in the loop below. A new text option for the session needs its row here; without one
    // its value is parsed and then goes nowhere.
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
    // Every product becomes a pair of its own under the same name, so names can repeat in the
    // list. Putting the pairs into a map keyed by name would lose all but one product.
    for (const std::string &product : values.products) pairs.emplace_back("product", product);
    const std::pair<const char *, bool> flags[] = {{"no-handle", values.noHandle},
                                                   {"no-config", values.noConfig},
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
    // A pointer to a member rather than to a value, so the tables can be constants that exist
    // before there is a LaterValues. The registering loop joins it to the object at hand.
    std::optional<std::string> LaterValues::*value;
    const char *help, *type;
};

// addSelectionOptions registers these rows in array order, so moving a row moves the option in the
// help. The range and list syntax described here is not checked by CLI11; the texts go to the
// session as they were typed.
constexpr LaterOption kRecordChoices[] = {
    {"-S,--since", &LaterValues::since, "Only records at TIME or later (see Times below)", "TIME"},
    {"-U,--until", &LaterValues::until, "Only records before TIME", "TIME"},
    {"-p,--severity", &LaterValues::severity,
     "Only records of this severity and worse: info, warning, error, critical, emergency (any case) or 0 to "
     "4; or of a range: warning..critical, ..error, warning..warning (one)",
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

// The first two rows end up among the session's pairs, while the color row is read by
// readLaterValues into Options. Sharing a table says only that the options are registered
// together.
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

// Runs on each start, not just for --help, because parseOptions sets the footer before it parses.
// The field names and defaults come from the same constants and functions the program uses, so a
// new field shows up here without an edit.
std::string helpFooter() {
    // May be empty, in which case the footer falls back to a general description of the place
    // instead of a path.
    const std::string installed = installedConfiguration();
    return "Field names, in bit order: " + fieldNames(kAllFields) + "; all: every field.\nDefault fields: " +
           fieldNames(kDefaultFields) + ".\nTimes (--since, --until): " + std::string(timeExpressionForms()) +
           ".\nZones (--tz): " + std::string(Zone::forms()) +
           ".\nConfiguration without --config and " + kConfigVariable +
           ": $XDG_CONFIG_HOME/orvolog/orvolog.toml (~/.config/orvolog/orvolog.toml when unset), else " +
           (installed.empty() ? std::string("the installation's etc/orvolog/orvolog.toml") : installed) +
           ".\nEnvironment: " + kConfigVariable + " (the configuration without --config), " + kResPathVariable +
           " (the framework's bundle's folder), TZ (local time without --tz), TZDIR (the time-zone database's "
           "folder), LANG and LC_ALL (the character set "
           "and the default locale), NO_COLOR (no colour with --color=auto), ORVOLOG_PAGER and PAGER (the pager on a "
           "terminal, see --no-pager).\nThe framework's bundle: $" +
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

// The options of formatting: the fields, the locale, the zone, the
// configuration.
void addFormattingOptions(CLI::App &app, LaterValues &later) {
    // CLI11 keeps a reference to the member and writes to it during the parse, so the LaterValues
    // has to outlive that. Only the text is stored: an unknown field name passes the parse and is
    // left to the records library when the session is made.
    app.add_option("-f,--fields", later.fields, "The fields of each line: comma-separated names, or a number (decimal or 0x hex)")
        ->type_name("LIST");
    app.add_option("-l,--locale", later.locale,
                   "ICU locale of the labels and texts (default: ICU's default); applies to every line")
        ->type_name("ID");
    app.add_option("-z,--tz", later.timeZone,
                   "Time zone of the date and time, of ISO times and of --since and --until without an offset: UTC, "
                   "GMT-8, UTC+05:30, or a name of the time-zone database such as Europe/Berlin, which gives the "
                   "offset in force at each record's time (default: local time)")
        ->type_name("NAME");
    app.add_option("-c,--config", later.config,
                   std::string("The core's configuration file (default: $") + kConfigVariable +
                       ", else the first of the places below that holds one)")
        ->type_name("FILE");
    app.add_flag("--no-config", later.noConfig,
                 std::string("Read no configuration: neither $") + kConfigVariable + "'s nor one of the places below");
    app.add_option("--l10n-dir", later.l10nDir, "Localization resource folder that overrides the configured ones")
        ->type_name("DIR");
    app.add_flag("--no-handle", later.noHandle,
                 "Format without a handle: no short names, context titles or localizers (not with --config or "
                 "--l10n-dir)");
}

// The options that choose records.
void addSelectionOptions(CLI::App &app, LaterValues &later) {
    // The member access binds tighter than the pointer-to-member operator, so this reads as
    // later.*(option.value): the row picks the member, and later supplies the object.
    for (const LaterOption &option : kRecordChoices)
        app.add_option(option.names, later.*option.value, option.help)->type_name(option.type);
    app.add_option("--product", later.products,
                   "Only records of this product (and originator), by number or configured short name; repeatable, "
                   "any of them passes")
        ->type_name("ID[:ORIGINATOR]")
        ->allow_extra_args(false);  // one value each time, so the files after it stay files
    app.add_flag("-i", later.ignoreCase, "--grep ignores case whatever the pattern holds");
    app.add_flag("--invert-grep", later.invertGrep, "Only records whose text does not match --grep");
    // Held as text because the value may be the word all as well as a number; readLaterValues
    // tells the two apart.
    app.add_option("-n,--lines", later.lines,
                   "Only the last N records that pass the filters (0 to 9223372036854775807, or all); with "
                   "--follow, of each file (default 10), then every new one")
        ->type_name("N");
}

// The options of how the inputs are read.
void addInputOptions(CLI::App &app, Options *options) {
    // The flags of this group go straight into Options, as each is complete on its own.
    // Combinations that exclude each other, such as following and reversing, are checked after the
    // parse, when both are known.
    app.add_flag("-F,--follow", options->follow,
                 "Show the last 10 records of each file (see -n), then keep reading as it grows, across rotation and "
                 "truncation (tail -F); a path that cannot be read is told once and watched until it can be. Ctrl-C "
                 "ends it");
    app.add_flag("-R,--rotated", options->rotated,
                 "Read each file's rotated siblings first, oldest first (FILE.2.gz, FILE.1, FILE-20261221.xz...: "
                 "see the man page), then the file; with --follow the file is then followed");
    app.add_flag("-r,--reverse", options->reverse,
                 "Newest first, as tac: each file read from its end, the last file first, its lines shown as they "
                 "are met (other input, such as stdin or gzip, is decoded into a temporary file in $TMPDIR first; "
                 "with --merge the merged lines wait there); messages come newest first too; with -n N it stops "
                 "after N (not with --follow)");
    app.add_flag("-m,--merge", options->merge,
                 "Merge the files into one stream by record time; equal times keep file and input order, and each "
                 "file keeps its own (one warning for a file whose times go back); the files are open all at once: "
                 "when they cannot be, nothing is written (exit 2)");
}

// The options of the output form and where the lines go.
void addOutputOptions(CLI::App &app, LaterValues &later, Options *options) {
    for (const LaterOption &option : kFormChoices)
        app.add_option(option.names, later.*option.value, option.help)->type_name(option.type);
    app.add_option("-o,--output", options->outputFile,
                   "Write the lines to FILE instead of standard output (never to one of the inputs; not a bare "
                   "line, json, json-seq or csv, which -O takes: -o ./json)")
        ->type_name("FILE");
    app.add_flag("--raw", later.raw,
                 "Print the library's lines and CSV cells unchanged; by default control characters show as \\n, "
                 "\\r, \\xHH or \\u00HH, the characters that reorder or split a line as \\uXXXX, and a CSV text "
                 "that starts like a formula gets a leading '");
    app.add_flag("--line-buffered", options->lineBuffered,
                 "Write each line as soon as it is made, also into a pipe or file (always so on a terminal); without "
                 "it the lines go out in blocks, and whenever live input or --follow waits for more");
}

// The options of the run: threads, summary, progress, pager, record size,
// and the files.
void addRunOptions(CLI::App &app, LaterValues &later, Options *options) {
    // Set before the option is registered, so a command line without -j leaves the default in
    // place.
    options->jobs = defaultJobs();
    // The check refuses 0 and 1025 during the parse, which ends in the usage status. Its
    // description is emptied because CLI11 would otherwise add the range to the option's type in
    // the help.
    app.add_option("-j,--jobs", options->jobs,
                   "Work on N threads; the output and the messages keep their order (default: the number of cores; "
                   "1: one thread)")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxJobs).description(""));
    // Registered as a flag, so a form has to be attached with =. In --summary json the word json
    // is taken as a file, and the summary gets the text of the bare flag.
    app.add_flag("--summary", later.summary,
                 "At the end, on standard error: records read, shown, filtered out, failed to parse and to render, "
                 "by type and by severity; on a terminal with bars of the records over time by severity. "
                 "--summary=text: the text only; --summary=json: one JSON object")
        ->type_name("[=FORM]");
    app.add_flag("--no-progress", options->noProgress,
                 "No progress line (shown on standard error when it is a terminal and standard output is not)");
    app.add_flag("--no-pager", options->noPager,
                 "Do not page the lines: on a terminal they go through $ORVOLOG_PAGER, else $PAGER, else less "
                 "(not with --follow or -o; not on Windows)");
    app.add_option("--max-record-size", later.maxRecordSize,
                   "A record (line) longer than SIZE bytes is reported and skipped without being held; K, M or G "
                   "multiply by 1024, 1024^2 or 1024^3 (default: 64M)")
        ->type_name("SIZE");
    // A name without dashes makes this positional: it collects the arguments that belong to no
    // option, in their order.
    app.add_option("files", options->files,
                   "Record files (plain, gzip, zstd, xz or bzip2), read in turn; none or - reads standard input, line "
                   "by line as it arrives")
        ->type_name("FILE");
    // For the shell completions, not in --help: the completions ask the tool,
    // so they read the configuration it reads.
    app.add_flag("--complete-products", options->completeProducts)->group("");
}

// The values that can be known only once every option is: the tool's own
// are read here, the rest go to the records library.
std::optional<int> readLaterValues(const LaterValues &later, Options *options) {
    // Shared by the parsers below, each of which fills it when it refuses a text. The first
    // refusal returns at once, so one run reports one fault of this kind.
    std::string fault;
    // Without the option, the size already in Options stands. The text also goes to the session
    // under max-record-size, so both sides work from the same input.
    if (later.maxRecordSize && !parseRecordSize(*later.maxRecordSize, &options->maxRecordSize, &fault)) {
        usageError("--max-record-size: " + fault);
        return kExitUsage;
    }
    if (options->follow && options->reverse) {
        usageError("--reverse cannot go with --follow: the newest record is never known");
        return kExitUsage;
    }
    // Refuses standard input only beside other files: --follow app.jsonl - stops here, while
    // --follow - alone has a single entry and passes this test.
    if (options->follow && options->files.size() > 1 &&
        std::find(options->files.begin(), options->files.end(), kStdinName) != options->files.end()) {
        usageError("--follow follows files; standard input (-) cannot be followed beside them");
        return kExitUsage;
    }
    // "-o json" is the habit of tools whose -o names the output form: a file
    // of that bare name would be made silently. A folder part (./json) says
    // a file is meant.
    if (OutputForm form{}; options->outputFile && parseOutputForm(*options->outputFile, &form, &fault)) {
        // Success of the parse is the refusal here: a text that reads as an output form is taken
        // for a misplaced -O. A text that does not parse is an ordinary file name, and the message
        // left in fault is not shown.
        usageError("-o names the output file; for the output form use -O " + *options->outputFile +
                   " (a file named " + *options->outputFile + ": -o ./" + *options->outputFile + ")");
        return kExitUsage;
    }
    // The rest of the values are the records library's, which reads them
    // when the session is made.
    if (later.lines) {
        if (!parseLineCount(*later.lines, &options->lines, &fault)) {
            usageError("--lines: " + fault);
            return kExitUsage;
        }
        // An accepted -n that leaves no count means every record. The flag keeps that apart from a
        // missing -n, for which --follow starts with the last 10 records of each file.
        options->allLines = !options->lines;
    }
    if (later.color && !parseColorMode(*later.color, &options->color, &fault)) {
        usageError("--color: " + fault);
        return kExitUsage;
    }
    if (later.summary) {
        constexpr std::pair<std::string_view, SummaryForm> kForms[] = {
            {"true", SummaryForm::kAuto},  // the bare flag, as CLI11 gives it
            {"auto", SummaryForm::kAuto},
            {"text", SummaryForm::kText},
            {"json", SummaryForm::kJson}};
        // The comparison is exact, case included, so json is found and JSON is refused. The bare
        // flag's true is accepted too, though the message does not list it.
        const auto form = std::find_if(std::begin(kForms), std::end(kForms),
                                       [&](const auto &entry) { return entry.first == *later.summary; });
        if (form == std::end(kForms)) {
            usageError("--summary: " + quotedValue(*later.summary) + " is not auto, text or json");
            return kExitUsage;
        }
        options->summary = form->second;
    }
    // Comes last, so the session's pairs are made only once all the tool's own checks have passed.
    options->session = sessionOptions(later);
    return std::nullopt;
}

}  // namespace

// An empty result means go on with the filled Options; a status means end with it. The status may
// be 0, after --help or --version, so the caller has to test whether there is a value, not whether
// it is zero. After a refusal Options may be partly filled.
std::optional<int> parseOptions(int argc, char **argv, Options *options) {
    // Declared before app, which holds references into it, and so destroyed after it.
    LaterValues later;
    CLI::App app("Formats stored log records (JSON Lines) into display lines, chooses and follows them.", kProgram);
    // Given as a function, so the text and the source of the zone rules are worked out only when
    // --version is asked for.
    app.set_version_flag("--version", [] {
        return std::string(kProgram) + " " + ORVOLOG_TOOL_VERSION + "\nzone rules: " + Zone::rulesSource();
    });
    // Options are -x and --name everywhere: /logs/app.jsonl names a file, on
    // Windows too, where CLI11 would take it for an option.
    app.allow_windows_style_options(false);
    app.formatter(helpFormatter());
    addFormattingOptions(app, later);
    addSelectionOptions(app, later);
    addInputOptions(app, options);
    addOutputOptions(app, later, options);
    addRunOptions(app, later, options);
    app.footer(helpFooter());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 also throws for --help and --version, with its success code. Its exit() prints the
        // text that was asked for and returns the code, which is mapped to the tool's own
        // statuses.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error) == 0 ? kExitOk : kExitUsage;  // --help or --version
        Reports reports(TextKind::Locale);
        // Reported here rather than through CLI11's exit(), so that long values are cut first and
        // the status is the tool's usage status instead of one of CLI11's own codes.
        reports.fault(withArgumentsCut(error.what(), argc, argv));
        reports.text("Run with --help for more information.\n");
        return kExitUsage;
    }
    // Reached only after a complete parse, which is what lets the checks there compare options
    // with each other.
    return readLaterValues(later, options);
}

}  // namespace orvolog::tool
