// orvolog-format: formats stored log records, one JSON object a line, into
// display lines through the formatting library, one line a record, in input
// order.
//
// Exit status: 0 when every record gave a line; 1 when any record was
// reported on standard error; 2 for a usage error, an input, output or
// configuration file that cannot be used, or an unknown field name. Output
// into a pipe that closes early ends the tool quietly.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#  include <windows.h>
#endif

#include "orvoLogFormatMsg.h"
#include "tool.h"

namespace {

using namespace orvolog::tool;

constexpr int kExitOk = 0;
constexpr int kExitReported = 1;
constexpr int kExitUnusable = 2;

constexpr char kProgram[] = "orvolog-format";
constexpr char kStdinName[] = "-";
constexpr char kStdinLabel[] = "<stdin>";
constexpr char kConfigVariable[] = "ORVOLOG_CONFIG";

// Where the resource folder lies from the program's own folder: installed,
// and in the build tree.
constexpr const char *kResourceFoldersFromProgram[] = {ORVOLOG_TOOL_INSTALLED_RES_DIR, ORVOLOG_TOOL_BUILD_RES_DIR};
constexpr char kBundleMarker[] = "kivo_root.res";

struct Options {
    uint32_t fields = kDefaultFields;
    std::optional<std::string> locale, timeZone, config, l10nDir, output;
    bool noHandle = false;
    std::vector<std::string> files;
};

void complain(const std::string &what) { std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str()); }

const char *orNull(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

// The exit status when the options end the run (help, version, a usage
// error); nothing when the tool goes on to format.
std::optional<int> parseOptions(int argc, char **argv, Options *options) {
    CLI::App app("Formats stored log records (JSON Lines) into display lines.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVOLOG_TOOL_VERSION);
    std::string fields;
    app.add_option("-f,--fields", fields, "The fields of each line: comma-separated names, or a number (decimal or 0x hex)")
        ->type_name("LIST");
    app.add_option("-l,--locale", options->locale, "ICU locale of the labels and texts (default: ICU's default)")
        ->type_name("ID");
    app.add_option("-z,--tz", options->timeZone, "Time zone of the date and time (default: local time)")
        ->type_name("NAME");
    app.add_option("-c,--config", options->config,
                   std::string("The core's configuration file (default: $") + kConfigVariable + ", else none)")
        ->type_name("FILE");
    app.add_option("--l10n-dir", options->l10nDir, "Localization resource folder that overrides the configured ones")
        ->type_name("DIR");
    app.add_flag("--no-handle", options->noHandle, "Format without a handle: no short names, context titles or localizers");
    app.add_option("-o,--output", options->output, "Write the lines to FILE instead of standard output")
        ->type_name("FILE");
    app.add_option("files", options->files, "Record files, read in turn; none or - reads standard input")
        ->type_name("FILE");
    app.footer("Field names, in bit order: " + fieldNames(0xFFFFu) +
               "; all: every field.\nDefault fields: " + fieldNames(kDefaultFields) +
               ".\nExit status: 0 every record gave a line, 1 some record was reported, 2 usage or file error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? kExitOk : kExitUnusable;
    }
    if (app.count("--fields") != 0) {
        std::string fault;
        if (!parseFields(fields, &options->fields, &fault)) {
            complain(fault);
            return kExitUnusable;
        }
    }
    return std::nullopt;
}

// The library's text of a status it refused a record with.
std::string statusText(int status) {
    char *text = nullptr;
    orvoLogGetErrorMessage(status, &text);
    std::string shown = text != nullptr ? text : "status " + std::to_string(status);
    orvoLogFree(text);
    return shown;
}

class Formatter {
public:
    Formatter(const Options &options, LogHandle *handle, std::FILE *out)
        : options_(options), handle_(handle), out_(out) {}

    // Formats every record of one input file. false when the output can take
    // no more lines.
    bool formatFile(const std::string &name) {
        const bool isStdin = name == kStdinName;
        const char *label = isStdin ? kStdinLabel : name.c_str();
        std::FILE *file = isStdin ? stdin : std::fopen(name.c_str(), "rb");
        if (file == nullptr) {
            complain("cannot open " + name + ": " + std::strerror(errno));
            unusable_ = true;
            return true;
        }
        LineReader reader(file);
        std::string_view line;
        unsigned long number = 0;
        bool writable = true;
        while (writable && reader.next(&line)) {
            ++number;
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) writable = formatRecord(label, number, line);
        }
        if (reader.failed()) {
            complain("cannot read " + std::string(label) + ": " + std::strerror(errno));
            unusable_ = true;
        }
        if (!isStdin) std::fclose(file);
        return writable;
    }

    void finish() {
        if (std::fflush(out_) != 0) written();
    }

    int status() const { return unusable_ ? kExitUnusable : reported_ ? kExitReported : kExitOk; }

private:
    bool formatRecord(const char *label, unsigned long number, std::string_view line) {
        std::string fault;
        const MessagePtr message = parseRecord(line, &fault);
        if (!message) {
            report(label, number, fault);
            return true;
        }
        char *text = nullptr;
        const int status =
            options_.l10nDir
                ? orvoLogFormatMessageEx(handle_, orNull(options_.locale), orNull(options_.timeZone),
                                         options_.fields, options_.l10nDir->c_str(), message.get(), &text)
                : orvoLogFormatMessage(handle_, orNull(options_.locale), orNull(options_.timeZone),
                                       options_.fields, message.get(), &text);
        if (status != ORVOLOG_OK) {
            report(label, number, statusText(status));
            return true;
        }
        if (text == nullptr) {
            // A type-5 record whose text could not be rendered, without a status to tell.
            report(label, number, "the record's text could not be rendered");
            return true;
        }
        const bool ok = std::fputs(text, out_) >= 0 && std::fputc('\n', out_) != EOF;
        orvoLogFree(text);
        return ok || written();
    }

    // After a failed write: a closed pipe ends the run quietly; any other
    // failure is reported. Either way no more lines are written.
    bool written() {
        if (!closedPipe()) {
            complain(std::string("cannot write: ") + std::strerror(errno));
            unusable_ = true;
        }
        return false;
    }

    // A failed write went into a pipe whose reader has gone: EPIPE; on
    // Windows the C library may give EINVAL for it, with the system's own
    // error behind.
    static bool closedPipe() {
#if defined(_WIN32)
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return true;
#endif
        return errno == EPIPE;
    }

    void report(const char *label, unsigned long number, const std::string &what) {
        std::fprintf(stderr, "%s:%lu: %s\n", label, number, what.c_str());
        reported_ = true;
    }

    const Options &options_;
    LogHandle *handle_;
    std::FILE *out_;
    bool reported_ = false, unusable_ = false;
};

// The handle and the configuration of one run, given back at its end.
// The core's tools resource folder defaults to the folder the installation
// was configured for; a tool whose installation was moved, or that runs from
// the build tree, finds the logging bundle beside itself instead.
void useResourceFolderBesideProgram() {
    namespace fs = std::filesystem;
    std::error_code fault;
    const fs::path program = fs::read_symlink("/proc/self/exe", fault);
    if (fault) return;
    for (const char *relative : kResourceFoldersFromProgram) {
        const fs::path folder = (program.parent_path() / relative).lexically_normal();
        if (fs::exists(folder / kBundleMarker, fault)) {
            orvoLogCfgSetToolsResDir(folder.string().c_str());
            return;
        }
    }
}

class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        if (handle_ != nullptr) {
            RemoveAllLocalizers(&handle_->registry);
            orvoLogDestroyHandle(handle_);
        }
        orvoLogCfgClear();
        orvoLog_cleanup(1);
    }

    // false with a message when the run cannot start.
    bool open(const Options &options) {
        if (options.timeZone) {
            int32_t offset = 0;
            if (TimeZoneToOffset(options.timeZone->c_str(), &offset) != 0) {
                complain("unknown time zone \"" + *options.timeZone + "\"");
                return false;
            }
        }
        std::error_code ignored;
        if (options.l10nDir && !std::filesystem::is_directory(*options.l10nDir, ignored)) {
            complain("--l10n-dir: " + *options.l10nDir + " is not a folder");
            return false;
        }
        if (!options.noHandle && (handle_ = orvoLogCreateHandle()) == nullptr) {
            complain("out of memory");
            return false;
        }
        useResourceFolderBesideProgram();  // a configuration file may name another
        const char *fromEnvironment = std::getenv(kConfigVariable);
        const char *config = options.config ? options.config->c_str()
                             : fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                                     : nullptr;
        char error[1024] = "";
        if (config != nullptr && orvoLogCfgLoadFile(config, handle_, error, sizeof error) != 0) {
            complain(error[0] != '\0' ? error : std::string("cannot load ") + config);
            return false;
        }
        return true;
    }

    LogHandle *handle() const { return handle_; }

private:
    LogHandle *handle_ = nullptr;
};

int run(const Options &options) {
    Session session;
    if (!session.open(options)) return kExitUnusable;
    std::FILE *out = stdout;
    if (options.output && (out = std::fopen(options.output->c_str(), "w")) == nullptr) {
        complain("cannot write " + *options.output + ": " + std::strerror(errno));
        return kExitUnusable;
    }
    Formatter formatter(options, session.handle(), out);
    const std::vector<std::string> stdinOnly{kStdinName};
    for (const std::string &name : options.files.empty() ? stdinOnly : options.files)
        if (!formatter.formatFile(name)) break;
    formatter.finish();
    if (out != stdout && std::fclose(out) != 0) {
        complain("cannot write " + *options.output + ": " + std::strerror(errno));
        return kExitUnusable;
    }
    return formatter.status();
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");  // native text and the date follow the user's locale
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as EPIPE, and ends the run quietly
#endif
    Options options;
    if (const std::optional<int> exit = parseOptions(argc, argv, &options)) return *exit;
    return run(options);
}
