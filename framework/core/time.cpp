// Time zones by name and the breakdown of epoch seconds into calendar time.
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "orvoLogHost.h"
#include "zone_rules.h"

namespace {

// The standard offset of a zone of the time-zone database, as it is now.
bool databaseStandardOffset(const char *zone, int32_t *seconds) {
    orvolog::zones::Rules rules;
    if (!orvolog::zones::Rules::Load(zone, &rules)) return false;
    *seconds = rules.StandardOffsetAt(static_cast<int64_t>(std::time(nullptr)));
    return true;
}

// Each thread keeps its last answer for a zone name, so that a caller asking
// once a line pays for the database lookup once a name. Only plain values
// are kept: nothing here needs releasing at a thread's end.
struct LastZoneAnswer {
    char name[64];  // empty: none; longer names are not kept
    bool known;
    int32_t offset;
};
thread_local LastZoneAnswer tLastAnswer{};

bool rememberedDatabaseOffset(const char *zone, int32_t *seconds) {
    LastZoneAnswer &last = tLastAnswer;
    const size_t length = std::strlen(zone);
    const bool keepable = length != 0 && length < sizeof last.name;
    if (!keepable || std::strcmp(last.name, zone) != 0) {
        int32_t offset = 0;
        const bool known = databaseStandardOffset(zone, &offset);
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

#if defined(_WIN32)
bool localCalendar(int64_t seconds, struct tm *out) {
    const time_t t = static_cast<time_t>(seconds);
    return _localtime64_s(out, &t) == 0;
}
#else
// The C library's local time, asked one thread at a time. It serializes
// these calls under a lock of its own already, and the calls are rare (a
// thread asks about two seconds a minute, see below), so this lock costs
// nothing; what it adds is an order the thread sanitizer can see between the
// zone names the C library writes while it reads a zone (in one thread) and
// the reads of those names (in another), which the C library's own lock does
// not show it.
std::mutex cLibraryLocalLock;

bool cLibraryLocal(int64_t seconds, struct tm *out) {
    const time_t t = static_cast<time_t>(seconds);
    const std::lock_guard<std::mutex> lock(cLibraryLocalLock);
    return localtime_r(&t, out) != nullptr;
}

// The C library's local time takes its time zone lock on every call, which
// threads formatting at once would queue for. So each thread asks it about
// the first and the last second of a minute only: where both have the same
// offset, zone name and daylight flag, and each is the UTC calendar moved by
// that offset (no leap second counted in), no change falls within the minute,
// and every second of it is the UTC calendar moved by the offset, as the C
// library has it. A minute with a change is asked second by second. A thread
// keeps the minutes it asked about, as many as kLocalMinutes, for records
// whose times come and go; it forgets them all when TZ differs from what it
// was then (a zone read again under the same TZ, by tzset, is not noticed).
struct LocalMinute {
    bool made = false;
    bool steady = false;  // no change within the minute: offset, isDst and zone hold for all of it
    int64_t first = 0;    // the minute's first second
    long offset = 0;
    int isDst = 0;
    const char *zone = nullptr;
};

constexpr size_t kLocalMinutes = 64;

struct LocalMinutes {
    bool tzKnown = false;  // tz holds TZ as the minutes were made under it
    bool tzSet = false;
    char tz[128] = "";
    LocalMinute minutes[kLocalMinutes];
};
thread_local LocalMinutes tLocalMinutes;

// Whether TZ is what the minutes were made under.
bool sameTz(const LocalMinutes &kept, const char *tz) {
    if (!kept.tzKnown) return false;
    if (tz == nullptr) return !kept.tzSet;
    return kept.tzSet && std::strcmp(kept.tz, tz) == 0;
}

// Forgets every minute, for TZ as it is now; false when TZ is too long to
// keep, so that no minute is kept.
bool forgetMinutes(LocalMinutes *kept, const char *tz) {
    for (LocalMinute &minute : kept->minutes) minute.made = false;
    kept->tzKnown = tz == nullptr || std::strlen(tz) < sizeof kept->tz;
    kept->tzSet = tz != nullptr;
    std::snprintf(kept->tz, sizeof kept->tz, "%s", kept->tzKnown && tz != nullptr ? tz : "");
    return kept->tzKnown;
}

// Whether a local calendar is the UTC calendar of its second moved by its
// offset.
bool shiftedUtc(int64_t seconds, const struct tm &local) {
    struct tm shifted{};
    return utcCalendar(seconds + local.tm_gmtoff, &shifted) && shifted.tm_year == local.tm_year &&
           shifted.tm_yday == local.tm_yday && shifted.tm_hour == local.tm_hour && shifted.tm_min == local.tm_min &&
           shifted.tm_sec == local.tm_sec;
}

// A zone name kept for the rest of the process, as the C library keeps its
// own: a breakdown may be read long after the C library read its zone again.
struct KeptZoneName {
    const KeptZoneName *next;
    char text[1];  // and the rest of the block
};
std::atomic<const KeptZoneName *> keptZoneNames{nullptr};

const char *keptZoneName(const char *name) {
    if (name == nullptr) return nullptr;
    const KeptZoneName *head = keptZoneNames.load(std::memory_order_acquire);
    for (const KeptZoneName *kept = head; kept != nullptr; kept = kept->next)
        if (std::strcmp(kept->text, name) == 0) return kept->text;
    const size_t length = std::strlen(name);
    auto *made = static_cast<KeptZoneName *>(std::malloc(sizeof(KeptZoneName) + length));
    if (made == nullptr) return nullptr;
    std::memcpy(made->text, name, length + 1);
    made->next = head;
    // Another thread may keep the same name meanwhile: then both are kept.
    while (!keptZoneNames.compare_exchange_weak(head, made, std::memory_order_acq_rel, std::memory_order_acquire))
        made->next = head;
    return made->text;
}

bool sameZoneName(const char *one, const char *other) {
    return one == other || (one != nullptr && other != nullptr && std::strcmp(one, other) == 0);
}

// Makes the minute the one that begins at first.
void makeMinute(LocalMinute *minute, int64_t first) {
    constexpr int64_t kLast = 59;
    struct tm start{}, end{};
    minute->made = true;
    minute->first = first;
    minute->steady = cLibraryLocal(first, &start) && cLibraryLocal(first + kLast, &end) &&
                     start.tm_gmtoff == end.tm_gmtoff && start.tm_isdst == end.tm_isdst &&
                     sameZoneName(start.tm_zone, end.tm_zone) && shiftedUtc(first, start) &&
                     shiftedUtc(first + kLast, end);
    minute->offset = start.tm_gmtoff;
    minute->isDst = start.tm_isdst;
    minute->zone = minute->steady ? keptZoneName(start.tm_zone) : nullptr;
    minute->steady = minute->steady && (start.tm_zone == nullptr || minute->zone != nullptr);
}

bool localCalendar(int64_t seconds, struct tm *out) {
    constexpr int64_t kMinute = 60;
    if (seconds < INT64_MIN + kMinute || seconds > INT64_MAX - kMinute) return cLibraryLocal(seconds, out);
    LocalMinutes &kept = tLocalMinutes;
    const char *tz = std::getenv("TZ");
    if (!sameTz(kept, tz) && !forgetMinutes(&kept, tz)) return cLibraryLocal(seconds, out);
    const int64_t rest = seconds % kMinute;
    const int64_t first = seconds - (rest < 0 ? rest + kMinute : rest);
    LocalMinute &minute = kept.minutes[static_cast<uint64_t>(first / kMinute) % kLocalMinutes];
    if (!minute.made || minute.first != first) makeMinute(&minute, first);
    if (!minute.steady || !utcCalendar(seconds + minute.offset, out)) return cLibraryLocal(seconds, out);
    out->tm_isdst = minute.isDst;
    out->tm_gmtoff = minute.offset;
    out->tm_zone = minute.zone;
    return true;
}
#endif

int breakDown(int64_t seconds, struct tm *out, bool utc) {
    if (out == nullptr) return 3;
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return 1;
    struct tm result{};
    const bool ok = utc ? utcCalendar(seconds, &result) : localCalendar(seconds, &result);
    // Years past four digits are outside the calendar the core serves.
    if (!ok || result.tm_year < 1 - 1900 || result.tm_year > 9999 - 1900) return 1;
    *out = result;
    return 0;
}

}  // namespace

extern "C" {

int TimeZoneToOffset(const char *zone, int32_t *seconds) {
    if (zone == nullptr || seconds == nullptr) return 3;
    // A fixed-offset form first ("GMT-8" is 8 hours west), then the zones of
    // the time-zone database, which also hold "GMT0" and "Etc/GMT+5".
    int32_t offset = 0;
    if (!orvolog::zones::FixedOffsetOf(zone, &offset) && !rememberedDatabaseOffset(zone, &offset)) return 1;
    *seconds = offset;
    return 0;
}

int orvoLogOs_gmtime_r(int64_t seconds, struct tm *out) { return breakDown(seconds, out, true); }

int orvoLogOs_localtime_r(int64_t seconds, struct tm *out) { return breakDown(seconds, out, false); }

}  // extern "C"
