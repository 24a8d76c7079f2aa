// Time zones by name and the breakdown of epoch seconds into calendar time.
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "orvoLogHost.h"

namespace {

// "+05:30", "-8", "+0530", "+5:00": sign, hours, optional minutes.
bool parseFixedOffset(const char *text, int32_t *seconds) {
    if (*text != '+' && *text != '-') return false;
    const int sign = *text == '-' ? -1 : 1;
    ++text;
    int digits[4];
    int count = 0;
    bool colon = false;
    for (; *text != '\0'; ++text) {
        if (*text == ':' && !colon && (count == 1 || count == 2)) {
            colon = true;
            if (count == 1) {  // "5:30" reads as hours 05
                digits[1] = digits[0];
                digits[0] = 0;
                count = 2;
            }
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(*text)) || count == 4) return false;
        digits[count++] = *text - '0';
    }
    int hours = 0, minutes = 0;
    switch (count) {
    case 1: hours = digits[0]; break;
    case 2: hours = digits[0] * 10 + digits[1]; break;
    case 3:
        if (colon) return false;
        hours = digits[0];
        minutes = digits[1] * 10 + digits[2];
        break;
    case 4:
        hours = digits[0] * 10 + digits[1];
        minutes = digits[2] * 10 + digits[3];
        break;
    default: return false;
    }
    if (colon && count != 4) return false;
    if (hours > 18 || minutes > 59) return false;
    *seconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

bool ianaStandardOffset(const char *zone, int32_t *seconds) {
    std::unique_ptr<icu::TimeZone> tz(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    if (!tz || *tz == icu::TimeZone::getUnknown()) return false;
    *seconds = tz->getRawOffset() / 1000;
    return true;
}

// Each thread keeps its last answer for a zone name, so that a caller asking
// once a line pays for ICU's zone lookup once a name. Only plain values are
// kept: nothing here outlives ICU or needs releasing at a thread's end.
struct LastZoneAnswer {
    char name[64];  // empty: none; longer names are not kept
    bool known;
    int32_t offset;
};
thread_local LastZoneAnswer tLastAnswer{};

bool rememberedIanaOffset(const char *zone, int32_t *seconds) {
    LastZoneAnswer &last = tLastAnswer;
    const size_t length = std::strlen(zone);
    const bool keepable = length != 0 && length < sizeof last.name;
    if (!keepable || std::strcmp(last.name, zone) != 0) {
        int32_t offset = 0;
        const bool known = ianaStandardOffset(zone, &offset);
        if (!keepable) {
            *seconds = offset;
            return known;
        }
        std::memcpy(last.name, zone, length + 1);
        last.known = known;
        last.offset = offset;
    }
    if (last.known) *seconds = last.offset;
    return last.known;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (eras of 400 years, each of 146,097 days, starting on March 1 so
// that the leap day ends a year).
int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// UTC broken down by arithmetic, as gmtime_r does it, but without the C
// library's time zone lock, which threads formatting at once would queue
// for. false beyond the years an int holds.
bool utcCalendar(int64_t seconds, struct tm *out) {
    constexpr int64_t kDay = 86400;
    int64_t days = seconds / kDay, rest = seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX) return false;
    *out = tm{};
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_mon = month - 1;
    out->tm_mday = day;
    out->tm_hour = static_cast<int>(rest / 3600);
    out->tm_min = static_cast<int>(rest / 60 % 60);
    out->tm_sec = static_cast<int>(rest % 60);
    out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out->tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
#if !defined(_WIN32)
    out->tm_zone = "GMT";
#endif
    return true;
}

int breakDown(int64_t seconds, struct tm *out, bool utc) {
    if (out == nullptr) return 3;
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return 1;
    struct tm result{};
#if defined(_WIN32)
    const bool ok = utc ? utcCalendar(seconds, &result) : _localtime64_s(&result, &t) == 0;
#else
    const bool ok = utc ? utcCalendar(seconds, &result) : localtime_r(&t, &result) != nullptr;
#endif
    // Years past four digits are outside the calendar the core serves.
    if (!ok || result.tm_year < 1 - 1900 || result.tm_year > 9999 - 1900) return 1;
    *out = result;
    return 0;
}

}  // namespace

extern "C" {

int TimeZoneToOffset(const char *zone, int32_t *seconds) {
    if (zone == nullptr || seconds == nullptr) return 3;
    int32_t offset = 0;
    if (std::strcmp(zone, "UTC") == 0 || std::strcmp(zone, "GMT") == 0 || std::strcmp(zone, "Z") == 0) {
        offset = 0;
    } else if ((std::strncmp(zone, "UTC", 3) == 0 || std::strncmp(zone, "GMT", 3) == 0)) {
        if (!parseFixedOffset(zone + 3, &offset)) return 1;
    } else if (!rememberedIanaOffset(zone, &offset)) {
        return 1;
    }
    *seconds = offset;
    return 0;
}

int orvoLogOs_gmtime_r(int64_t seconds, struct tm *out) { return breakDown(seconds, out, true); }

int orvoLogOs_localtime_r(int64_t seconds, struct tm *out) { return breakDown(seconds, out, false); }

}  // extern "C"
