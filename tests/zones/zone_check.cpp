// The check of named zones against the C library (see zone_check.h).
#include "zone_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "zone.h"
#include "zone_rules.h"

namespace orvolog::test {
namespace {

using tool::CivilTime;
using tool::Zone;

constexpr int kYears[] = {1970, 2000, 2026, 2037, 2100, 2500};
constexpr int64_t kDay = 86400;
// The lines are compared a day inside the years 1 to 9999, which the
// library's calendar shows.
constexpr int64_t kFirstLineSecond = -62135596800 + kDay;
constexpr int64_t kLastLineSecond = 253402300799 - kDay;

std::string describe(const std::string &zone, int64_t seconds) {
    const CivilTime utc = tool::utcFromEpochMs(seconds * 1000);
    char text[96];
    std::snprintf(text, sizeof text, "%s at %04" PRId64 "-%02d-%02dT%02d:%02d:%02dZ (@%" PRId64 ")", zone.c_str(),
                  utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, seconds);
    return text;
}

struct MessageDeleter {
    void operator()(LogMessage *m) const { orvoLogDestroyMessage(m); }
};

// The library's date and time fields of an instant in a zone.
std::string lineAt(LogMessage *message, const char *zone, int64_t ms) {
    orvoLogSetMsgTimestamp(message, ms);
    char *line = nullptr;
    if (LogFormatMessage(nullptr, nullptr, nullptr, zone, ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, message,
                         nullptr, &line) != ORVOLOG_OK ||
        line == nullptr)
        return "(no line)";
    std::string text = line;
    orvoLogFree(line);
    return text;
}

#if !defined(_WIN32)
// The C library's offset under TZ=zone, which the caller has set.
int32_t cLibraryOffset(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields{};
    return localtime_r(&t, &fields) != nullptr ? static_cast<int32_t>(fields.tm_gmtoff) : INT32_MIN;
}

// TZ for the scope, as the C library reads it.
class TzFor {
public:
    explicit TzFor(const std::string &zone) {
        if (const char *tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TzFor() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};
#endif

// The local time of a wall-clock second (a local time read as UTC).
CivilTime wallTime(int64_t wallSeconds) { return tool::utcFromEpochMs(wallSeconds * 1000); }

// Around a change from offset before to offset after at the instant change:
// a gap's local times read as the change's instant, an overlap's as their
// first occurrence, with the offset before.
void checkChange(const Zone &zone, const std::string &kind, const std::string &name, int64_t change, int32_t before,
                 int32_t after, ZoneCheck *check) {
    if (before == after) return;
    struct Reading {
        int64_t wall;
        int64_t instant;
    };
    // The first and last local second of the gap or overlap, and the one after.
    const Reading gap[] = {{change + before, change}, {change + after - 1, change}, {change + after, change}};
    const Reading overlap[] = {
        {change + after, change + after - before}, {change + before - 1, change - 1},
        {change + before, change + before - after}};
    for (const Reading &reading : after > before ? gap : overlap) {
        int64_t ms = 0;
        if (!zone.epochMsOf(wallTime(reading.wall), &ms) || ms != reading.instant * 1000) {
            const CivilTime local = wallTime(reading.wall);
            char text[64];
            std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02d", local.year, local.month,
                          local.day, local.hour, local.minute, local.second);
            check->faults.push_back(describe(name, change) + ": " + kind + " reads local " + text + " as @" +
                                    std::to_string(ms / 1000) + ", expected @" + std::to_string(reading.instant));
        }
    }
}

void checkZone(const std::string &name, std::vector<ZoneInstant> instants, LogMessage *message, ZoneCheck *check) {
    int32_t standard = 0;
    std::string error;
    const std::optional<Zone> zone = Zone::named(name, &error);
    if (TimeZoneToOffset(name.c_str(), &standard) != 0 || !zone) {
        check->faults.push_back(name + ": unknown to the core or the tool (" + error + ")");
        return;
    }
#if !defined(_WIN32)
    const TzFor tz(name);
    for (const ZoneInstant &instant : instants) {
        const int32_t now = cLibraryOffset(instant.seconds);
        if (now != instant.offset)
            check->faults.push_back(describe(name, instant.seconds) + ": the C library gives " + std::to_string(now) +
                                    " now, the table " + std::to_string(instant.offset) +
                                    " (a table of another database?)");
    }
    // The changes the rules know in the table's years, against the C library
    // too, so that a change only the rules have is seen.
    zones::Rules rules;
    if (zones::Rules::Load(name.c_str(), &rules)) {
        for (const int year : kYears) {
            int64_t startMs = 0, endMs = 0;
            tool::epochMsFromUtc({year, 1, 1, 0, 0, 0, 0}, &startMs);
            tool::epochMsFromUtc({year + 1, 1, 1, 0, 0, 0, 0}, &endMs);
            const int64_t start = startMs / 1000, end = endMs / 1000;
            for (int64_t at = start; at < end;) {
                const int64_t change = rules.PeriodAt(at).end;
                if (change >= end) break;
                for (const int64_t seconds : {change - 1, change, change + 1})
                    instants.push_back({name, seconds, cLibraryOffset(seconds)});
                at = change;
            }
        }
    }
#endif
    std::sort(instants.begin(), instants.end(),
              [](const ZoneInstant &a, const ZoneInstant &b) { return a.seconds < b.seconds; });
    // The zone's lines are made forwards and then backwards, one after the
    // other, so that the library's kept period of the zone serves the next
    // instant wherever it holds it (the zone's own line only, which a line
    // in UTC in between would replace).
    std::vector<std::string> forwards, backwards(instants.size());
    for (const ZoneInstant &instant : instants) forwards.push_back(lineAt(message, name.c_str(), instant.seconds * 1000));
    for (size_t i = instants.size(); i-- > 0;) backwards[i] = lineAt(message, name.c_str(), instants[i].seconds * 1000);
    for (size_t i = 0; i < instants.size(); ++i) {
        const ZoneInstant &instant = instants[i];
        ++check->instants;
        const int32_t toolOffset = zone->offsetAt(instant.seconds * 1000);
        if (toolOffset != instant.offset)
            check->faults.push_back(describe(name, instant.seconds) + ": the tool's offset is " +
                                    std::to_string(toolOffset) + ", expected " + std::to_string(instant.offset));
        if (instant.seconds < kFirstLineSecond || instant.seconds > kLastLineSecond) continue;
        const std::string expected = lineAt(message, "UTC", (instant.seconds + instant.offset) * 1000);
        for (const std::string *line : {&forwards[i], &backwards[i]})
            if (*line != expected)
                check->faults.push_back(describe(name, instant.seconds) + ": the library's line is \"" + *line +
                                        "\", expected \"" + expected + "\"");
    }
    for (size_t i = 1; i < instants.size(); ++i) {
        const ZoneInstant &before = instants[i - 1], &at = instants[i];
        if (at.seconds != before.seconds + 1) continue;
        checkChange(*zone, "--tz", name, at.seconds, before.offset, at.offset, check);
#if !defined(_WIN32)
        checkChange(Zone::local(), "local time under TZ=", name, at.seconds, before.offset, at.offset, check);
#endif
    }
}

}  // namespace

bool readZoneTable(const std::string &path, ZoneTable *table, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    ZoneTable made;
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        if (number == 1) {
            std::string hash, word;
            if (!(words >> hash >> word >> made.version) || hash != "#" || word != "version") {
                *error = path + ":1: not \"# version VERSION\"";
                return false;
            }
            continue;
        }
        ZoneInstant instant;
        if (!(words >> instant.zone >> instant.seconds >> instant.offset)) {
            *error = path + ":" + std::to_string(number) + ": not \"ZONE SECONDS OFFSET\"";
            return false;
        }
        made.instants.push_back(instant);
    }
    if (number == 0) {
        *error = path + ": empty";
        return false;
    }
    *table = std::move(made);
    return true;
}

ZoneCheck checkZoneTable(const ZoneTable &table) {
    ZoneCheck check;
    const std::unique_ptr<LogMessage, MessageDeleter> message(orvoLogCreateMessage());
    orvoLogSetMsgType(message.get(), ORVOLOG_MSG_APPLICATION);
    // The table's instants of one zone stand together, in the table's order
    // of zones.
    std::vector<std::string> order;
    std::map<std::string, std::vector<ZoneInstant>> byZone;
    for (const ZoneInstant &instant : table.instants) {
        std::vector<ZoneInstant> &of = byZone[instant.zone];
        if (of.empty()) order.push_back(instant.zone);
        of.push_back(instant);
    }
    for (const std::string &zone : order) checkZone(zone, byZone[zone], message.get(), &check);
    return check;
}

}  // namespace orvolog::test
