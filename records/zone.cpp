// Time zones of the tool: fixed offsets, ICU's zone rules and the C
// library's local time, and the calendar arithmetic between them.
#include "zone.h"

#include <ctime>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "orvoLogCore.h"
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

bool isFixedForm(std::string_view name) {
    return name == "Z" || name.substr(0, 3) == "UTC" || name.substr(0, 3) == "GMT";
}

}  // namespace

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
    return "an IANA name such as Europe/Berlin, UTC, or a fixed offset such as UTC+05:30 or GMT-8";
}

Zone Zone::local() { return Zone(Kind::Local, 0, nullptr); }

std::optional<Zone> Zone::named(std::string_view name, std::string *error) {
    const std::string text(name);
    if (isFixedForm(name)) {
        int32_t offset = 0;
        if (TimeZoneToOffset(text.c_str(), &offset) == 0) return Zone(Kind::Fixed, offset, nullptr);
    } else {
        std::shared_ptr<const icu::TimeZone> rules(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(text)));
        if (rules && *rules != icu::TimeZone::getUnknown()) return Zone(Kind::Rules, 0, std::move(rules));
    }
    *error = "unknown time zone " + quotedValue(text) + " (" + std::string(forms()) + ")";
    return std::nullopt;
}

int32_t Zone::offsetAt(int64_t epochMs) const {
    switch (kind_) {
    case Kind::Fixed: return fixedOffset_;
    case Kind::Rules: {
        UErrorCode status = U_ZERO_ERROR;
        int32_t raw = 0, dst = 0;
        rules_->getOffset(static_cast<UDate>(epochMs), false, raw, dst, status);
        return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
    }
    case Kind::Local: break;
    }
    const time_t seconds = static_cast<time_t>(floorDiv(epochMs, kMsPerSecond));
    int32_t offset = 0;
    return platform::localOffset(seconds, &offset) ? offset : 0;
}

CivilTime Zone::civilAt(int64_t epochMs) const { return utcFromEpochMs(epochMs, offsetAt(epochMs)); }

bool Zone::epochMsOf(const CivilTime &local, int64_t *epochMs) const {
    if (local.year < INT32_MIN / 2 || local.year > INT32_MAX / 2) return false;
    switch (kind_) {
    case Kind::Fixed: return epochMsFromUtc(local, epochMs, fixedOffset_);
    case Kind::Rules: {
        UErrorCode status = U_ZERO_ERROR;
        icu::GregorianCalendar calendar(*rules_, status);
        if (U_FAILURE(status)) return false;
        calendar.setGregorianChange(U_DATE_MIN, status);  // proleptic, as ISO 8601 counts
        calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        // ICU's calendar counts years only so far (some 5.8 million either way).
        if (local.year < calendar.getMinimum(UCAL_EXTENDED_YEAR) || local.year > calendar.getMaximum(UCAL_EXTENDED_YEAR))
            return false;
        calendar.clear();
        calendar.set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(local.year));
        calendar.set(UCAL_MONTH, local.month - 1);
        calendar.set(UCAL_DATE, local.day);
        calendar.set(UCAL_HOUR_OF_DAY, local.hour);
        calendar.set(UCAL_MINUTE, local.minute);
        calendar.set(UCAL_SECOND, local.second);
        calendar.set(UCAL_MILLISECOND, local.millisecond);
        const UDate instant = calendar.getTime(status);
        constexpr double kMsLimit = 9223372036854775808.0;  // 2^63: what an int64_t holds, and no more
        if (U_FAILURE(status) || !(instant >= -kMsLimit && instant < kMsLimit)) return false;
        *epochMs = static_cast<int64_t>(instant);
        return true;
    }
    case Kind::Local: break;
    }
    struct tm fields{};
    fields.tm_year = static_cast<int>(local.year - 1900);
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    fields.tm_isdst = -1;  // the C library decides whether summer time is in force
    fields.tm_wday = -1;   // mktime sets it only when it succeeds
    const time_t seconds = std::mktime(&fields);
    int64_t ms = 0;
    if (fields.tm_wday < 0 || __builtin_mul_overflow(static_cast<int64_t>(seconds), kMsPerSecond, &ms) ||
        __builtin_add_overflow(ms, local.millisecond, &ms))
        return false;
    *epochMs = ms;
    return true;
}

}  // namespace orvolog::tool
