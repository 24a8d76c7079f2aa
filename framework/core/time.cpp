// Time zones by name and the breakdown of epoch seconds into calendar time.
#include <cctype>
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

int breakDown(int64_t seconds, struct tm *out, bool utc) {
    if (out == nullptr) return 3;
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return 1;
    struct tm result{};
#if defined(_WIN32)
    const bool ok = (utc ? _gmtime64_s(&result, &t) : _localtime64_s(&result, &t)) == 0;
#else
    const bool ok = (utc ? gmtime_r(&t, &result) : localtime_r(&t, &result)) != nullptr;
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
