// orvolog-format's format stage: the only stage that calls the formatting
// library. It sets up what the library reads (the handle, the core's
// configuration, the framework's bundle in the user's language) and makes
// each record's line.
#ifndef ORVOLOG_TOOL_FORMAT_H
#define ORVOLOG_TOOL_FORMAT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_grammar.h"
#include "orvoLogHost.h"
#include "records.h"

namespace orvolog::tool {

// Where the configuration file came from: the option, ORVOLOG_CONFIG, or
// the first of the usual places that holds one.
enum class ConfigOrigin { Option, Environment, UsualPlace };

// What the library is asked for.
struct FormatOptions {
    uint32_t fields = 0;
    std::optional<std::string> locale, timeZone, l10nDir;
    std::optional<std::string> config;  // the core's configuration file
    ConfigOrigin configOrigin = ConfigOrigin::Option;
    bool noHandle = false;
};

// The environment variable that names a configuration, and the one that
// names the framework's resource folder.
extern const char kConfigVariable[];
extern const char kResPathVariable[];

// The usual places of a configuration, in the order they are read when
// neither the option nor ORVOLOG_CONFIG names one: the user's
// ($XDG_CONFIG_HOME/orvolog/orvolog.toml, $HOME/.config/orvolog/orvolog.toml
// when that is unset) and the installation's (etc/orvolog/orvolog.toml,
// /etc/orvolog/orvolog.toml for a /usr prefix, found from the program's own
// folder as the bundle is).
std::vector<std::string> usualConfigurations();
std::string installedConfiguration();  // empty when the program's folder is not known

struct LibraryTextDeleter {
    void operator()(char *text) const { orvoLogFree(text); }
};
using LibraryText = std::unique_ptr<char, LibraryTextDeleter>;

// The outcome of one record: its line, or none when the library refused it;
// fault says why there is none, or what is wrong with the line given.
// warning, when not null, is a warning of the run that this record gives
// cause for; the run says each warning once, at the first such record.
struct Formatted {
    LibraryText line;
    size_t length = 0;  // of the line, measured once where it is made
    std::string fault;
    int status = 0;  // the status the library refused the record with
    // The line ends in the library's failure text: the localized text could
    // not be rendered (its line stands, as the library made it).
    bool failureText = false;
    const char *warning = nullptr;

    // The line, or nothing when there is none.
    std::string_view text() const { return line ? std::string_view(line.get(), length) : std::string_view(); }
};

// The date field of the lines of one local day in the run's zone (the
// library writes it from the record's time, the same all day): what a cut
// keeps from line to line of one thread, so that it formats the date alone
// once a day rather than once a line. The caller, which knows the zone,
// sets the day's instants and clears the date when a record's time leaves
// them; a cut fills the date, and takes it only for a line that begins
// with it.
struct DayDate {
    int64_t firstMs = 0, endMs = 0;  // the day's instants, [firstMs, endMs)
    std::string date;                // its date field, blank included; empty: not known yet
};

// One header field of a line: the bits it shows under (line_grammar.h's
// kHeaderFields) and its text, its blank included.
struct HeaderField {
    uint32_t bits = 0;
    std::string_view text;
};

// The header fields of a cut line, in the order the line holds them: at
// most one of each of kHeaderFields, in the room of the object itself.
struct HeaderFields {
    std::array<HeaderField, std::size(line_grammar::kHeaderFields)> fields;
    size_t count = 0;
    const HeaderField *begin() const { return fields.data(); }
    const HeaderField *end() const { return fields.data() + count; }
};

// What the cuts of one thread keep of the library's answers from line to
// line: the lengths of the short names' fields of a pair (product,
// originator) and of the context's field of a token. The handle's short
// names and context titles do not change once the run has begun (a pair's
// are known once a line of it is made, and a cut comes after its line), so
// a kept length stands for the run. Each key has one slot, which holds the
// last key asked there: a fixed room, whatever the number of pairs and
// tokens the records give.
struct CutStore {
    static constexpr size_t kSlots = 64;
    static constexpr size_t kUnknown = SIZE_MAX;  // a length not asked for yet
    struct Names {
        uint32_t product = 0, originator = 0;
        size_t productField = kUnknown, originatorField = kUnknown;  // blank included; 0: no name
    };
    struct Context {
        uint32_t token = 0;
        size_t field = kUnknown;  // brackets and blank included
    };
    std::array<Names, kSlots> names{};
    std::array<Context, kSlots> contexts{};
};

class Formatter {
public:
    // warn receives each warning of preparing the run, once.
    explicit Formatter(std::function<void(const std::string &)> warn);
    ~Formatter();
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    // Prepares the library for the options; false with what is wrong when
    // the run cannot start.
    bool open(const FormatOptions &options, std::string *error);
    // The record's line with the fields of the options, or with other
    // fields (a single column of CSV, the body alone). Safe to call from
    // several threads at once after open().
    Formatted format(const Record &record) const { return format(record, options_.fields); }
    Formatted format(const Record &record, uint32_t fields) const;
    // Cuts a line that format() made of the record with these fields into
    // its header fields, in the order the line holds them, and its body
    // (what follows them), without scanning texts the record or the
    // configuration gave: each field's length comes from what the library
    // writes it from (the record's members, the labels, the handle's context
    // titles and short names), the time's and the UMI's (which hold no
    // blank) up to the blank that ends them, the date's from formatting it
    // alone (only the library knows it; with day, once a day). The short
    // names' and context titles' lengths are those the thread's store keeps,
    // asked of the library the first time. The texts point into the
    // line. false when the header passed its room and was cut, so that only
    // a field formatted alone shows it whole.
    bool cut(const Record &record, uint32_t fields, std::string_view line, HeaderFields *header,
             std::string_view *body, CutStore *store, DayDate *day = nullptr) const;
    // The labels of a message type and a severity in the run's locale, as
    // the library gives them; none for a value without a label. Those of
    // types 0 to 5 and severities 0 to 4 are asked for once, by open(), and
    // viewed where they are kept; another is asked for again, into *room.
    std::optional<std::string_view> typeLabel(int32_t type, std::string *room) const;
    std::optional<std::string_view> severityLabel(int32_t severity, std::string *room) const;

private:
    void openBundle();
    void warnOfEnglish(const struct UResourceBundle *bundle) const;
    // The length of a header field as the library writes it for the record;
    // the line is read only for the time and the UMI (whose texts hold no
    // blank) and for the date a day keeps.
    size_t fieldLength(const Record &record, uint32_t bits, std::string_view rest, CutStore *store,
                       DayDate *day) const;
    // The label of a missing context, asked of the library once.
    const std::string &missingContext() const;
    mutable std::mutex missingContextLock_;
    mutable std::atomic<bool> missingContextKnown_{false};
    mutable std::string missingContext_;
    std::optional<std::string> typeLabels_[6], severityLabels_[5];
    size_t typeLabelLengths_[6] = {}, severityLabelLengths_[5] = {};  // their fields' lengths in a line
    FormatOptions options_;
    std::function<void(const std::string &)> warn_;
    LogHandle *handle_ = nullptr;
};

// The unique message id of an originator and text id, "Q-7-42" as the
// library writes it; empty when either is 0.
std::string uniqueMessageId(uint32_t originator, uint32_t textId);

// The short names of the [[localizer]] tables of a configuration file
// (product, originator, product_short_name, originator_short_name), which
// --product takes; the core reads the file without keeping a list of its
// pairs. false with what is wrong when the file cannot be read.
struct ConfiguredNames;
bool readConfiguredNames(const std::string &path, std::vector<ConfiguredNames> *names, std::string *error);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FORMAT_H
