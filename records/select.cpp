// The select stage: the values of the filter options and the tests they make
// of a record.
#include "select.h"


#include <algorithm>
#include <charconv>
#include <climits>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "lines.h"
#include "quote.h"

namespace orvolog::tool {

namespace {

// Passed to nameOrNumber as the highest number --type takes. The names in kTypeNames are tried
// first, so 5 can be chosen only as a digit, and it sets bit 5 of a TypeSet.
constexpr int32_t kLastType = 5;  // the unlabelled type, known by number only

// Strips blanks and tabs at both ends only; blanks inside stay, which "2026-12-21 22:40" depends
// on. A text of nothing but blanks gives an empty view, and the result otherwise points into the
// caller's text.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Folds A to Z only, whatever the locale, so names match the same way everywhere. The second text
// must already be lower case, since its letters are compared as they stand.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;  // b is lower case
           });
}

// A whole decimal number without sign; false when text is not one.
template <typename Number>
bool decimal(std::string_view text, Number *value) {
    // std::from_chars takes a minus sign for signed numbers, so the first character must be a
    // digit before it is called. A number too large for the type comes back as a fault, and the
    // end test refuses "12x"; *value may have been written even then, so callers use it only on
    // true.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return fault == std::errc{} && end == text.data() + text.size();
}

// The index of a name in a table (any case), or of a number up to `last`.
template <size_t N>
std::optional<int32_t> nameOrNumber(std::string_view text, const std::string_view (&names)[N], int32_t last) {
    // Names go before numbers, and the position in the table is the value. No lower bound is
    // tested for a number because decimal refuses a sign, so the result is from 0 to last.
    for (size_t i = 0; i < N; ++i)
        if (equalNoCase(text, names[i])) return static_cast<int32_t>(i);
    int32_t number = 0;
    if (decimal(text, &number) && number <= last) return number;
    return std::nullopt;
}

template <size_t N>
std::string knownNames(const std::string_view (&names)[N]) {
    std::string list;
    for (std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// ---- Time expressions -------------------------------------------------------

constexpr int64_t kMsPerSecond = 1000;

struct TimeUnit {
    std::string_view name;
    int64_t ms;
};

// Units are compared exactly by readRelative, so "-2h" is read and "-2H" is not. The largest scale
// here, 604800000 for a week, also bounds the fraction arithmetic in scaledNumber; check that
// product before adding a larger unit.
constexpr TimeUnit kTimeUnits[] = {
    {"ms", 1},
    {"s", 1000},          {"sec", 1000},          {"second", 1000},        {"seconds", 1000},
    {"m", 60000},         {"min", 60000},         {"minute", 60000},       {"minutes", 60000},
    {"h", 3600000},       {"hour", 3600000},      {"hours", 3600000},
    {"d", 86400000},      {"day", 86400000},      {"days", 86400000},
    {"w", 604800000},     {"week", 604800000},    {"weeks", 604800000},
};

// Reads a time expression left to right.
class TimeReader {
public:
    explicit TimeReader(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    bool next(char c) {
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }
    bool nextOneOf(std::string_view set) {
        if (at_ < text_.size() && set.find(text_[at_]) != std::string_view::npos) return ++at_, true;
        return false;
    }

    // The digits of a fraction of a second, as milliseconds (finer digits
    // are cut); false when there is no digit.
    bool fractionMs(int *ms) {
        // Only the first three digits count, and missing ones are filled with zeros: "5" gives
        // 500, "25" gives 250, and "2509" gives 250 with the last digit read but dropped. Reading
        // past the third digit leaves the cursor after the whole fraction.
        const size_t start = at_;
        int value = 0;
        for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_)
            if (at_ - start < 3) value = value * 10 + (text_[at_] - '0');
        for (size_t count = at_ - start; count < 3; ++count) value *= 10;
        *ms = value;
        return at_ > start;
    }

    // Exactly `count` digits.
    bool digits(size_t count, int *value) {
        // All or nothing: the cursor moves and *value is written only after every digit has been
        // seen. The subtraction cannot wrap, because at_ never goes beyond the size of the text.
        if (text_.size() - at_ < count) return false;
        int number = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') return false;
            number = number * 10 + (c - '0');
        }
        at_ += count;
        *value = number;
        return true;
    }

    // A decimal number with an optional fraction, in units of `scale`
    // (rounded towards zero); false when there is none or it is beyond what
    // an int64_t holds.
    bool scaledNumber(int64_t scale, int64_t *value) {
        const size_t start = at_;
        int64_t whole = 0;
        // Once the whole part overflows, fits stays false and the short circuit stops further
        // arithmetic, but the loop still consumes the remaining digits. The failure is returned at
        // the end, together with an overflow of the scaling.
        bool fits = true;
        for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_)
            fits = fits && !__builtin_mul_overflow(whole, 10, &whole) &&
                   !__builtin_add_overflow(whole, text_[at_] - '0', &whole);
        if (at_ == start) return false;
        int64_t fraction = 0, denominator = 1;
        if (nextOneOf(".,")) {
            const size_t fractionStart = at_;
            for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_) {
                // Nine digits of fraction are kept and later ones are read without effect. That
                // holds fraction below 10^9, so fraction * scale stays below about 6.1 * 10^17 for
                // a week and fits an int64_t.
                if (denominator >= 1000000000) continue;  // finer than any unit needs
                fraction = fraction * 10 + (text_[at_] - '0');
                denominator *= 10;
            }
            if (at_ == fractionStart) return false;
        }
        // Whole and fraction are scaled apart, in integers, so nothing is lost to floating point.
        // "1.5" with the scale of a day gives 86400000 + 5 * 86400000 / 10 = 129600000; the
        // division cuts what is finer than a millisecond.
        int64_t scaled = 0;
        if (!fits || __builtin_mul_overflow(whole, scale, &scaled) ||
            __builtin_add_overflow(scaled, fraction * scale / denominator, &scaled))
            return false;
        *value = scaled;
        return true;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// The month must be 1 to 12, as it indexes the table without a check. Centuries are leap years
// only when divisible by 400: 2000 has a 29 February, 2100 does not.
int daysInMonth(int64_t year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "HH:MM[:SS[.fraction]]" into the time of day of civil.
bool readTimeOfDay(TimeReader &reader, CivilTime *civil, std::string *error) {
    // A text of the wrong shape returns false and leaves *error alone, while a value out of range
    // also sets *error. parseTimeExpression tells the two apart by whether a reason was given.
    if (!reader.digits(2, &civil->hour) || !reader.next(':') || !reader.digits(2, &civil->minute)) return false;
    if (reader.next(':')) {
        if (!reader.digits(2, &civil->second)) return false;
        // A point or comma commits to a fraction, so "22:40:15." with no digit after it is refused
        // rather than read as whole seconds.
        if (reader.nextOneOf(".,") && !reader.fractionMs(&civil->millisecond)) return false;
    }
    if (civil->hour > 23 || civil->minute > 59 || civil->second > 59) {
        *error = "the time of day is out of range (00:00:00 to 23:59:59)";
        return false;
    }
    return true;
}

// "Z", "+HH", "+HHMM" or "+HH:MM" (or "-"), in seconds east of UTC.
bool readOffset(TimeReader &reader, std::optional<int32_t> *offset, std::string *error) {
    if (reader.nextOneOf("Zz")) {
        *offset = 0;
        return true;
    }
    // The sign is kept apart from the digits and applied to the sum of hours and minutes, so
    // "-01:30" becomes -(3600 + 1800) = -5400, not an hour west and half an hour east.
    const bool west = reader.next('-');
    if (!west && !reader.next('+')) return false;
    int hours = 0, minutes = 0;
    if (!reader.digits(2, &hours)) return false;
    if (!reader.done()) {
        // The colon is optional, so its result is ignored on purpose. Whatever follows the hours
        // must then be two digits, which refuses "+01:" and "+1:30".
        reader.next(':');
        if (!reader.digits(2, &minutes)) return false;
    }
    if (hours > 23 || minutes > 59) {
        *error = "the offset is out of range (-23:59 to +23:59)";
        return false;
    }
    *offset = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

// A local or offset time: "DATE[(T| )TIME[OFFSET]]" or "TIME[OFFSET]".
bool readCalendarTime(std::string_view text, const Zone &zone, int64_t nowMs, int64_t *epochMs, std::string *error) {
    TimeReader reader(text);
    CivilTime civil;
    int year = 0;
    // A hyphen as the fifth character marks a date. A time of day with a western offset,
    // "22:40-01:00", has its hyphen one place later and so is still taken as a time.
    const bool dated = text.size() >= 5 && text[4] == '-';
    if (dated) {
        if (!reader.digits(4, &year) || !reader.next('-') || !reader.digits(2, &civil.month) || !reader.next('-') ||
            !reader.digits(2, &civil.day))
            return false;
        civil.year = year;
        // This test has to come before the one on the day, because daysInMonth uses the month as
        // an index.
        if (civil.month < 1 || civil.month > 12) {
            *error = "month " + std::to_string(civil.month) + " is out of range (01 to 12)";
            return false;
        }
        // The message names the year and month as typed: "2026-02-30" is reported as day 30 out of
        // range for 2026-02.
        if (civil.day < 1 || civil.day > daysInMonth(civil.year, civil.month)) {
            *error = "day " + std::to_string(civil.day) + " is out of range for " + std::string(text.substr(0, 7));
            return false;
        }
    } else {
        // Only the date is taken from now. It is today's date in zone, even where an offset
        // follows the time of day.
        const CivilTime today = zone.civilAt(nowMs);
        civil.year = today.year;
        civil.month = today.month;
        civil.day = today.day;
    }
    std::optional<int32_t> offset;
    // A time is required when there is no date, and optional after one. An offset is looked for
    // only after a time, so "2026-12-21Z" leaves the Z unread and is refused by the test for the
    // end of the text.
    if (!dated || reader.nextOneOf("Tt ")) {
        if (!readTimeOfDay(reader, &civil, error)) return false;
        if (!reader.done() && !readOffset(reader, &offset, error)) return false;
    }
    if (!reader.done()) return false;
    // With an offset the instant does not depend on zone; without one, zone turns the local time
    // into an instant.
    if (offset ? !epochMsFromUtc(civil, epochMs, *offset) : !zone.epochMsOf(civil, epochMs)) {
        *error = "the time is beyond the calendar";
        return false;
    }
    return true;
}

struct DayName {
    std::string_view name;
    int fromToday;
};

constexpr DayName kDayNames[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};

// "today" and its neighbours: midnight in zone, `days` from today's.
bool midnight(const Zone &zone, int64_t nowMs, int days, int64_t *epochMs) {
    // The day is changed in the calendar, not by 86400000 ms, since a day with a change to or from
    // summer time is not 24 hours long. Yesterday on the first of a month makes the day 0, which
    // epochMsOf is left to resolve.
    CivilTime civil = zone.civilAt(nowMs);
    civil.day += days;
    civil.hour = civil.minute = civil.second = civil.millisecond = 0;
    return zone.epochMsOf(civil, epochMs);
}

// "-2h", "+30min": a signed amount of a unit, from now.
bool readRelative(std::string_view text, int64_t nowMs, int64_t *epochMs) {
    // The search starts after the sign and splits the text at the first character that cannot
    // belong to a number. "-2h" gives the number "2" and the unit "h", so 7200000 ms before now. A
    // number without a unit has no split point and is refused.
    const size_t unitAt = text.find_first_not_of("0123456789.,", 1);
    if (unitAt == std::string_view::npos) return false;
    const std::string_view unit = text.substr(unitAt);
    for (const TimeUnit &known : kTimeUnits) {
        if (unit != known.name) continue;
        TimeReader number(text.substr(1, unitAt - 1));
        int64_t amount = 0;
        // The number must be used up entirely: "1.2.3h" is read as 1.2 with ".3" left over, and is
        // refused.
        if (!number.scaledNumber(known.ms, &amount) || !number.done()) return false;
        // The limits are compared before the sum is formed, because overflow of a signed integer
        // is undefined. The comparison cannot overflow itself, as amount is never negative.
        if (text.front() == '-' ? nowMs < INT64_MIN + amount : nowMs > INT64_MAX - amount) return false;
        *epochMs = text.front() == '-' ? nowMs - amount : nowMs + amount;
        return true;
    }
    return false;
}

bool readEpochSeconds(std::string_view text, int64_t *epochMs) {
    const bool negative = !text.empty() && text.front() == '-';
    // The sign is cut off before the number is read, since scaledNumber takes digits only. "-1.5"
    // is scaled to 1500 and then negated, so a negative fraction too is cut towards zero.
    TimeReader reader(text.substr(negative || (!text.empty() && text.front() == '+') ? 1 : 0));
    int64_t ms = 0;
    if (!reader.scaledNumber(kMsPerSecond, &ms) || !reader.done()) return false;
    *epochMs = negative ? -ms : ms;
    return true;
}

}  // namespace

std::string_view timeExpressionForms() {
    return "an ISO 8601 date and time (2026-12-21, 2026-12-21T22:40:00.5, with Z or +01:00 for an offset), a time "
           "of day (22:40), @SECONDS since the epoch, a relative time (-2h, -30min, -7d) or now, today, yesterday, "
           "tomorrow";
}

bool parseTimeExpression(std::string_view text, const Zone &zone, int64_t nowMs, int64_t *epochMs,
                         std::string *error) {
    const std::string_view value = trimmed(text);
    int64_t result = 0;
    std::string reason;
    bool ok = false;
    // The named days and "now" are tried before the sign and '@' forms, and calendar time takes
    // whatever is left. Exactly one reader sees the value, so its refusal is final and no other
    // form is tried.
    const auto day = std::find_if(std::begin(kDayNames), std::end(kDayNames),
                                  [&](const DayName &known) { return equalNoCase(value, known.name); });
    if (equalNoCase(value, "now")) {
        result = nowMs;
        ok = true;
    } else if (day != std::end(kDayNames)) {
        ok = midnight(zone, nowMs, day->fromToday, &result);
    } else if (!value.empty() && value.front() == '@') {
        ok = readEpochSeconds(value.substr(1), &result);
    } else if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        ok = readRelative(value, nowMs, &result);
    } else {
        ok = readCalendarTime(value, zone, nowMs, &result, &reason);
    }
    // Only readCalendarTime can supply a reason; without one the message lists all accepted forms.
    // The text is quoted as the user gave it, untrimmed.
    if (!ok) {
        *error = quotedValue(text) + (reason.empty() ? " is not a time: expected " + std::string(timeExpressionForms()) : ": " + reason);
        return false;
    }
    *epochMs = result;
    return true;
}

// ---- Severities, types, products -------------------------------------------

bool parseSeverityRange(std::string_view text, SeverityRange *range, std::string *error) {
    const std::string_view value = trimmed(text);
    const size_t dots = value.find("..");
    const std::string_view low = trimmed(dots == std::string_view::npos ? value : value.substr(0, dots));
    // A single severity means it and every more severe one (warning: warning
    // to emergency), as readers of system logs take it; a range says both
    // ends, so warning..warning is warning alone.
    const std::string_view high = trimmed(dots == std::string_view::npos ? std::string_view() : value.substr(dots + 2));
    // An open end takes the limit of the scale: "1" and "1.." both give 1 to 4, and "..2" gives 0
    // to 2. An empty text or a bare ".." leaves both ends open and is refused below instead of
    // selecting everything.
    const std::optional<int32_t> least = low.empty() ? std::optional<int32_t>(0) : nameOrNumber(low, kSeverityNames, 4);
    const std::optional<int32_t> most = high.empty() ? std::optional<int32_t>(4) : nameOrNumber(high, kSeverityNames, 4);
    if ((low.empty() && high.empty()) || !least || !most) {
        *error = quotedValue(text) + " is not a severity or range: expected a name (" + knownNames(kSeverityNames) +
                 ") or a number 0 to 4, or a range such as warning.., ..error, warning..critical";
        return false;
    }
    // Both ends are known to be valid here, so they can index the table of names for the message.
    if (*least > *most) {
        *error = quotedValue(text) + " is an empty range: " + std::string(kSeverityNames[*least]) + " is above " +
                 std::string(kSeverityNames[*most]);
        return false;
    }
    *range = SeverityRange{*least, *most};
    return true;
}

bool parseTypeList(std::string_view text, TypeSet *types, std::string *error) {
    TypeSet chosen;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Every piece between commas must name a type, so "debug,,audit" and a trailing comma are
        // refused as holding an empty one. The last piece runs to the end of the text, which is
        // what npos as a length means to substr.
        const std::string_view item = trimmed(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const std::optional<int32_t> type = nameOrNumber(item, kTypeNames, kLastType);
        if (!type) {
            *error = (item.empty() ? "empty message type in " + quotedValue(text) : "unknown message type " + quotedValue(item)) +
                     " (known: " + knownNames(kTypeNames) + ", or a number 0 to 5)";
            return false;
        }
        // A type given twice sets the same bit again and does no harm; "0,5" gives 1 | 32 = 33.
        chosen.bits |= 1u << *type;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    *types = chosen;
    return true;
}

namespace {

// The number a product or originator part stands for: itself, or the one
// number that its short name has among the pairs `of` accepts. `what` is
// "a product" or "an originator", scope what a short name is looked up among.
template <typename Of>
std::optional<uint32_t> idOf(std::string_view part, std::string_view what, const std::string &scope,
                             const std::vector<ConfiguredNames> &names, Of of, std::string *error) {
    uint32_t number = 0;
    // A number wins over a name, so a short name made of digits cannot be chosen by name unless it
    // is too large for 32 bits. A number need not occur in the configuration.
    if (decimal(part, &number)) return number;
    std::optional<uint32_t> found;
    for (const ConfiguredNames &pair : names) {
        const std::optional<uint32_t> id = of(pair, part);
        if (!id) continue;
        // The same name may turn up in many pairs, since a product is listed with each of its
        // originators. Only a different number makes it ambiguous, which is why the search goes on
        // after the first hit.
        if (found && *found != *id) {
            *error = quotedValue(part) + " is ambiguous: the configuration gives it to " + std::to_string(*found) +
                     " and to " + std::to_string(*id);
            return std::nullopt;
        }
        found = id;
    }
    if (!found)
        *error = quotedValue(part) + " is neither " + std::string(what) + " number nor the short name of " +
                 std::string(what) + scope + " in the configuration";
    return found;
}

}  // namespace

bool parseProductChoice(std::string_view text, const std::vector<ConfiguredNames> &names, ProductChoice *choice,
                        std::string *error) {
    // Without a colon the position is npos, and substr(0, npos) takes the whole text as the
    // product.
    const size_t colon = text.find(':');
    const std::string_view productPart = trimmed(text.substr(0, colon));
    const std::optional<uint32_t> product = idOf(
        productPart, "a product", "", names,
        [](const ConfiguredNames &pair, std::string_view name) {
            return !name.empty() && pair.productName == name ? std::optional<uint32_t>(pair.product) : std::nullopt;
        },
        error);
    if (!product) return false;
    ProductChoice chosen{*product, std::nullopt};
    if (colon != std::string_view::npos) {
        // The product has to be settled first, because an originator's name is compared only
        // within pairs of that product. "12:" is refused, not read as any originator: an empty
        // part is no number, and the lookup never matches an empty name.
        chosen.originator = idOf(
            trimmed(text.substr(colon + 1)), "an originator", " of product " + std::to_string(*product), names,
            [&](const ConfiguredNames &pair, std::string_view name) {
                return !name.empty() && pair.product == *product && pair.originatorName == name
                           ? std::optional<uint32_t>(pair.originator)
                           : std::nullopt;
            },
            error);
        if (!chosen.originator) return false;
    }
    *choice = chosen;
    return true;
}

// ---- Grep -------------------------------------------------------------------

namespace {

// Whether a pattern holds a capital letter of its own: letters that name an
// escape (\W, \p{Lu}, \x{1F600}) do not count.
bool hasCapital(const icu::UnicodeString &pattern) {
    const int32_t length = pattern.length();
    for (int32_t i = 0; i < length;) {
        const UChar32 c = pattern.char32At(i);
        i += U16_LENGTH(c);
        if (c != u'\\') {
            // Titlecase letters, such as the single character for Dz, do not have the Uppercase
            // property and need a test of their own.
            if (u_isUUppercase(c) || u_istitle(c)) return true;
            continue;
        }
        if (i >= length) break;
        const UChar escape = pattern.charAt(i++);
        const bool braced = i < length && pattern.charAt(i) == u'{';
        // The braced forms come first, so that \x{1F600} is skipped up to its brace and not taken
        // as \x with two digits. For other escapes just the one letter is skipped: in \bError the
        // b is passed over and the E counts.
        if (braced && (escape == u'p' || escape == u'P' || escape == u'N' || escape == u'x')) {
            while (i < length && pattern.charAt(i) != u'}') ++i;
        } else if (escape == u'x' || escape == u'u' || escape == u'U') {  // \xhh, \uhhhh, \Uhhhhhhhh
            const int digits = escape == u'x' ? 2 : escape == u'u' ? 4 : 8;
            for (int count = 0; count < digits && i < length && u_isxdigit(pattern.charAt(i)); ++count) ++i;
        } else if (escape == u'p' || escape == u'P') {
            ++i;  // \pL
        }
    }
    return false;
}

icu::UnicodeString unicodeOf(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Whether ICU reads every character of the pattern as itself: printable
// ASCII, none of the characters of its syntax (without UREGEX_COMMENTS,
// blanks and '#' are themselves too).
bool isPlainText(std::string_view pattern) {
    // The hyphen and '&' are missing here because they have a meaning only inside a set, and no
    // set can open without '['. Bytes of non-ASCII characters fail the range test whether char is
    // signed or not.
    constexpr std::string_view kSyntax = "\\^$.|?*+()[]{}";
    return !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [&](char c) {
        return c >= 0x20 && c <= 0x7E && kSyntax.find(c) == std::string_view::npos;
    });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

// Whether the body holds the plain text (lowered when case is ignored) as
// ICU's search would find it; nullopt where only ICU can tell: case
// ignored, the text not found among the body's ASCII letters, and the
// body not all ASCII.
std::optional<bool> findPlainText(std::string_view body, std::string_view text, bool ignoreCase) {
    // Comparing bytes is enough here, since in UTF-8 an ASCII byte is never part of a longer
    // character.
    if (!ignoreCase) return body.find(text) != std::string_view::npos;
    const auto same = [](char b, char t) { return asciiLower(b) == t; };
    // The text was lowered by Grep::compile, so only the body's side is folded. A hit is
    // conclusive in any body; a miss is so only in an all-ASCII one, because ICU could still match
    // a letter such as the Kelvin sign for k.
    if (std::search(body.begin(), body.end(), text.begin(), text.end(), same) != body.end()) return true;
    const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::optional<bool>(false) : std::nullopt;
}

std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern &pattern, MatchLimits limits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    // Each step runs only if the one before it succeeded, so a missing matcher is never
    // dereferenced.
    if (U_SUCCESS(status)) matcher->setTimeLimit(limits.time, status);
    if (U_SUCCESS(status)) matcher->setStackLimit(limits.stackBytes, status);
    // A compiled pattern fails to give a matcher only for memory, and the
    // limits, above 0, are taken.
    if (U_FAILURE(status)) throw std::bad_alloc();
    return matcher;
}

// The report of a record whose search ICU gave up.
std::string gaveUpReport(UErrorCode status) {
    const std::string report = "--grep gave up on the record, which is not shown: ";
    if (status == U_REGEX_TIME_OUT) return report + "the match ran past its time limit";
    if (status == U_REGEX_STACK_OVERFLOW) return report + "the match needed more backtracking memory than its limit";
    return report + "ICU's matcher failed: " + u_errorName(status);
}

}  // namespace

// matcher_ is built from pattern_, not from the parameter, which has been moved from by then. This
// relies on pattern_ being declared before matcher_; that order also destroys the matcher before
// it lets go of the pattern it works on.
Grep::Grep(std::shared_ptr<const icu::RegexPattern> pattern, bool invert, MatchLimits limits)
    : pattern_(std::move(pattern)), matcher_(newMatcher(*pattern_, limits)), invert_(invert), limits_(limits) {}

// The copy shares the compiled pattern but gets its own matcher and an empty buffer. plainText_
// and ignoresCase_ must be copied together: the lowered text without the flag would be searched
// for with case respected.
Grep::Grep(const Grep &other) : Grep(other.pattern_, other.invert_, other.limits_) {
    plainText_ = other.plainText_;
    ignoresCase_ = other.ignoresCase_;
}
Grep &Grep::operator=(const Grep &other) {
    // The copy is completed before anything is replaced, so if newMatcher throws, this grep stays
    // as it was.
    if (this != &other) *this = Grep(other);
    return *this;
}
// A grep that was moved from has no matcher or pattern left and can only be assigned to or
// destroyed. These members are defined here because the header only declares RegexMatcher, and
// unique_ptr needs the full type to delete it.
Grep::Grep(Grep &&) noexcept = default;
Grep &Grep::operator=(Grep &&) noexcept = default;
Grep::~Grep() = default;

std::optional<Grep> Grep::compile(std::string_view pattern, bool ignoreCase, bool invert, std::string *error,
                                  MatchLimits limits) {
    const icu::UnicodeString source = unicodeOf(pattern);
    // Without --ignore-case the pattern decides: "timeout" finds "Timeout", while "Timeout" finds
    // only itself. A pattern such as \W+ still ignores case.
    const uint32_t flags = ignoreCase || !hasCapital(source) ? UREGEX_CASE_INSENSITIVE : 0;
    UErrorCode status = U_ZERO_ERROR;
    UParseError place{};
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, place, status));
    if (U_FAILURE(status)) {
        *error = quotedValue(pattern) + " is not a regular expression: " + u_errorName(status) + " at character " +
                 std::to_string(place.offset + 1);
        return std::nullopt;
    }
    Grep grep(std::move(compiled), invert, limits);
    // The pattern is compiled even when it is plain text, since passes falls back on ICU for
    // bodies that findPlainText cannot decide.
    if (isPlainText(pattern)) {
        grep.ignoresCase_ = (flags & UREGEX_CASE_INSENSITIVE) != 0;
        grep.plainText_ = grep.ignoresCase_ ? asciiLowered(pattern) : std::string(pattern);
    }
    return grep;
}

bool Grep::passes(std::string_view body, std::string *gaveUp) {
    // ICU counts in int32_t, and the buffer needs one unit more than the body has bytes; the cut
    // keeps that size within INT32_MAX.
    if (body.size() >= INT32_MAX) body = body.substr(0, INT32_MAX - 1);
    if (!plainText_.empty()) {
        if (const std::optional<bool> found = findPlainText(body, plainText_, ignoresCase_)) return *found != invert_;
    }
    // The body in UTF-16 in a buffer the grep keeps (never more units than
    // bytes), with U+FFFD for ill-formed bytes as unicodeOf has them.
    units_.resize(std::max(units_.size(), body.size() + 1));
    int32_t length = 0;
    UErrorCode converted = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units_.data(), static_cast<int32_t>(units_.size()), &length, body.data(),
                         static_cast<int32_t>(body.size()), 0xFFFD, nullptr, &converted);
    // This constructor refers to units_ without copying it, so the buffer must not be resized or
    // released until the search is over and the matcher has been reset.
    const icu::UnicodeString text(false, units_.data(), U_SUCCESS(converted) ? length : 0);
    matcher_->reset(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(0, status);
    matcher_->reset(icu::UnicodeString());  // the matcher must not keep the text
    if (units_.size() > kKeptTextCapacity) std::u16string().swap(units_);  // nor the grep a huge body
    // The status is tested before invert_ is applied; otherwise a search that was given up would
    // count as not found and pass under --invert-grep.
    if (U_FAILURE(status)) {
        *gaveUp = gaveUpReport(status);
        return false;
    }
    return found != invert_;
}

// ---- Selection --------------------------------------------------------------

bool Selection::passesMembers(const RecordView &record) const {
    // The lower bound is included and the upper one excluded, so two runs that meet at the same
    // instant show each record once.
    if (since && (!record.time || *record.time < *since)) return false;
    if (until && (!record.time || *record.time >= *until)) return false;
    if (severity && !severity->contains(record.severity)) return false;
    if (types && !types->contains(record.type)) return false;
    return products.empty() || std::any_of(products.begin(), products.end(),
                                           [&](const ProductChoice &choice) { return choice.matches(record); });
}

// ---- Last N and reverse -----------------------------------------------------

bool parseLineCount(std::string_view text, std::optional<size_t> *count, std::string *error) {
    constexpr uint64_t kMost = INT64_MAX;
    static_assert(SIZE_MAX >= kMost, "a count of held outputs is 64 bits wide");
    // Only this exact spelling lifts the limit, and it empties *count; a count of 0 is a limit
    // like any other number.
    if (text == "all") {
        count->reset();
        return true;
    }
    uint64_t number = 0;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    // A text of digits can fail in two ways with the same message: decimal refuses what exceeds 64
    // bits, and the last test refuses 2^63 to 2^64-1. The test for digits alone picks the wording.
    if (!digits || !decimal(text, &number) || number > kMost) {
        const char *what = digits ? " is too large: the most is "
                                  : " is not a number of records: expected a whole number from 0 to ";
        *error = quotedValue(text) + what + std::to_string(kMost) + (digits ? "" : ", or all");
        return false;
    }
    *count = static_cast<size_t>(number);
    return true;
}

}  // namespace orvolog::tool
