// Formatting records through the library, after setting up what it reads:
// the handle, the configuration and the framework's bundle.
#include "format.h"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include <toml++/toml.h>

#include "orvoLogFormatMsg.h"
#include "line_grammar.h"
#include "quote.h"
#include "record_view.h"
#include "tool_platform.h"

namespace orvolog::tool {

const char kConfigVariable[] = "ORVOLOG_CONFIG";
const char kResPathVariable[] = "ORVOLOG_RES_PATH";

namespace {

namespace fs = std::filesystem;

// Where the resource folder lies from the program's own folder: installed,
// and in the build tree.
constexpr const char *kResourceFoldersFromProgram[] = {ORVOLOG_TOOL_INSTALLED_RES_DIR, ORVOLOG_TOOL_BUILD_RES_DIR};
constexpr char kBundleMarker[] = "kivo_root.res";

// Room for the configuration loader's message beyond the file's name, which
// it puts first: a long name must not cut the reason away.
constexpr size_t kConfigReasonRoom = 4096;

constexpr char kUnconfiguredWarning[] =
    "records with a localized text (\"lis\") are formatted without a configuration; their texts need --config "
    "FILE or ORVOLOG_CONFIG";

// The library's text of a status it refused a record with.
std::string statusText(int status) {
    char *text = nullptr;
    if (orvoLogGetErrorMessage(status, &text) == ORVOLOG_E_NO_MEMORY) throw std::bad_alloc();
    std::string shown = text != nullptr ? text : "status " + std::to_string(status);
    orvoLogFree(text);
    return shown;
}

const char *orNull(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

// A label of a type or severity as the library gives it in the locale.
std::optional<std::string> label(int (*get)(const char *, int32_t, char **), const std::optional<std::string> &locale,
                                 int32_t value) {
    char *text = nullptr;
    if (get(orNull(locale), value, &text) != ORVOLOG_OK) return std::nullopt;
    // A label of a known value whose copy could not be made.
    if (text == nullptr) throw std::bad_alloc();
    std::string copy = text;
    orvoLogFree(text);
    return copy;
}

// The resource folder installed beside the program, or in the build tree;
// empty when neither holds the bundle (a moved installation).
std::string folderBesideProgram() {
    const fs::path program = platform::programFile();
    if (program.empty()) return {};
    std::error_code fault;
    for (const char *relative : kResourceFoldersFromProgram) {
        const fs::path folder = (program.parent_path() / relative).lexically_normal();
        if (fs::exists(folder / kBundleMarker, fault)) return folder.string();
    }
    return {};
}

std::string toolsResourceFolder() {
    char *folder = nullptr;
    if (orvoLogCfgGetToolsResDir(&folder) != 0 || folder == nullptr) return {};
    std::string copy = folder;
    orvoLogFree(folder);
    return copy;
}

}  // namespace

Formatter::Formatter(std::function<void(const std::string &)> warn) : warn_(std::move(warn)) {}

Formatter::~Formatter() {
    if (handle_ != nullptr) {
        RemoveAllLocalizers(&handle_->registry);
        orvoLogDestroyHandle(handle_);
    }
}

bool Formatter::open(const FormatOptions &options, std::string *error) {
    options_ = options;
    if (options.timeZone) {
        int32_t offset = 0;
        if (TimeZoneToOffset(options.timeZone->c_str(), &offset) != 0) {
            *error = "unknown time zone " + quotedValue(*options.timeZone);
            return false;
        }
    }
    std::error_code ignored;
    if (options.l10nDir && !fs::is_directory(*options.l10nDir, ignored)) {
        *error = "--l10n-dir: " + shownValue(*options.l10nDir) + " is not a folder";
        return false;
    }
    // Memory that cannot be had is no fault of the options: it ends the
    // making as every failed allocation does.
    if (!options.noHandle && (handle_ = orvoLogCreateHandle()) == nullptr) throw std::bad_alloc();
    // The core's tools resource folder starts as the folder the installation
    // was configured for; a tool whose installation was moved, or that runs
    // from the build tree, finds the bundle beside itself instead; a
    // configuration file may name another.
    const std::string beside = folderBesideProgram();
    if (!beside.empty()) orvoLogCfgSetToolsResDir(beside.c_str());
    if (options.config) {
        std::vector<char> reason(options.config->size() + kConfigReasonRoom, '\0');
        const int loaded = orvoLogCfgLoadFile(options.config->c_str(), handle_, reason.data(), reason.size());
        if (loaded == ORVOLOG_E_NO_MEMORY) throw std::bad_alloc();
        if (loaded != 0) {
            const std::string what = reason[0] != '\0' ? withValuesCut(reason.data(), {*options.config})
                                                        : "cannot load " + shownValue(*options.config);
            *error = options.configFromEnvironment
                         ? std::string("the configuration that ") + kConfigVariable + " names cannot be used: " + what
                         : what;
            return false;
        }
    }
    openBundle();
    for (int32_t type = 0; type < static_cast<int32_t>(std::size(typeLabels_)); ++type)
        typeLabels_[type] = label(orvoLogGetLocalizedMsgType, options_.locale, type);
    for (int32_t severity = 0; severity < static_cast<int32_t>(std::size(severityLabels_)); ++severity)
        severityLabels_[severity] = label(orvoLogGetLocalizedSeverity, options_.locale, severity);
    return true;
}

// The framework's bundle stays open for the process in the language of the
// request that opens it; opened here with the user's locale, before any
// record, every label and status text of the run is in that language. The
// tool names the folder itself, so that neither PATH nor the current folder
// (which may hold files from anywhere, say logs received from elsewhere)
// decides what ICU reads: ORVOLOG_RES_PATH when the user set it (the library
// takes it first), else the core's tools folder, which is the configuration's
// tools_res_dir, else the bundle beside the program, else the installation's.
void Formatter::openBundle() {
    const char *userFolder = std::getenv(kResPathVariable);
    const std::string tools = toolsResourceFolder();
    std::string hint;
    std::error_code ignored;
    if (userFolder == nullptr && !tools.empty()) hint = (fs::absolute(tools, ignored) / kBundleMarker).string();
    struct UResourceBundle *bundle = nullptr;
    if (orvoLogResOpenKivoResourceBundle(orNull(options_.locale), hint.empty() ? nullptr : hint.c_str(), &bundle) ==
        ORVOLOG_OK)
        return;
    std::string looked;
    if (userFolder != nullptr) looked = shownValue(userFolder) + " (" + kResPathVariable + ")";
    if (!tools.empty()) looked += (looked.empty() ? "" : " and ") + shownValue(tools) + " (the tools resource folder)";
    warn_("the framework's bundle \"kivo\" cannot be opened (looked in " + (looked.empty() ? "no folder" : looked) +
          "); labels and status texts are in built-in English");
    // Each later label asks the library again; without ORVOLOG_RES_PATH it
    // would walk the whole PATH and the current folder each time. Naming the
    // folder that failed keeps every retry to the two folders above, and
    // only this process sees it: the tool runs no programs.
    if (userFolder == nullptr && !tools.empty()) platform::setEnvironment(kResPathVariable, tools.c_str());
}

Formatted Formatter::format(const Record &record, uint32_t fields) const {
    Formatted result;
    const bool localized = record.textId != 0 && record.view.type != ORVOLOG_MSG_AUDIT && (fields & ORVOLOG_FMT_TEXT) != 0;
    if (localized && handle_ != nullptr && !options_.config) result.warning = kUnconfiguredWarning;
    // The library stores null in the out place only when the line itself
    // cannot be allocated (status 1); a refused record leaves it as it was.
    static char untouched;
    char *text = &untouched;
    const int status =
        options_.l10nDir
            ? orvoLogFormatMessageEx(handle_, orNull(options_.locale), orNull(options_.timeZone), fields,
                                     options_.l10nDir->c_str(), record.message.get(), &text)
            : orvoLogFormatMessage(handle_, orNull(options_.locale), orNull(options_.timeZone), fields,
                                   record.message.get(), &text);
    // The library's allocations failing ends the run, as the tool's do.
    if (status == ORVOLOG_E_NO_MEMORY || (status == ORVOLOG_E_FAILED && text == nullptr)) throw std::bad_alloc();
    result.line.reset(text != &untouched ? text : nullptr);
    if (status != ORVOLOG_OK) {
        result.line.reset();
        result.status = status;
        result.fault = statusText(status);
    } else if (!result.line) {
        // A type-5 record whose text could not be rendered, without a status to tell.
        result.fault = "the record's text could not be rendered";
    } else if (localized && (!record.view.product || !record.view.originator)) {
        result.failureText = true;
        result.fault = std::string("lacks the member \"") + (record.view.product ? "originator" : "product") +
                       "\", which its localized text (\"lis\") needs";
    } else if (localized) {
        // The failure text ends the line: "[<status text> Locale=...; TextId=<id>; DefaultMsg=<default>]".
        const char *defaultText = record.message->defaultText;
        result.failureText = line_grammar::endsInFailureText(result.line.get(), record.textId,
                                                             defaultText != nullptr ? defaultText : "");
    }
    return result;
}

std::optional<std::string> Formatter::typeLabel(int32_t type) const {
    if (type >= 0 && type < static_cast<int32_t>(std::size(typeLabels_))) return typeLabels_[type];
    return label(orvoLogGetLocalizedMsgType, options_.locale, type);
}

std::optional<std::string> Formatter::severityLabel(int32_t severity) const {
    if (severity >= 0 && severity < static_cast<int32_t>(std::size(severityLabels_))) return severityLabels_[severity];
    return label(orvoLogGetLocalizedSeverity, options_.locale, severity);
}

std::string uniqueMessageId(uint32_t originator, uint32_t textId) {
    char umi[64] = "";
    const size_t length = orvoLog_fstrncatumi(originator, textId, umi, sizeof umi);
    return std::string(line_grammar::withoutFieldEnd(std::string_view(umi, length)));
}

bool readConfiguredNames(const std::string &path, std::vector<ConfiguredNames> *names, std::string *error) {
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &fault) {
        *error = shownValue(path) + ": " + std::string(fault.description());
        return false;
    }
    std::vector<ConfiguredNames> found;
    if (const toml::array *localizers = root["localizer"].as_array()) {
        for (const toml::node &node : *localizers) {
            const toml::table *table = node.as_table();
            if (table == nullptr) continue;
            ConfiguredNames pair;
            pair.product = static_cast<uint32_t>((*table)["product"].value_or(int64_t{0}));
            pair.originator = static_cast<uint32_t>((*table)["originator"].value_or(int64_t{0}));
            pair.productName = (*table)["product_short_name"].value_or(std::string());
            pair.originatorName = (*table)["originator_short_name"].value_or(std::string());
            found.push_back(std::move(pair));
        }
    }
    *names = std::move(found);
    return true;
}

}  // namespace orvolog::tool
