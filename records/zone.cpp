// Time zones of the tool: fixed offsets, the rules of the time-zone
// database and the C library's local time, and the calendar arithmetic
// between them.
#include "zone.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>

#include "quote.h"
#include "tool_platform.h"

namespace orvolog::tool {

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDay = 86400 * kMsPerSecond;

int64_t floorDiv(int64_t value, int64_t divisor) {
    return value / divisor - ((value % divisor != 0 && (value < 0) != (divisor < 0)) ? 1 : 0);
}

// The remainder of a floor division: 0 to divisor - 1 for a positive divisor.
int64_t floorMod(int64_t value, int64_t divisor) {
    const int64_t rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The calendar fields of an instant at an offset east of UTC. The day and
// the time of day are split before the offset is added, so that no instant,
// however near the ends of the range, overflows.
CivilTime civilFromMs(int64_t ms, int32_t offsetSeconds) {
    int64_t rest = floorMod(ms, kMsPerDay) + offsetSeconds * kMsPerSecond;
    const int64_t days = floorDiv(ms, kMsPerDay) + floorDiv(rest, kMsPerDay);
    rest = floorMod(rest, kMsPerDay);
    const int64_t shifted = days + 719468;
    const int64_t era = floorDiv(shifted, 146097);
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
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

int64_t currentTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool epochMsFromUtc(const CivilTime &civil, int64_t *epochMs, int32_t offsetSeconds) {
    // Far beyond the years that milliseconds hold (292 million either way),
    // and near enough that no count of days below overflows.
    constexpr int64_t kYearLimit = 1000000000;
    if (civil.year < -kYearLimit || civil.year > kYearLimit) return false;
    const int64_t monthIndex = int64_t{civil.month} - 1;
    const int64_t year = civil.year + floorDiv(monthIndex, 12);
    const int month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    const int64_t timeOfDay = civil.hour * int64_t{3600000} + civil.minute * int64_t{60000} +
                              civil.second * kMsPerSecond + civil.millisecond - offsetSeconds * kMsPerSecond;
    int64_t days = daysFromCivil(year, month, 1) + (int64_t{civil.day} - 1) + floorDiv(timeOfDay, kMsPerDay);
    int64_t rest = floorMod(timeOfDay, kMsPerDay);
    // Before the epoch a day is counted from its end, so that the first
    // instants of the range, whose day begins before it, are reached.
    if (days < 0 && rest > 0) {
        ++days;
        rest -= kMsPerDay;
    }
    int64_t ms = 0;
    if (__builtin_mul_overflow(days, kMsPerDay, &ms) || __builtin_add_overflow(ms, rest, &ms)) return false;
    *epochMs = ms;
    return true;
}

CivilTime utcFromEpochMs(int64_t ms, int32_t offsetSeconds) { return civilFromMs(ms, offsetSeconds); }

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
    *error = "unknown time zone " + quotedValue(text) + " (" + std::string(forms()) + ")";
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

CivilTime Zone::civilAt(int64_t epochMs) const { return utcFromEpochMs(epochMs, offsetAt(epochMs)); }

bool Zone::epochMsOf(const CivilTime &local, int64_t *epochMs) const {
    if (local.year < INT32_MIN / 2 || local.year > INT32_MAX / 2) return false;
    if (kind_ == Kind::Fixed) return epochMsFromUtc(local, epochMs, fixedOffset_);
    // The local time read as UTC; an instant shows it where the offset in
    // force at the instant is the difference. Every sum below is checked or
    // saturated: the time may lie at the ends of what milliseconds hold.
    int64_t wall = 0;
    if (!epochMsFromUtc(local, &wall)) return false;
    const auto under = [wall](int32_t offset, int64_t *instant) {
        return !__builtin_sub_overflow(wall, offset * kMsPerSecond, instant);
    };
    const auto saturated = [](int64_t ms, int64_t by) {
        int64_t sum = 0;
        return __builtin_add_overflow(ms, by, &sum) ? (by < 0 ? INT64_MIN : INT64_MAX) : sum;
    };
    const int64_t dayBefore = saturated(wall, -kMsPerDay), dayAfter = saturated(wall, kMsPerDay);
    // Every offset within a day either side of the time may be the one; each
    // candidate that fails leads to the offset in force where it pointed.
    bool found = false;
    int64_t first = 0;
    for (const int64_t probe : {dayBefore, dayAfter}) {
        int32_t offset = offsetAt(probe);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int64_t instant = 0;
            if (!under(offset, &instant)) break;
            if (offsetAt(instant) == offset) {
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
        int64_t before = dayBefore, after = dayAfter;
        while (after - before > 1) {
            const int64_t middle = before + (after - before) / 2;
            (saturated(middle, offsetAt(middle) * kMsPerSecond) > wall ? after : before) = middle;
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
