// The select stage of orvolog-format: which records are shown. Its filters
// (--since, --until, --severity, --type, --product, --grep) combine with AND
// and, but for --grep, look only at a record's own members, so a record they
// reject is never formatted and costs no localization. --lines and
// --reverse act on the formatted outputs.
//
// Every parser gives false with a message (without the option's name, which
// the caller puts in front) when its value cannot be used, and then leaves
// its result untouched.
#ifndef ORVOLOG_TOOL_SELECT_H
#define ORVOLOG_TOOL_SELECT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "orvoLogCore.h"
#include "record_view.h"
#include "zone.h"

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

namespace orvolog::tool {

// ---- Times ------------------------------------------------------------------

// The instant of a --since or --until value, in milliseconds since the epoch:
// - ISO 8601: "2026-12-21", "2026-12-21T22:40", "2026-12-21 22:40:00.5",
//   optionally followed by "Z" or an offset "+01:00", "+0100", "+01";
//   without an offset the time is local to zone (see Zone::epochMsOf for the
//   skipped and repeated hours of a change to and from summer time);
// - a time of day alone, "22:40" or "22:40:15.250": that time today in zone;
// - "@SECONDS" since the epoch, a fraction and a sign allowed: "@1766356800.5";
// - relative to now: a signed number and a unit, "-2h", "-30min", "+1.5d";
//   units ms, s (sec, second, seconds), m (min, minute, minutes), h (hour,
//   hours), d (day, days), w (week, weeks);
// - "now", "today", "yesterday", "tomorrow" (the last three: midnight in zone).
// Fractions beyond milliseconds are cut. nowMs is the instant taken as now.
bool parseTimeExpression(std::string_view text, const Zone &zone, int64_t nowMs, int64_t *epochMs,
                         std::string *error);

// The accepted forms in one sentence, for --help and the error messages.
std::string_view timeExpressionForms();

// ---- Severities, types, products -------------------------------------------

// --severity: a severity by name (info, warning, error, critical, emergency,
// any case) or number 0 to 4, which means it and every more severe one, or
// a range "warning..", "..error", "warning..critical" (both ends included;
// "warning..warning" is one severity). A record without a severity never
// passes.
struct SeverityRange {
    int32_t least = 0, most = 4;
    bool contains(std::optional<int32_t> severity) const {
        return severity && *severity >= least && *severity <= most;
    }
};
bool parseSeverityRange(std::string_view text, SeverityRange *range, std::string *error);

// --type: comma-separated message types by name (debug, diagnostic,
// application, context, audit, any case) or number 0 to 5.
struct TypeSet {
    uint32_t bits = 0;  // bit n: type n
    bool contains(int32_t type) const { return type >= 0 && type < 32 && (bits >> type & 1u) != 0; }
};
bool parseTypeList(std::string_view text, TypeSet *types, std::string *error);

// --product ID[:ORIGINATOR]: each part a number or a configured short name
// (exact case). The originator name is looked up among the pairs of the
// chosen product. A name that stands for two different numbers is refused
// as ambiguous.
struct ProductChoice {
    uint32_t product = 0;
    std::optional<uint32_t> originator;  // none: any originator
    bool matches(const RecordView &record) const {
        return record.product == product && (!originator || record.originator == originator);
    }
};
bool parseProductChoice(std::string_view text, const std::vector<ConfiguredNames> &names, ProductChoice *choice,
                        std::string *error);

// ---- Grep -------------------------------------------------------------------

// How much work one search of one body may take, so that no pattern can
// hold up the run (whose output keeps input order) on a record: ICU gives
// the search up when it runs past either limit. Both are above 0.
struct MatchLimits {
    // In ICU's units of match work: the tool's 10,000 are about a second
    // on a current machine.
    int32_t time = 10000;
    // The bytes of the match's backtracking stack (which grows with the
    // text for patterns such as (a|b)* or \w+): 8 MiB.
    int32_t stackBytes = 8 << 20;
};

// --grep: an ICU regular expression searched for in the rendered body.
// Case is ignored when the pattern has no capital letter, or always with
// --ignore-case; --invert-grep passes the bodies it does not find.
//
// ICU's matcher keeps state while it searches and must not be shared
// between threads: give each thread its own Grep (a copy makes a new
// matcher over the same compiled pattern and limits, which threads may
// share).
class Grep {
public:
    // The pattern is UTF-8 (convert a command-line text, which is locale
    // text, with utf8FromLocaleText of text.h first). nullopt with ICU's
    // reason and the place in the pattern when it does not compile.
    static std::optional<Grep> compile(std::string_view pattern, bool ignoreCase, bool invert, std::string *error,
                                       MatchLimits limits = {});

    Grep(const Grep &other);
    Grep &operator=(const Grep &other);
    Grep(Grep &&) noexcept;
    Grep &operator=(Grep &&) noexcept;
    ~Grep();

    // Whether a body (UTF-8; ill-formed bytes read as U+FFFD) passes. A
    // body whose search ICU gives up (past a limit) passes neither way,
    // with or without --invert-grep: then *gaveUp says so, for the report
    // of its record; otherwise *gaveUp stays as it is.
    bool passes(std::string_view body, std::string *gaveUp);

private:
    Grep(std::shared_ptr<const icu::RegexPattern> pattern, bool invert, MatchLimits limits);
    // Where the pattern is plain ASCII text (no character ICU reads as
    // syntax), its bytes, lowered when case is ignored: such a pattern
    // finds what a search of the body's bytes finds, without ICU or the
    // body in UTF-16 (case ignored: where the body is ASCII too, since
    // ICU's case folding takes other letters, the long s or the Kelvin
    // sign, for ASCII ones). Empty for any other pattern.
    std::string plainText_;
    bool ignoresCase_ = false;
    std::shared_ptr<const icu::RegexPattern> pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    bool invert_ = false;
    MatchLimits limits_;
    std::u16string units_;  // the body searched, kept from body to body
};

// ---- Selection --------------------------------------------------------------

// Every filter of a run; a filter that is not set passes everything.
struct Selection {
    std::optional<int64_t> since;  // included
    std::optional<int64_t> until;  // excluded
    std::optional<SeverityRange> severity;
    std::optional<TypeSet> types;
    std::vector<ProductChoice> products;  // any of them
    std::optional<Grep> grep;

    // The filters that need no formatting. A record without a time fails a
    // time bound; one without a product fails --product.
    bool passesMembers(const RecordView &record) const;
    // Whether the rendered body (UTF-8) must be asked (needsBody) and passes
    // (gaveUp: as Grep::passes).
    bool needsBody() const { return grep.has_value(); }
    bool passesBody(std::string_view body, std::string *gaveUp) { return !grep || grep->passes(body, gaveUp); }
};

// ---- Last N and reverse -----------------------------------------------------

// --lines: a whole number of records in decimal digits, 0 to 2^63-1 (the
// most a signed 64-bit count holds), or "all" for no limit (then count is
// left empty); anything else (a sign, a suffix, an empty text, a larger
// number) is refused, never taken as "no limit".
bool parseLineCount(std::string_view text, std::optional<size_t> *count, std::string *error);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_SELECT_H
