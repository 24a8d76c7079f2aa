// Formatting records through the library, after setting up what it reads:
// the handle, the configuration and the framework's bundle.
#include "format.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <toml++/toml.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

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
    "FILE, ORVOLOG_CONFIG or a configuration in one of the usual places (see --help)";

// A configuration's place below a configuration folder.
constexpr char kConfigBelowFolder[] = "orvolog/orvolog.toml";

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

// A label of a value open() asked for, viewed where it is kept; another
// value's asked for again, into *room.
template <size_t N>
std::optional<std::string_view> keptLabel(const std::optional<std::string> (&kept)[N],
                                          int (*get)(const char *, int32_t, char **),
                                          const std::optional<std::string> &locale, int32_t value, std::string *room) {
    if (value >= 0 && value < static_cast<int32_t>(N))
        return kept[value] ? std::optional<std::string_view>(*kept[value]) : std::nullopt;
    std::optional<std::string> asked = label(get, locale, value);
    if (!asked) return std::nullopt;
    *room = std::move(*asked);
    return std::string_view(*room);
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

// The localization folders and libraries a configuration file names that
// are not there, each once, with the key that names it: without them its
// localized texts fail on every line without a word of why. Paths count
// from the file's folder, as the core reads them; a library named by a bare
// file name is left to the loader's search and not looked for. (A missing
// tools_res_dir is told by the warning of the bundle that is not found.)
std::vector<std::pair<std::string, const char *>> missingPaths(const std::string &config) {
    toml::table root;
    try {
        root = toml::parse_file(config);
    } catch (const toml::parse_error &) {
        return {};  // the core loaded it; a file changed since then is not this check's to tell
    }
    std::error_code ignored;
    const fs::path folder = fs::absolute(config, ignored).parent_path();
    std::vector<std::pair<std::string, const char *>> missing;
    const auto check = [&](const toml::node *node, const char *key, bool library) {
        const std::optional<std::string> written =
            node != nullptr ? node->value<std::string>() : std::optional<std::string>();
        if (!written || written->empty()) return;
        const fs::path path(*written);
        if (library && !path.has_parent_path()) return;
        const std::string resolved = path.is_absolute() ? *written : (folder / path).lexically_normal().string();
        if (fs::exists(resolved, ignored)) return;
        for (const auto &said : missing)
            if (said.first == resolved) return;
        missing.emplace_back(resolved, key);
    };
    if (const toml::array *localizers = root["localizer"].as_array()) {
        for (const toml::node &node : *localizers) {
            const toml::table *table = node.as_table();
            if (table == nullptr) continue;
            check(table->get("library"), "library", true);
            check(table->get("resource_dir"), "resource_dir", false);
        }
    }
    return missing;
}

std::string toolsResourceFolder() {
    char *folder = nullptr;
    if (orvoLogCfgGetToolsResDir(&folder) != 0 || folder == nullptr) return {};
    std::string copy = folder;
    orvoLogFree(folder);
    return copy;
}

// The length of a decimal number.
template <typename Integer>
size_t numberLength(Integer value) {
    char digits[24];
    return static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// "[text] ", or nothing for no text.
size_t bracketedLength(const char *text) { return text != nullptr ? std::strlen(text) + 3 : 0; }

// "[label] ", or "[value] " for a value without a label.
size_t labelLength(const std::optional<std::string> &label, int32_t value) {
    return (label ? label->size() : numberLength(value)) + 3;
}

// The length of a field whose text holds no blank (the time, the UMI): up
// to the blank that ends it, or the rest of a line cut short.
size_t blankEndedLength(std::string_view rest) { return std::min(rest.find(line_grammar::kFieldEnd), rest.size() - 1) + 1; }

// "<prefix><id> ", the id as the core gives it (0 for none).
size_t idLength(std::string_view prefix, int (*get)(const LogMessage *, uint32_t *), const LogMessage *message) {
    uint32_t id = 0;
    get(message, &id);
    return prefix.size() + numberLength(id) + 1;
}

// The who of the types that have one, or null.
const char *whoOf(const LogMessage *message, int32_t type) {
    int (*get)(const LogMessage *, const char **) = nullptr;
    switch (type) {
    case ORVOLOG_MSG_DEBUG: get = orvoLogGetMsgDebugAttrWho; break;
    case ORVOLOG_MSG_DIAGNOSTIC: get = orvoLogGetMsgDiagAttrWho; break;
    case ORVOLOG_MSG_APPLICATION: get = orvoLogGetMsgAppAttrWho; break;
    default: return nullptr;
    }
    const char *who = nullptr;
    get(message, &who);
    return who;
}

// "<level> " of a debug or diagnostic record that has one, else nothing.
size_t levelLength(const LogMessage *message, int32_t type) {
    int (*get)(const LogMessage *, int32_t *) = type == ORVOLOG_MSG_DEBUG        ? orvoLogGetMsgDebugLevel
                                                : type == ORVOLOG_MSG_DIAGNOSTIC ? orvoLogGetMsgDiagLevel
                                                                                 : nullptr;
    int32_t level = 0;
    return get != nullptr && get(message, &level) == 0 ? numberLength(level) + 1 : 0;
}

}  // namespace

std::string installedConfiguration() {
    const fs::path program = platform::programFile();
    if (program.empty()) return {};
    return (program.parent_path() / ORVOLOG_TOOL_INSTALLED_CONFIG_DIR / kConfigBelowFolder).lexically_normal().string();
}

std::vector<std::string> usualConfigurations() {
    std::vector<std::string> places;
    // A relative XDG_CONFIG_HOME is not to be used: the current folder would
    // decide which file is read.
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (configHome != nullptr && fs::path(configHome).is_absolute())
        places.push_back((fs::path(configHome) / kConfigBelowFolder).lexically_normal().string());
    else if (home != nullptr && fs::path(home).is_absolute())
        places.push_back((fs::path(home) / ".config" / kConfigBelowFolder).lexically_normal().string());
    if (std::string installed = installedConfiguration(); !installed.empty()) places.push_back(std::move(installed));
    return places;
}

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
            switch (options.configOrigin) {
            case ConfigOrigin::Option: *error = what; break;
            case ConfigOrigin::Environment:
                *error = std::string("the configuration that ") + kConfigVariable + " names cannot be used: " + what;
                break;
            case ConfigOrigin::UsualPlace:
                *error = "the configuration read by default cannot be used (--no-config reads none): " + what;
                break;
            }
            return false;
        }
        for (const auto &[path, key] : missingPaths(*options.config))
            warn_("the configuration " + quotedValue(*options.config) + " names " +
                  (std::string_view(key) == "library" ? "the library " : "the folder ") + quotedValue(path) + " (" +
                  key + "), which does not exist");
    }
    openBundle();
    for (int32_t type = 0; type < static_cast<int32_t>(std::size(typeLabels_)); ++type) {
        typeLabels_[type] = label(orvoLogGetLocalizedMsgType, options_.locale, type);
        typeLabelLengths_[type] = labelLength(typeLabels_[type], type);
    }
    for (int32_t severity = 0; severity < static_cast<int32_t>(std::size(severityLabels_)); ++severity) {
        severityLabels_[severity] = label(orvoLogGetLocalizedSeverity, options_.locale, severity);
        severityLabelLengths_[severity] = labelLength(severityLabels_[severity], severity);
    }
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
        ORVOLOG_OK) {
        warnOfEnglish(bundle);
        return;
    }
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

// A --locale the bundle has no texts for gets its root's, which are English:
// said once, since every label and text of the run is then not in the
// language asked for. English (en and its regions) is the root's own. The
// zone has no such fallback: an unknown --tz is refused.
void Formatter::warnOfEnglish(const struct UResourceBundle *bundle) const {
    if (!options_.locale || options_.locale->empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    const char *actual = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &status);
    if (U_FAILURE(status) || actual == nullptr || std::string_view(actual) != "root") return;
    char language[ULOC_LANG_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_getLanguage(options_.locale->c_str(), language, sizeof language, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) language[0] = '\0';
    const std::string_view asked(language);
    if (asked.empty() || asked == "en") return;  // empty: the root itself
    warn_("--locale " + quotedValue(*options_.locale) +
          ": the framework's bundle has no texts for it; labels and texts are in English");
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
    if (result.line) result.length = std::strlen(result.line.get());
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
        result.failureText = line_grammar::endsInFailureText(result.text(), record.textId,
                                                             defaultText != nullptr ? defaultText : "");
    }
    return result;
}

const std::string &Formatter::missingContext() const {
    // Asked for when a line is first cut, so that runs that cut none (the
    // line and JSON forms) make the library do nothing more. A failed ask
    // (no memory) is tried again by the next cut.
    if (missingContextKnown_.load(std::memory_order_acquire)) return missingContext_;
    const std::lock_guard<std::mutex> lock(missingContextLock_);
    if (!missingContextKnown_.load(std::memory_order_relaxed)) {
        char *missing = nullptr;
        if (orvoLogGetLocalizedContextErr(orNull(options_.locale), &missing) == ORVOLOG_E_NO_MEMORY ||
            missing == nullptr)
            throw std::bad_alloc();
        const LibraryText owned(missing);
        missingContext_ = missing;
        missingContextKnown_.store(true, std::memory_order_release);
    }
    return missingContext_;
}

size_t Formatter::fieldLength(const Record &record, uint32_t bits, std::string_view rest, CutStore *store,
                              DayDate *day) const {
    const LogMessage *message = record.message.get();
    const int32_t type = record.view.type;
    // The pair as the reader put it into the record (0 for none, as the
    // core has it).
    const uint32_t product = record.view.product.value_or(0), originator = record.view.originator.value_or(0);
    const auto shortNameLength = [&](uint16_t item) -> size_t {
        if (handle_ == nullptr) return 0;
        CutStore::Names &kept = store->names[(product * 31u + originator) % CutStore::kSlots];
        if (kept.product != product || kept.originator != originator) kept = {product, originator};
        size_t &length = item == ORVOLOG_SHORT_NAME_PRODUCT ? kept.productField : kept.originatorField;
        if (length == CutStore::kUnknown) {
            // The line was made first, so the pair's localizer is registered
            // (or known to have none) and this only looks it up.
            const char *name = GetDisplaySingleShortName(&handle_->registry, item, product, originator);
            length = name != nullptr ? std::strlen(name) + 1 : 0;
        }
        return length;
    };
    // A label's field: of a value open() asked for, as long as it was then.
    const auto labelField = [this](const auto &lengths, int (*get)(const char *, int32_t, char **), int32_t value) {
        return value >= 0 && value < static_cast<int32_t>(std::size(lengths))
                   ? lengths[value]
                   : labelLength(label(get, options_.locale, value), value);
    };
    switch (bits) {
    case ORVOLOG_FMT_DATE: {
        int64_t time = 0;
        orvoLogGetMsgTimestamp(message, &time);
        const bool ofTheDay = day != nullptr && time >= day->firstMs && time < day->endMs;
        if (ofTheDay && !day->date.empty() && rest.substr(0, day->date.size()) == day->date) return day->date.size();
        const Formatted date = format(record, ORVOLOG_FMT_DATE);
        if (ofTheDay) day->date.assign(date.text());
        return date.length;
    }
    case ORVOLOG_FMT_TIME: return blankEndedLength(rest);
    case ORVOLOG_FMT_MSGTYPE:
        return labelField(typeLabelLengths_, orvoLogGetLocalizedMsgType, type);
    case ORVOLOG_FMT_PRODUCT_NAME: return shortNameLength(ORVOLOG_SHORT_NAME_PRODUCT);
    case ORVOLOG_FMT_PRODUCT_ID: return numberLength(product) + 1;
    case ORVOLOG_FMT_ORIGINATOR_NAME: return shortNameLength(ORVOLOG_SHORT_NAME_ORIGINATOR);
    case ORVOLOG_FMT_ORIGINATOR_ID: return numberLength(originator) + 1;
    case ORVOLOG_FMT_PID: return idLength(line_grammar::kPidPrefix, orvoLogGetMsgPid, message);
    case ORVOLOG_FMT_TID: return idLength(line_grammar::kTidPrefix, orvoLogGetMsgTid, message);
    case ORVOLOG_FMT_PID | ORVOLOG_FMT_TID: return idLength(line_grammar::kFileIdPrefix, orvoLogGetMsgFid, message);
    case ORVOLOG_FMT_CONTEXT: {
        uint32_t token = 0;
        orvoLogGetMsgContextToken(message, &token);
        CutStore::Context &kept = store->contexts[token % CutStore::kSlots];
        if (kept.token != token || kept.field == CutStore::kUnknown) {
            const ContextTitleEntry *entry =
                token != 0 && handle_ != nullptr ? SearchContextTitleInList(message, 0, token, &handle_->contextTitles)
                                                 : nullptr;
            kept = {token, entry != nullptr && entry->title != nullptr ? bracketedLength(entry->title)
                                                                       : bracketedLength(missingContext().c_str())};
        }
        return kept.field;
    }
    case ORVOLOG_FMT_CONTEXT_TOKEN: {
        const char *token = nullptr;
        orvoLogGetMsgContextAttrToken(message, &token);
        return bracketedLength(token != nullptr ? token : missingContext_.c_str());
    }
    case ORVOLOG_FMT_SEVERITY: {
        int32_t severity = 0;
        if (type != ORVOLOG_MSG_APPLICATION || orvoLogGetMsgAppAttrSeverity(message, &severity) != 0) return 0;
        return labelField(severityLabelLengths_, orvoLogGetLocalizedSeverity, severity);
    }
    case ORVOLOG_FMT_LEVEL: return levelLength(message, type);
    case ORVOLOG_FMT_UMI: {
        if (type == ORVOLOG_MSG_AUDIT) return 0;
        // The library writes none when either number is 0.
        return originator != 0 && record.textId != 0 ? blankEndedLength(rest) : 0;
    }
    case ORVOLOG_FMT_WHO: return bracketedLength(whoOf(message, type));
    default: return 0;
    }
}

bool Formatter::cut(const Record &record, uint32_t fields, std::string_view line, HeaderFields *header,
                    std::string_view *body, CutStore *store, DayDate *day) const {
    header->count = 0;
    size_t at = 0;
    for (const uint32_t bits : line_grammar::kHeaderFields) {
        if ((fields & bits) == 0) continue;
        const size_t length = fieldLength(record, bits, line.substr(at), store, day);
        if (at + length > line_grammar::kHeaderRoom) return false;
        // Written member by member: a field made whole and copied would be
        // read back before its parts are stored.
        HeaderField &field = header->fields[header->count++];
        field.bits = bits;
        field.text = line.substr(at, length);
        at += length;
    }
    *body = line.substr(std::min(at, line.size()));
    return true;
}

std::optional<std::string_view> Formatter::typeLabel(int32_t type, std::string *room) const {
    return keptLabel(typeLabels_, orvoLogGetLocalizedMsgType, options_.locale, type, room);
}

std::optional<std::string_view> Formatter::severityLabel(int32_t severity, std::string *room) const {
    return keptLabel(severityLabels_, orvoLogGetLocalizedSeverity, options_.locale, severity, room);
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
