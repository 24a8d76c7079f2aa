// The time zone orvolog-format shows and reads times in: the --tz zone, or
// the process's local time; and the clock. Shared by the select stage (times without an
// offset in --since and --until) and the render stage (ISO timestamps), so
// both read and show a local time alike.
//
// A zone gives the offset in force at each instant, daylight saving time
// included: a named zone follows its rules in the time-zone database (those
// the C library follows under TZ=, see zones/zone_rules.h), a fixed offset
// never changes, and local time follows the C library (TZ and the system's
// zone).
#ifndef ORVOLOG_TOOL_ZONE_H
#define ORVOLOG_TOOL_ZONE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zone_rules.h"

namespace orvolog::tool {

// The calendar fields of a time in some zone: proleptic Gregorian calendar,
// month 1 to 12, day 1 to 31, hour 0 to 23.
struct CivilTime {
    int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Milliseconds since the epoch of a time given in UTC or at a fixed offset
// (seconds east of UTC), and the way back. Fields out of their ranges carry
// over (month 13 is January of the next year), so callers can step days and
// hours by arithmetic. false, with epochMs untouched, for a time beyond what
// 64-bit milliseconds hold; every instant of that range has its fields.
bool epochMsFromUtc(const CivilTime &civil, int64_t *epochMs, int32_t offsetSeconds = 0);
CivilTime utcFromEpochMs(int64_t ms, int32_t offsetSeconds = 0);

// The system clock, in milliseconds since the epoch: the now of the times
// that are read relative to it.
int64_t currentTimeMs();

// A zone is cheap to copy (the rules are shared, never changed) and its
// const members may be called from several threads at once.
class Zone {
public:
    // The process's local time, as the C library keeps it.
    static Zone local();

    // The zone of a --tz value, taken as the core takes it: "UTC", "GMT",
    // "Z" and the fixed offsets "UTC+05:30", "GMT-8" (east of Greenwich);
    // any other name is a zone of the time-zone database ("Europe/Berlin",
    // "GMT0", "Etc/GMT+5") with its rules. nullopt with a message for a name
    // neither knows.
    static std::optional<Zone> named(std::string_view name, std::string *error);

    // The accepted names in one phrase, for --help and the error message.
    static std::string_view forms();

    // Where the rules of named zones come from, for --version: "tzdata 2025b
    // in /usr/share/zoneinfo (the system's time-zone database)".
    static std::string rulesSource();

    // The offset from UTC, in seconds, in force at the instant.
    int32_t offsetAt(int64_t epochMs) const;

    // The local calendar fields of the instant.
    CivilTime civilAt(int64_t epochMs) const;

    // The instant of a local time, by one rule for every kind of zone,
    // local time included: a local time that a change of offset skips reads
    // as the first instant after the gap (02:30 on the spring day in
    // Europe/Berlin is 03:00 summer time); one that a change repeats reads
    // as its first occurrence. false when the time is beyond what the
    // calendar can hold.
    bool epochMsOf(const CivilTime &local, int64_t *epochMs) const;

private:
    enum class Kind { Local, Fixed, Rules };
    Zone(Kind kind, int32_t fixedOffset, zones::Rules rules)
        : kind_(kind), fixedOffset_(fixedOffset), rules_(rules) {}

    Kind kind_;
    int32_t fixedOffset_;  // Fixed: seconds east of UTC
    zones::Rules rules_;   // Rules
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_ZONE_H
