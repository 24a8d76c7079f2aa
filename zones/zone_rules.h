// Time zones by name, for the logging core, the formatting library and the
// tool alike, so that all three read a name the same way:
//  - the fixed-offset forms "UTC", "GMT", "Z", "UTC+05:30", "GMT-8": hours
//    east of Greenwich, the opposite of the sign in POSIX TZ strings and in
//    the database's own "Etc/GMT+5";
//  - every other name is a zone of the time-zone database, with the rules the
//    C library follows under TZ= for it.
//
// Where the rules come from: on Linux the system's database (TZDIR, else
// /usr/share/zoneinfo), the files the C library itself reads, kept current
// by the distribution, so a zone the system gains is known without
// rebuilding. On Windows the build ships the same database, compiled with
// zic from Debian's tzdata source package of the version the Linux side
// uses, in the folder zoneinfo beside the program's and the DLLs' own files
// (TZDIR, where set, names another).
//
// The files are read by Abseil's time-zone library (cctz), which follows the
// transitions of each file and, past its last one, the rule of its POSIX TZ
// footer, as the C library does. It reads the files within the process: it
// sets no environment variable and changes nothing the host sees. Each zone
// is read once per process and kept, immutable, for the rest of it; its
// const operations may be called from any thread.
#ifndef ORVOLOG_ZONE_RULES_H
#define ORVOLOG_ZONE_RULES_H

#include <cstddef>
#include <cstdint>

#include <absl/time/time.h>

namespace orvolog::zones {

// The offset of a fixed-offset form, in seconds east of Greenwich: "UTC",
// "GMT", "Z", or "UTC"/"GMT" followed by a sign and hours, with or without
// minutes ("+05:30", "+0530", "-8", "+5:00"), at most 18 hours. false for
// anything else.
bool FixedOffsetOf(const char *name, int32_t *seconds);

// A span of seconds since the epoch in which a zone's offset stays the same:
// [start, end).
struct Period {
    int64_t start;
    int64_t end;
    int32_t offset;  // seconds east of UTC
};

// The rules of one zone of the database. Cheap to copy (a reference to the
// zone the process keeps) and trivially destructible, so it may sit in a
// block of any allocator.
class Rules {
public:
    // The zone of a database name ("Europe/Berlin", "GMT0", "EST5EDT"); false
    // when the database holds no such zone, or for a name that could reach
    // outside the database's folder (absolute, with "..", or with ':').
    static bool Load(const char *name, Rules *rules);

    int32_t OffsetAt(int64_t seconds) const;

    // The period that holds the instant. Far from the calendar's years (more
    // than about 300,000 years from the epoch) the period is the instant
    // alone.
    Period PeriodAt(int64_t seconds) const;

    // The offset of standard time (daylight saving time not in force) at the
    // instant, or the last one before it; the offset in force where the zone
    // never had one.
    int32_t StandardOffsetAt(int64_t seconds) const;

private:
    absl::TimeZone zone_;
};

// Where the rules come from, for a program's version text.
struct DataSource {
    char folder[1024];   // the database's folder
    char version[64];    // its tzdata version ("2025b"), empty when the folder does not say
    bool namedByTzdir;   // the folder is TZDIR's
    const char *origin;  // what the folder holds, when TZDIR does not name it
};
void DescribeData(DataSource *source);

}  // namespace orvolog::zones

#endif  // ORVOLOG_ZONE_RULES_H
