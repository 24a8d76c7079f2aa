// Time zones of the tool: fixed offsets, the rules of the time-zone
// database and the C library's local time, and the calendar arithmetic
// between them.
#include "zone.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include "tool_platform.h"

namespace orvolog::tool {

namespace {

// Converts between instants, counted in milliseconds since 1970, and calendar fields in a zone.
// Zone::named chooses the kind of zone once, and offsetAt and epochMsOf branch on it. civilAt
// shifts the instant by its offset and splits the result as if it were UTC, so one piece of day
// arithmetic serves every kind. That arithmetic rounds down throughout, which keeps times before
// 1970 right.
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDay = 86400 * kMsPerSecond;

// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 by 1000 gives -1, not 0.
int64_t floorDiv(int64_t value, int64_t divisor) {
    return value / divisor - ((value % divisor != 0 && (value < 0) != (divisor < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // The days before each month, with March as 0: April gives 155 / 5 = 31 and May 308 / 5 = 61.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between March 1 of year 0 and 1970-01-01.
    // For that date the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromLocalMs(int64_t ms) {
    const int64_t days = floorDiv(ms, kMsPerDay);
    // Never negative, thanks to the floor: -1 ms is day -1 with 86399999 ms left, or 23:59:59.999
    // on 1969-12-31.
    int64_t rest = ms - days * kMsPerDay;
    const int64_t shifted = days + 719468;
    const int64_t era = floorDiv(shifted, 146097);
    const int64_t dayOfEra = shifted - era * 146097;
    // Takes out the leap days before dividing. The last day of an era, 146096, gives (146096 - 100
    // + 4 - 1) / 365 = 399; a plain division would give 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Reverses the month formula of daysFromCivil: day 30 gives 152 / 153 = 0, still March, and
    // day 31 gives 157 / 153 = 1, April.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime civil;
    civil.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    civil.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    civil.minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    civil.second = static_cast<int>(rest / 1000);
    civil.millisecond = static_cast<int>(rest % 1000);
    return civil;
}

}  // namespace

int64_t epochMsFromUtc(const CivilTime &utc) {
    const int64_t monthIndex = utc.month - 1;
    const int64_t year = utc.year + floorDiv(monthIndex, 12);
    // Brings the month into 1 to 12, as daysFromCivil requires: month 0 has index -1 and becomes
    // December of the year before. Days need no such step, since they are simply added to the
    // first of the month.
    const int month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    const int64_t days = daysFromCivil(year, month, 1) + (utc.day - 1);
    return days * kMsPerDay + utc.hour * int64_t{3600000} + utc.minute * int64_t{60000} +
           utc.second * kMsPerSecond + utc.millisecond;
}

CivilTime utcFromEpochMs(int64_t ms) { return civilFromLocalMs(ms); }

std::string_view Zone::forms() {
    return "a name of the time-zone database such as Europe/Berlin, UTC, or a fixed offset east of Greenwich such "
           "as UTC+05:30 or GMT-8 (8 hours west, the opposite of the database's Etc/GMT-8)";
}

std::string Zone::rulesSource() {
    zones::DataSource source;
    zones::DescribeData(&source);
    const std::string version = source.version[0] != '\0' ? std::string("tzdata ") + source.version
                                                           : std::string("tzdata of an unknown version");
    return version + " in " + source.folder + " (" + (source.namedByTzdir ? "named by TZDIR" : source.origin) + ")";
}

Zone Zone::local() { return Zone(Kind::Local, 0, zones::Rules()); }

std::optional<Zone> Zone::named(std::string_view name, std::string *error) {
    const std::string text(name);
    int32_t offset = 0;
    if (zones::FixedOffsetOf(text.c_str(), &offset)) return Zone(Kind::Fixed, offset, zones::Rules());
    zones::Rules rules;
    if (zones::Rules::Load(text.c_str(), &rules)) return Zone(Kind::Rules, 0, rules);
    *error = "unknown time zone \"" + text + "\" (" + std::string(forms()) + ")";
    return std::nullopt;
}

int32_t Zone::offsetAt(int64_t epochMs) const {
    const int64_t seconds = floorDiv(epochMs, kMsPerSecond);
    switch (kind_) {
    case Kind::Fixed: return fixedOffset_;
    case Kind::Rules: return rules_.OffsetAt(seconds);
    case Kind::Local: break;
    }
    int32_t offset = 0;
    return platform::localOffset(static_cast<time_t>(seconds), &offset) ? offset : 0;
}

CivilTime Zone::civilAt(int64_t epochMs) const {
    return civilFromLocalMs(epochMs + offsetAt(epochMs) * kMsPerSecond);
}

bool Zone::epochMsOf(const CivilTime &local, int64_t *epochMs) const {
    if (local.year < INT32_MIN / 2 || local.year > INT32_MAX / 2) return false;
    // The local time read as UTC; an instant shows it where the offset in
    // force at the instant is the difference.
    const int64_t wall = epochMsFromUtc(local);
    if (kind_ == Kind::Fixed) {
        *epochMs = wall - fixedOffset_ * kMsPerSecond;
        return true;
    }
    const auto shows = [this, wall](int32_t offset, int64_t *instant) {
        *instant = wall - offset * kMsPerSecond;
        return offsetAt(*instant) == offset;
    };
    // Every offset within a day either side of the time may be the one; each
    // candidate that fails leads to the offset in force where it pointed.
    bool found = false;
    int64_t first = 0;
    for (const int64_t probe : {wall - kMsPerDay, wall + kMsPerDay}) {
        int32_t offset = offsetAt(probe);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int64_t instant = 0;
            if (shows(offset, &instant)) {
                first = found ? std::min(first, instant) : instant;
                found = true;
                break;
            }
            offset = offsetAt(instant);
        }
    }
    if (!found) {
        // A gap: the first instant whose local time is past this one, found
        // between a day before (whose local time is earlier) and a day after
        // (later).
        int64_t before = wall - kMsPerDay, after = wall + kMsPerDay;
        while (after - before > 1) {
            const int64_t middle = before + (after - before) / 2;
            (middle + offsetAt(middle) * kMsPerSecond > wall ? after : before) = middle;
        }
        first = after;
    }
    // Local time holds only where the C library breaks the instant down
    // (Windows' from 1970 on).
    int32_t brokenDown = 0;
    if (kind_ == Kind::Local &&
        !platform::localOffset(static_cast<time_t>(floorDiv(first, kMsPerSecond)), &brokenDown))
        return false;
    *epochMs = first;
    return true;
}

}  // namespace orvolog::tool
