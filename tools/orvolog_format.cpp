// orvolog-format: formats stored log records, one JSON object a line, into
// display lines through the formatting library, one line a record, in input
// order. This file parses the options and wires the stages: sources (lines
// of the inputs), records (messages of the lines), format (the library's
// lines), render (escaping) and sink (the output and the messages).
//
// Exit status: 0 when every record gave a line; 1 when any record was
// reported on standard error; 2 for a usage error, an input, output or
// configuration file that cannot be used, or an unknown field name. Output
// into a pipe that closes early ends the tool quietly.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fields.h"
#include "format.h"
#include "records.h"
#include "render.h"
#include "sink.h"
#include "sources.h"

namespace {

using namespace orvolog::tool;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

struct Options {
    FormatOptions format;
    std::optional<std::string> output;
    bool raw = false, lineBuffered = false;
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

// Every record of one input through the stages. false when the output takes
// no more lines.
bool formatInput(Source &source, RecordReader &records, Formatter &formatter, Escaper &escape, Sink &sink,
                 Reports &reports) {
    std::string_view line;
    unsigned long number = 0;
    std::string fault;
    while (source.next(&line, &number)) {
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        Record record;
        if (!records.read(line, &record, &fault)) {
            reports.record(source.label(), number, fault);
            continue;
        }
        const Formatted formatted = formatter.format(record);
        if (!formatted.fault.empty()) reports.record(source.label(), number, formatted.fault);
        if (formatted.line && !sink.write(escape(formatted.line.get()), &fault)) {
            if (!fault.empty()) reports.fault(fault);
            return false;
        }
    }
    if (const std::string failure = source.failure(); !failure.empty()) reports.fault(failure);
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
    RecordReader records;
    Escaper escape(options.raw);
    for (const std::string &name : inputs) {
        Source source;
        if (!source.open(name, &fault)) {
            reports.fault(fault);
            continue;
        }
        if (!formatInput(source, records, formatter, escape, sink, reports)) break;
    }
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
