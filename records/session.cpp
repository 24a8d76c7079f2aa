// The records library's plain-C interface (orvoLogRecords.h): a session made
// from the tool's option texts, and the call that turns a block of JSON
// Lines into its output, its reports and its counts, through the stages of
// the record path (records, select, format, render).
#include "orvoLogRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fields.h"
#include "format.h"
#include "orvoLogCore.h"
#include "output_forms.h"
#include "quote.h"
#include "select.h"
#include "text.h"
#include "lines.h"
#include "worker.h"
#include "zone.h"

using namespace orvolog::tool;

namespace {

// The warning of a record whose strings held invalid UTF-8.
constexpr char kRepairedUtf8[] = "invalid UTF-8 in the record's strings, each ill-formed sequence shown as U+FFFD";

// A failure that ends the making of a session: its status and message.
struct OptionFault {
    int32_t status;
    std::string message;
};

[[noreturn]] void refuse(std::string message, int32_t status = ORVOLOG_RECORDS_E_OPTION) {
    throw OptionFault{status, std::move(message)};
}

// The option texts of a session, by name, as given (product: every one).
struct OptionTexts {
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;

    const std::optional<std::string> *find(std::string_view name) const {
        const std::optional<std::string> *found = nullptr;
        for (const auto &pair : pairs)
            if (pair.first == name) found = &pair.second;
        return found;
    }
    std::optional<std::string> text(std::string_view name) const {
        const std::optional<std::string> *found = find(name);
        return found != nullptr ? std::optional<std::string>(found->value_or(std::string())) : std::nullopt;
    }
    bool flag(std::string_view name) const {
        const std::optional<std::string> *found = find(name);
        if (found == nullptr || !*found || found->value().empty()) return found != nullptr;
        const std::string &value = **found;
        if (value == "1" || value == "true") return true;
        if (value == "0" || value == "false") return false;
        refuse("--" + std::string(name) + ": a flag takes 1, true, 0 or false, not " + quotedValue(value));
    }
};

// The options a session knows; those of its formatting cannot change in a
// derived session.
struct KnownOption {
    std::string_view name;
    bool formatting;
};

constexpr KnownOption kKnownOptions[] = {
    {"fields", false},      {"locale", true},       {"tz", true},          {"time-format", false},
    {"output-format", false}, {"raw", false},       {"color", false},      {"since", false},
    {"until", false},       {"severity", false},    {"type", false},       {"product", false},
    {"grep", false},        {"ignore-case", false}, {"invert-grep", false}, {"config", true},
    {"no-handle", true},    {"l10n-dir", true},     {"max-record-size", false}, {"no-config", true},
};

const KnownOption *knownOption(std::string_view name) {
    for (const KnownOption &option : kKnownOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// How a session chooses and shows records.
struct Settings {
    OutputOptions output;
    Selection selection;
    size_t maxRecordSize = kDefaultMaxRecordSize;
};

// Reads the options into settings, in the order the tool checks them; the
// formatting options into format.
Settings readSettings(const OptionTexts &texts, FormatOptions *format) {
    Settings settings;
    std::string fault;
    const auto failed = [&fault](const char *option) { refuse(std::string(option) + ": " + fault); };
    format->fields = kDefaultFields;
    if (const auto fields = texts.text("fields"); fields && !parseFields(*fields, &format->fields, &fault))
        refuse(fault);
    settings.output.fields = format->fields;
    if (const auto size = texts.text("max-record-size"); size && !parseRecordSize(*size, &settings.maxRecordSize, &fault))
        failed("--max-record-size");
    format->locale = texts.text("locale");
    format->timeZone = texts.text("tz");
    format->l10nDir = texts.text("l10n-dir");
    format->config = texts.text("config");
    format->noHandle = texts.flag("no-handle");
    for (const char *needsHandle : {"config", "l10n-dir"}) {
        if (format->noHandle && texts.find(needsHandle) != nullptr)
            refuse(std::string("--no-handle cannot go with --") + needsHandle +
                   ": configured localizers, titles and folders apply through the handle");
    }
    // A configuration from the option, else the one ORVOLOG_CONFIG names,
    // else the first of the usual places that holds a file; none with
    // no-config. Without a handle no usual place is read: it would serve
    // nothing but the bundle's folder.
    const bool noConfig = texts.flag("no-config");
    if (noConfig && texts.find("config") != nullptr)
        refuse("--no-config cannot go with --config: one says to read no configuration, the other names one");
    if (!format->config && !noConfig) {
        const char *named = std::getenv(kConfigVariable);
        if (named != nullptr && *named != '\0') {
            format->config = named;
            format->configOrigin = ConfigOrigin::Environment;
        } else if (!format->noHandle) {
            std::error_code ignored;
            for (const std::string &place : usualConfigurations()) {
                if (!std::filesystem::is_regular_file(place, ignored)) continue;
                format->config = place;
                format->configOrigin = ConfigOrigin::UsualPlace;
                break;
            }
        }
    }
    if (format->timeZone) {
        std::optional<Zone> zone = Zone::named(*format->timeZone, &fault);
        if (!zone) refuse(fault);
        settings.output.zone = *zone;
    }
    Selection &selection = settings.selection;
    const int64_t now = currentTimeMs();
    int64_t instant = 0;
    if (const auto since = texts.text("since")) {
        if (!parseTimeExpression(*since, settings.output.zone, now, &instant, &fault)) failed("--since");
        selection.since = instant;
    }
    if (const auto until = texts.text("until")) {
        if (!parseTimeExpression(*until, settings.output.zone, now, &instant, &fault)) failed("--until");
        selection.until = instant;
    }
    if (const auto severity = texts.text("severity")) {
        SeverityRange range;
        if (!parseSeverityRange(*severity, &range, &fault)) failed("--severity");
        selection.severity = range;
    }
    if (const auto types = texts.text("type")) {
        TypeSet set;
        if (!parseTypeList(*types, &set, &fault)) failed("--type");
        selection.types = set;
    }
    std::vector<ConfiguredNames> names;
    bool namesRead = false;
    for (const auto &pair : texts.pairs) {
        if (pair.first != "product") continue;
        if (!namesRead && format->config && !readConfiguredNames(*format->config, &names, &fault)) failed("--product");
        namesRead = true;
        ProductChoice choice;
        if (!parseProductChoice(pair.second.value_or(std::string()), names, &choice, &fault)) failed("--product");
        selection.products.push_back(choice);
    }
    if (const auto grep = texts.text("grep")) {
        selection.grep =
            Grep::compile(utf8FromLocaleText(*grep), texts.flag("ignore-case"), texts.flag("invert-grep"), &fault);
        if (!selection.grep) failed("--grep");
    }
    if (const auto form = texts.text("output-format"); form && !parseOutputForm(*form, &settings.output.form, &fault))
        failed("--output-format");
    if (const auto time = texts.text("time-format");
        time && !parseTimeFormat(*time, &settings.output.timeFormat, &fault))
        failed("--time-format");
    settings.output.raw = texts.flag("raw");
    settings.output.color = texts.flag("color") && settings.output.form == OutputForm::Line;
    return settings;
}

// A text of the core's allocator, or null when none can be had.
char *coreText(std::string_view text) {
    char *copy = static_cast<char *>(orvoLogMalloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Gives a message to the caller who asked for one; a message that cannot
// be had leaves the status to say what happened.
void giveMessage(char **message, std::string_view text) {
    if (message != nullptr) *message = text.empty() ? nullptr : coreText(text);
}

// What a call state keeps of a block's output: the outputs of the blocks a
// run cuts (a few MB in the JSON forms, whose objects hold a line's texts
// twice over), not that of one huge line.
constexpr size_t kKeptBlockOutput = 16 * 1024 * 1024;

// What one thread uses for one call at a time: the worker of the record
// path and its buffers, and the thread that used it last.
struct CallState {
    CallState(const Formatter &formatter, const Settings &settings)
        : records(formatter, settings.output, settings.selection) {}
    RecordWorker records;
    Processed done;
    std::string padded, output;
    std::thread::id user;
};

// The counts of --summary as the interface gives them; those of the parsed
// records by type and severity gather in parsed, for addParsedCounts to
// give once a block.
void addCounts(const Processed &done, bool shown, orvoLogRecordsCounts *counts, Summary *parsed) {
    ++counts->read;
    if (!done.parsed)
        ++counts->parseFailed;
    else if (done.view)
        parsed->countParsed(*done.view);
    if (done.filteredOut) ++counts->filteredOut;
    if (done.renderFailed) ++counts->renderFailed;
    if (shown) ++counts->shown;
}

void addParsedCounts(const Summary &parsed, orvoLogRecordsCounts *counts) {
    for (size_t k = 0; k < 6; ++k) counts->byType[k] += parsed.byType[k];
    for (size_t k = 0; k < 5; ++k) counts->bySeverity[k] += parsed.bySeverity[k];
    counts->withoutSeverity += parsed.withoutSeverity;
    counts->otherSeverity += parsed.otherSeverity;
}

// A report before its message has its place in the result.
struct PendingReport {
    uint64_t line;
    int32_t status, libraryStatus;
    std::string message;
};

// Sizes that cannot overflow: the sum, or none.
bool addSize(size_t *total, size_t more) {
    if (more > SIZE_MAX - *total) return false;
    *total += more;
    return true;
}

static_assert(offsetof(orvoLogRecordsTimed, line) == 0 && offsetof(orvoLogRecordsTimed, time) == 8 &&
                  offsetof(orvoLogRecordsTimed, severity) == 16 && offsetof(orvoLogRecordsTimed, reserved) == 20 &&
                  sizeof(orvoLogRecordsTimed) == 24,
              "the timed record's layout is fixed");
static_assert(offsetof(orvoLogRecordsResult, timed) > offsetof(orvoLogRecordsResult, counts) &&
                  offsetof(orvoLogRecordsResult, timedCount) > offsetof(orvoLogRecordsResult, timed),
              "the timed records come after the members a program built before them reads");

// One block of the core's allocator with the result, its reports, its
// shown records, the output and the messages; null when it cannot be had.
orvoLogRecordsResult *packResult(const std::string &output, const std::vector<PendingReport> &reports,
                                 const std::vector<orvoLogRecordsShown> &shown, const orvoLogRecordsCounts &counts,
                                 const std::vector<orvoLogRecordsTimed> &timed) {
    static_assert(sizeof(orvoLogRecordsResult) % alignof(orvoLogRecordsReport) == 0, "reports follow the result");
    static_assert(sizeof(orvoLogRecordsReport) % alignof(orvoLogRecordsShown) == 0, "shown records follow reports");
    static_assert(sizeof(orvoLogRecordsShown) % alignof(orvoLogRecordsTimed) == 0, "timed records follow shown");
    size_t total = sizeof(orvoLogRecordsResult);
    bool fits = reports.size() <= SIZE_MAX / sizeof(orvoLogRecordsReport) &&
                addSize(&total, reports.size() * sizeof(orvoLogRecordsReport)) &&
                shown.size() <= SIZE_MAX / sizeof(orvoLogRecordsShown) &&
                addSize(&total, shown.size() * sizeof(orvoLogRecordsShown)) &&
                timed.size() <= SIZE_MAX / sizeof(orvoLogRecordsTimed) &&
                addSize(&total, timed.size() * sizeof(orvoLogRecordsTimed)) && addSize(&total, output.size()) &&
                addSize(&total, 1);
    for (const PendingReport &report : reports) fits = fits && addSize(&total, report.message.size() + 1);
    if (!fits) return nullptr;
    char *block = static_cast<char *>(orvoLogMalloc(total));
    if (block == nullptr) return nullptr;
    auto *result = new (block) orvoLogRecordsResult();
    auto *reportPlace = reinterpret_cast<orvoLogRecordsReport *>(block + sizeof(orvoLogRecordsResult));
    auto *shownPlace = reinterpret_cast<orvoLogRecordsShown *>(reportPlace + reports.size());
    auto *timedPlace = reinterpret_cast<orvoLogRecordsTimed *>(shownPlace + shown.size());
    char *text = reinterpret_cast<char *>(timedPlace + timed.size());
    std::memcpy(text, output.data(), output.size());
    text[output.size()] = '\0';
    result->output = text;
    result->outputLength = output.size();
    text += output.size() + 1;
    for (size_t k = 0; k < reports.size(); ++k) {
        const PendingReport &report = reports[k];
        std::memcpy(text, report.message.c_str(), report.message.size() + 1);
        new (&reportPlace[k]) orvoLogRecordsReport{report.line, report.status, report.libraryStatus, text};
        text += report.message.size() + 1;
    }
    for (size_t k = 0; k < shown.size(); ++k) new (&shownPlace[k]) orvoLogRecordsShown(shown[k]);
    result->reports = reportPlace;
    result->reportCount = reports.size();
    result->shown = shownPlace;
    result->shownCount = shown.size();
    for (size_t k = 0; k < timed.size(); ++k) new (&timedPlace[k]) orvoLogRecordsTimed(timed[k]);
    result->counts = counts;
    result->timed = timedPlace;
    result->timedCount = timed.size();
    return result;
}

}  // namespace

struct orvoLogRecordsSession {
    OptionTexts texts;
    Settings settings;
    std::shared_ptr<const Formatter> formatter;
    std::mutex mutex;                               // guards idle
    std::vector<std::unique_ptr<CallState>> idle;  // call states not in use, the one given back last at the end

    // A call state of its own for one call, from the pool or new: the one
    // this thread used last, so that its buffers stay in the caches of its
    // core and are freed by the thread that allocated them, rather than
    // written by one thread after the other (the state given back last is
    // most often another thread's); else the one unused longest, which may
    // be that of a thread that has ended.
    std::unique_ptr<CallState> takeState() {
        const std::thread::id self = std::this_thread::get_id();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                auto found = std::find_if(idle.rbegin(), idle.rend(),
                                          [self](const std::unique_ptr<CallState> &state) { return state->user == self; });
                const auto chosen = found != idle.rend() ? std::prev(found.base()) : idle.begin();
                std::unique_ptr<CallState> state = std::move(*chosen);
                idle.erase(chosen);
                state->user = self;
                return state;
            }
        }
        auto state = std::make_unique<CallState>(*formatter, settings);
        state->user = self;
        return state;
    }
    void giveBack(std::unique_ptr<CallState> state) {
        const std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(std::move(state));
    }

    orvoLogRecordsResult *format(std::string_view bytes, CallState &state) const;
};

orvoLogRecordsResult *orvoLogRecordsSession::format(std::string_view bytes, CallState &state) const {
    std::vector<PendingReport> reports;
    std::vector<orvoLogRecordsShown> shown;
    std::vector<orvoLogRecordsTimed> timed;
    std::vector<const char *> warned;  // each warning once a block
    orvoLogRecordsCounts counts{};
    Summary parsed;
    state.output.clear();
    Processed &done = state.done;
    uint64_t line = 0;
    forEachLine(bytes, [&](std::string_view text) {
        ++line;
        ++counts.lines;
        const size_t before = state.output.size();
        if (text.size() > settings.maxRecordSize) {
            done.clear();
            done.faults.push_back(tooLongFault(text.size(), settings.maxRecordSize));
        } else {
            // A long record's output is about its size: room for it once,
            // rather than a growth that holds the output twice for a while.
            if (text.size() > kKeptTextCapacity) state.output.reserve(before + text.size() + kLineBufferSize);
            state.records.process(text, &done, &state.output);
        }
        if (done.blank) return;
        if (done.warning != nullptr && std::find(warned.begin(), warned.end(), done.warning) == warned.end()) {
            warned.push_back(done.warning);
            reports.push_back({line, ORVOLOG_RECORDS_R_WARNING, 0, done.warning});
        }
        if (done.repairedUtf8 && !done.filteredOut)
            reports.push_back({line, ORVOLOG_RECORDS_R_UTF8, 0, kRepairedUtf8});
        const int32_t status = !done.parsed        ? ORVOLOG_RECORDS_R_PARSE
                               : done.filteredOut ? ORVOLOG_RECORDS_R_GREP
                                                   : ORVOLOG_RECORDS_R_RENDER;
        for (std::string &fault : done.faults)
            reports.push_back({line, status, status == ORVOLOG_RECORDS_R_RENDER ? done.status : 0, std::move(fault)});
        const bool gave = state.output.size() > before;
        if (gave) shown.push_back({line, state.output.size()});
        addCounts(done, gave, &counts, &parsed);
        if (done.parsed && done.view && done.view->time) {
            const std::optional<int32_t> &severity = done.view->severity;
            timed.push_back({line, *done.view->time,
                             !severity ? -1 : *severity >= 0 && *severity < 5 ? *severity : 5, 0});
        }
    });
    addParsedCounts(parsed, &counts);
    giveBackLarge(&state.padded);
    orvoLogRecordsResult *result = packResult(state.output, reports, shown, counts, timed);
    // The output of a block of ordinary lines is kept for the next block
    // (made anew, it would cost its pages again each block); that of a huge
    // line is given back.
    if (state.output.capacity() > kKeptBlockOutput) std::string().swap(state.output);
    return result;
}

namespace {

// Makes a session of the texts, with the parent's formatting or its own.
int32_t makeSession(OptionTexts texts, const orvoLogRecordsSession *parent, orvoLogRecordsSession **session,
                    char **message) {
    if (session == nullptr) return ORVOLOG_RECORDS_E_INVALID_ARG;
    std::string warnings;
    try {
        auto made = std::make_unique<orvoLogRecordsSession>();
        FormatOptions format;
        made->settings = readSettings(texts, &format);
        if (parent != nullptr) {
            made->formatter = parent->formatter;
        } else {
            auto formatter = std::make_shared<Formatter>([&warnings](const std::string &warning) {
                warnings += (warnings.empty() ? "" : "\n") + warning;
            });
            std::string fault;
            if (!formatter->open(format, &fault)) refuse(fault, ORVOLOG_RECORDS_E_SETUP);
            made->formatter = std::move(formatter);
        }
        made->texts = std::move(texts);
        giveMessage(message, warnings);
        *session = made.release();
        return ORVOLOG_RECORDS_OK;
    } catch (const OptionFault &fault) {
        giveMessage(message, fault.message);
        return fault.status;
    } catch (...) {
        return ORVOLOG_RECORDS_E_NO_MEMORY;
    }
}

// The option pairs as texts; false with the message of a name that is not
// known, or that a derived session cannot change.
int32_t readPairs(const orvoLogRecordsOption *options, uint32_t count, bool derived, OptionTexts *texts,
                  char **message) {
    if (options == nullptr && count > 0) return ORVOLOG_RECORDS_E_INVALID_ARG;
    for (uint32_t k = 0; k < count; ++k) {
        if (options[k].name == nullptr) return ORVOLOG_RECORDS_E_INVALID_ARG;
        const std::string_view name = options[k].name;
        const KnownOption *known = knownOption(name);
        if (known == nullptr || (derived && known->formatting)) {
            giveMessage(message, (known == nullptr ? "unknown option " : "a derived session keeps the option ") +
                                     quotedValue(name));
            return ORVOLOG_RECORDS_E_OPTION;
        }
        texts->pairs.emplace_back(std::string(name), options[k].value != nullptr
                                                         ? std::optional<std::string>(options[k].value)
                                                         : std::nullopt);
    }
    return ORVOLOG_RECORDS_OK;
}

}  // namespace

extern "C" {

ORVOLOG_RECORDS_API int32_t orvoLogRecordsOpenSession(const orvoLogRecordsOption *options, uint32_t count,
                                                      orvoLogRecordsSession **session, char **message) {
    try {
        OptionTexts texts;
        if (const int32_t status = readPairs(options, count, false, &texts, message); status != ORVOLOG_RECORDS_OK)
            return status;
        return makeSession(std::move(texts), nullptr, session, message);
    } catch (...) {
        return ORVOLOG_RECORDS_E_NO_MEMORY;
    }
}

ORVOLOG_RECORDS_API int32_t orvoLogRecordsDeriveSession(const orvoLogRecordsSession *parent,
                                                        const orvoLogRecordsOption *options, uint32_t count,
                                                        orvoLogRecordsSession **session, char **message) {
    if (parent == nullptr) return ORVOLOG_RECORDS_E_INVALID_ARG;
    try {
        OptionTexts texts = parent->texts;
        if (const int32_t status = readPairs(options, count, true, &texts, message); status != ORVOLOG_RECORDS_OK)
            return status;
        return makeSession(std::move(texts), parent, session, message);
    } catch (...) {
        return ORVOLOG_RECORDS_E_NO_MEMORY;
    }
}

ORVOLOG_RECORDS_API void orvoLogRecordsCloseSession(orvoLogRecordsSession *session) { delete session; }

ORVOLOG_RECORDS_API int32_t orvoLogRecordsHeader(const orvoLogRecordsSession *session, char **text) {
    if (session == nullptr || text == nullptr) return ORVOLOG_RECORDS_E_INVALID_ARG;
    try {
        const OutputOptions &output = session->settings.output;
        char *made = coreText(output.form == OutputForm::Csv ? csvHeader(output) : std::string());
        if (made == nullptr) return ORVOLOG_RECORDS_E_NO_MEMORY;
        *text = made;
        return ORVOLOG_RECORDS_OK;
    } catch (...) {
        return ORVOLOG_RECORDS_E_NO_MEMORY;
    }
}

ORVOLOG_RECORDS_API int32_t orvoLogRecordsFormat(orvoLogRecordsSession *session, const char *block, uint64_t length,
                                                 uint32_t flags, orvoLogRecordsResult **result) {
    if (session == nullptr || result == nullptr || (block == nullptr && length > 0)) return ORVOLOG_RECORDS_E_INVALID_ARG;
    if (length > SIZE_MAX - kLinePadding) return ORVOLOG_RECORDS_E_NO_MEMORY;
    static_assert(ORVOLOG_RECORDS_PADDING >= kLinePadding, "the JSON reader reads past a line's end");
    try {
        std::unique_ptr<CallState> state = session->takeState();
        std::string_view bytes(block != nullptr ? block : "", static_cast<size_t>(length));
        if ((flags & ORVOLOG_RECORDS_PADDED) == 0) {
            state->padded.assign(bytes);
            state->padded.resize(bytes.size() + kLinePadding);
            bytes = std::string_view(state->padded.data(), bytes.size());
        }
        orvoLogRecordsResult *made = session->format(bytes, *state);
        session->giveBack(std::move(state));
        if (made == nullptr) return ORVOLOG_RECORDS_E_NO_MEMORY;
        *result = made;
        return ORVOLOG_RECORDS_OK;
    } catch (...) {
        return ORVOLOG_RECORDS_E_NO_MEMORY;
    }
}

ORVOLOG_RECORDS_API void orvoLogRecordsFreeResult(orvoLogRecordsResult *result) { orvoLogFree(result); }

ORVOLOG_RECORDS_API void orvoLogRecordsFree(char *text) { orvoLogFree(text); }

}  // extern "C"
