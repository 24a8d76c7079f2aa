// The tool's time zones: the offset in force at an instant, both sides of
// each change to and from summer time, compared with what the C library
// gives under TZ= for the same zone; local times read back into instants;
// calendar arithmetic.
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "time_cases.h"
#include "zone.h"

namespace {

using orvolog::test::utcMs;
using orvolog::test::zoneNamed;
using orvolog::test::ScopedTz;
using orvolog::tool::CivilTime;
using orvolog::tool::Zone;

// The C library's local time under TZ naming a zone of the time zone
// database is POSIX's; Windows' C library knows no such names.
#if !defined(_WIN32)
int32_t cLibraryOffset(const std::string &zone, int64_t ms) {
    const ScopedTz tz(zone);
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm fields{};
    localtime_r(&seconds, &fields);
    return static_cast<int32_t>(fields.tm_gmtoff);
}

struct OffsetCase {
    const char *zone;
    const char *utc;
    int32_t offset;  // seconds east of UTC
};

TEST(ZoneTest, NamedZoneGivesTheOffsetInForceAtEachInstantAsTheCLibraryDoes) {
    const OffsetCase cases[] = {
        // Europe/Berlin, 2026: summer time from 01:00 UTC on 29 March to 01:00 UTC on 25 October.
        {"Europe/Berlin", "2026-03-29T00:59:59", 3600},
        {"Europe/Berlin", "2026-03-29T01:00:00", 7200},
        {"Europe/Berlin", "2026-07-16T12:00:00", 7200},
        {"Europe/Berlin", "2026-10-25T00:59:59", 7200},
        {"Europe/Berlin", "2026-10-25T01:00:00", 3600},
        {"Europe/Berlin", "2000-01-01T00:00:00", 3600},
        {"Europe/Berlin", "2100-07-01T00:00:00", 7200},
        // America/Los_Angeles, 2026: 8 March 10:00 UTC and 1 November 09:00 UTC.
        {"America/Los_Angeles", "2026-03-08T09:59:59", -28800},
        {"America/Los_Angeles", "2026-03-08T10:00:00", -25200},
        {"America/Los_Angeles", "2026-11-01T08:59:59", -25200},
        {"America/Los_Angeles", "2026-11-01T09:00:00", -28800},
        {"America/Los_Angeles", "2100-01-01T00:00:00", -28800},
        // Australia/Lord_Howe changes by half an hour: +11 to +10:30 and back.
        {"Australia/Lord_Howe", "2026-04-04T14:59:59", 39600},
        {"Australia/Lord_Howe", "2026-04-04T15:00:00", 37800},
        {"Australia/Lord_Howe", "2026-10-03T15:29:59", 37800},
        {"Australia/Lord_Howe", "2026-10-03T15:30:00", 39600},
    };
    for (const OffsetCase &c : cases) {
        const int64_t ms = utcMs(c.utc);
        EXPECT_EQ(zoneNamed(c.zone).offsetAt(ms), c.offset) << c.zone << " at " << c.utc;
        EXPECT_EQ(cLibraryOffset(c.zone, ms), c.offset) << "the C library, " << c.zone << " at " << c.utc;
        const ScopedTz tz(c.zone);
        EXPECT_EQ(Zone::local().offsetAt(ms), c.offset) << "local time under TZ=" << c.zone << " at " << c.utc;
    }
    // One zone of each kind asked in turn, forwards and then backwards, so
    // that each change's instant comes both after the second before it and
    // before it.
    for (const char *name : {"Europe/Berlin", "America/Los_Angeles", "Australia/Lord_Howe"}) {
        const Zone named = zoneNamed(name);
        const ScopedTz tz(name);
        const Zone local = Zone::local();
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < std::size(cases); ++i) {
                const OffsetCase &c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
                if (std::string(c.zone) != name) continue;
                EXPECT_EQ(named.offsetAt(utcMs(c.utc)), c.offset) << name << " at " << c.utc << ", pass " << pass;
                EXPECT_EQ(local.offsetAt(utcMs(c.utc)), c.offset) << "TZ=" << name << " at " << c.utc << ", pass " << pass;
            }
        }
    }
}
#endif

TEST(ZoneTest, FixedOffsetsKeepTheCoresMeaningAndUnknownNamesAreRefused) {
    const struct {
        const char *name;
        int32_t offset;
    } fixed[] = {{"UTC", 0}, {"GMT", 0}, {"Z", 0}, {"UTC+05:30", 19800}, {"GMT-8", -28800}, {"UTC-0930", -34200}};
    for (const auto &c : fixed) {
        const Zone zone = zoneNamed(c.name);
        EXPECT_EQ(zone.offsetAt(utcMs("2026-01-15T00:00:00")), c.offset) << c.name;
        EXPECT_EQ(zone.offsetAt(utcMs("2026-07-15T00:00:00")), c.offset) << c.name;
    }
    for (const char *unknown : {"Mars/Olympus_Mons", "UTC+25", "GMT+5:3", ""}) {
        std::string error;
        EXPECT_FALSE(Zone::named(unknown, &error)) << unknown;
        EXPECT_NE(error.find(std::string("\"") + unknown + "\""), std::string::npos) << error;
    }
}

struct LocalCase {
    const char *zone;  // null: local time under TZ=Europe/Berlin
    CivilTime local;
    const char *utc;
};

TEST(ZoneTest, LocalTimesReadBackIntoInstantsThroughSkippedAndRepeatedHours) {
    const LocalCase cases[] = {
        {"Europe/Berlin", {2026, 7, 16, 14, 0, 0, 250}, "2026-07-16T12:00:00"},
        {"Europe/Berlin", {2026, 12, 21, 22, 40, 0, 0}, "2026-12-21T21:40:00"},
        // 02:00 to 03:00 does not happen on 29 March: 02:30 is the first time after the gap.
        {"Europe/Berlin", {2026, 3, 29, 2, 30, 0, 0}, "2026-03-29T01:00:00"},
        // 02:00 to 03:00 happens twice on 25 October: the first occurrence counts.
        {"Europe/Berlin", {2026, 10, 25, 2, 30, 0, 0}, "2026-10-25T00:30:00"},
        {"America/Los_Angeles", {2026, 11, 1, 1, 30, 0, 0}, "2026-11-01T08:30:00"},
        {"Australia/Lord_Howe", {2026, 10, 4, 2, 15, 0, 0}, "2026-10-03T15:30:00"},
        {"UTC+05:30", {2026, 12, 21, 0, 0, 0, 0}, "2026-12-20T18:30:00"},
        {"Europe/Berlin", {1900, 1, 1, 0, 0, 0, 0}, "1899-12-31T23:00:00"},
#if !defined(_WIN32)  // local time under TZ=Europe/Berlin, which Windows' C library does not know
        {nullptr, {2026, 7, 16, 14, 0, 0, 250}, "2026-07-16T12:00:00"},
        {nullptr, {2026, 12, 21, 22, 40, 0, 0}, "2026-12-21T21:40:00"},
#endif
    };
    for (const LocalCase &c : cases) {
        const ScopedTz tz("Europe/Berlin");
        const Zone zone = c.zone != nullptr ? zoneNamed(c.zone) : Zone::local();
        int64_t ms = -1;
        ASSERT_TRUE(zone.epochMsOf(c.local, &ms)) << (c.zone ? c.zone : "local") << " " << c.utc;
        EXPECT_EQ(ms, utcMs(c.utc, c.local.millisecond)) << (c.zone ? c.zone : "local") << " " << c.utc;
    }
}

// One rule for the --tz zone and for local time under TZ= (where the C
// library's own mktime would read a gap's time as shifted by the change and
// an overlap's as it likes): a local time in a gap is the first instant
// after the gap, one that occurs twice its first occurrence.
TEST(ZoneTest, GapsAndOverlapsReadAlikeWithTzAndUnderTz) {
    const struct {
        const char *zone;
        CivilTime local;
        const char *utc;
        int ms;
    } cases[] = {
        // Europe/Berlin: 02:00 to 03:00 is skipped on 29 March 2026 and happens twice on 25 October.
        {"Europe/Berlin", {2026, 3, 29, 2, 14, 0, 0}, "2026-03-29T01:00:00", 0},
        {"Europe/Berlin", {2026, 3, 29, 2, 59, 59, 999}, "2026-03-29T01:00:00", 0},
        {"Europe/Berlin", {2026, 3, 29, 3, 0, 0, 0}, "2026-03-29T01:00:00", 0},
        {"Europe/Berlin", {2026, 3, 29, 1, 59, 59, 999}, "2026-03-29T00:59:59", 999},
        {"Europe/Berlin", {2026, 10, 25, 2, 30, 0, 0}, "2026-10-25T00:30:00", 0},
        {"Europe/Berlin", {2026, 10, 25, 2, 59, 59, 999}, "2026-10-25T00:59:59", 999},
        {"Europe/Berlin", {2026, 10, 25, 3, 0, 0, 0}, "2026-10-25T02:00:00", 0},
        // America/New_York: 02:00 to 03:00 is skipped on 8 March, 01:00 to 02:00 happens twice on 1 November.
        {"America/New_York", {2026, 3, 8, 2, 30, 0, 0}, "2026-03-08T07:00:00", 0},
        {"America/New_York", {2026, 11, 1, 1, 30, 0, 0}, "2026-11-01T05:30:00", 0},
        {"America/New_York", {2026, 11, 1, 2, 0, 0, 0}, "2026-11-01T07:00:00", 0},
        // Australia/Lord_Howe changes by half an hour: 02:00 to 02:30 is skipped on 4 October, 01:30 to
        // 02:00 happens twice on 5 April.
        {"Australia/Lord_Howe", {2026, 10, 4, 2, 15, 0, 0}, "2026-10-03T15:30:00", 0},
        {"Australia/Lord_Howe", {2026, 4, 5, 1, 45, 0, 0}, "2026-04-04T14:45:00", 0},
        {"Australia/Lord_Howe", {2026, 4, 5, 2, 0, 0, 0}, "2026-04-04T15:30:00", 0},
    };
    for (const auto &c : cases) {
        int64_t ms = -1;
        EXPECT_TRUE(zoneNamed(c.zone).epochMsOf(c.local, &ms)) << c.zone << " " << c.utc;
        EXPECT_EQ(ms, utcMs(c.utc, c.ms)) << "--tz " << c.zone << ": " << c.utc;
#if !defined(_WIN32)  // TZ naming a zone of the database is POSIX's
        const ScopedTz tz(c.zone);
        ms = -1;
        EXPECT_TRUE(Zone::local().epochMsOf(c.local, &ms)) << c.zone << " " << c.utc;
        EXPECT_EQ(ms, utcMs(c.utc, c.ms)) << "TZ=" << c.zone << ": " << c.utc;
#endif
    }
}

TEST(ZoneTest, CivilTimeOfAnInstantFollowsTheZone) {
    const Zone berlin = zoneNamed("Europe/Berlin");
    // Both occurrences of the repeated hour show as 02:30.
    for (const char *utc : {"2026-10-25T00:30:00", "2026-10-25T01:30:00"}) {
        const CivilTime civil = berlin.civilAt(utcMs(utc));
        EXPECT_EQ(civil.year * 10000 + civil.month * 100 + civil.day, 20261025) << utc;
        EXPECT_EQ(civil.hour * 100 + civil.minute, 230) << utc;
    }
    const CivilTime beforeEpoch = zoneNamed("UTC").civilAt(-1);
    EXPECT_EQ(beforeEpoch.year, 1969);
    EXPECT_EQ(beforeEpoch.month * 100 + beforeEpoch.day, 1231);
    EXPECT_EQ(beforeEpoch.hour * 10000 + beforeEpoch.minute * 100 + beforeEpoch.second, 235959);
    EXPECT_EQ(beforeEpoch.millisecond, 999);
}

TEST(ZoneTest, OneZoneServesSeveralThreads) {
    const Zone berlin = zoneNamed("Europe/Berlin");
    const int64_t winter = utcMs("2026-01-15T12:00:00"), summer = utcMs("2026-07-15T12:00:00");
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const bool isSummer = (i + t) % 2 == 0;
                int64_t back = 0;
                const CivilTime civil = berlin.civilAt(isSummer ? summer : winter);
                if (berlin.offsetAt(isSummer ? summer : winter) != (isSummer ? 7200 : 3600) ||
                    !berlin.epochMsOf(civil, &back) || back != (isSummer ? summer : winter))
                    ++wrong[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0);
}

TEST(ZoneTest, CalendarArithmeticMatchesTheCLibraryAndCarriesOverflowingFields) {
    for (const char *utc : {"1970-01-01T00:00:00", "1969-12-31T23:59:59", "2000-02-29T12:34:56", "2100-03-01T00:00:00",
                            "1600-02-29T00:00:00", "9999-12-31T23:59:59"}) {
        const int64_t ms = utcMs(utc, 7);
        const CivilTime civil = orvolog::tool::utcFromEpochMs(ms);
        int64_t back = 0;
        EXPECT_TRUE(orvolog::tool::epochMsFromUtc(civil, &back)) << utc;
        EXPECT_EQ(back, ms) << utc;
        char text[32];
        std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(civil.year),
                      civil.month, civil.day, civil.hour, civil.minute, civil.second);
        EXPECT_STREQ(text, utc);
    }
    // Month 13 is January of the next year; day 0 the last of the month before.
    int64_t ms = 0;
    EXPECT_TRUE(orvolog::tool::epochMsFromUtc({2026, 13, 1, 0, 0, 0, 0}, &ms));
    EXPECT_EQ(ms, utcMs("2027-01-01T00:00:00"));
    EXPECT_TRUE(orvolog::tool::epochMsFromUtc({2026, 3, 0, 0, 0, 0, 0}, &ms));
    EXPECT_EQ(ms, utcMs("2026-02-28T00:00:00"));
    // At an offset east of UTC the same fields are an earlier instant.
    EXPECT_TRUE(orvolog::tool::epochMsFromUtc({2026, 12, 21, 0, 0, 0, 0}, &ms, 19800));
    EXPECT_EQ(ms, utcMs("2026-12-20T18:30:00"));
}

// The whole range of 64-bit milliseconds has its calendar fields, at any
// offset, and reads back; a time beyond it is refused, whichever field
// carries it there, without overflowing on the way (the sanitizer run
// checks that) and without touching the result.
TEST(ZoneTest, CalendarArithmeticHoldsAtTheEndsOfTheRange) {
    const struct {
        int64_t ms;
        int32_t offset;
        CivilTime civil;
    } ends[] = {
        {INT64_MAX, 0, {292278994, 8, 17, 7, 12, 55, 807}},
        {INT64_MAX, 50400, {292278994, 8, 17, 21, 12, 55, 807}},
        {INT64_MIN, 0, {-292275055, 5, 16, 16, 47, 4, 192}},
        {INT64_MIN, -43200, {-292275055, 5, 16, 4, 47, 4, 192}},
        {INT64_MIN, 28800, {-292275055, 5, 17, 0, 47, 4, 192}},
    };
    for (const auto &c : ends) {
        const CivilTime civil = orvolog::tool::utcFromEpochMs(c.ms, c.offset);
        EXPECT_EQ(civil.year, c.civil.year) << c.ms << " at " << c.offset;
        EXPECT_EQ(civil.month * 100 + civil.day, c.civil.month * 100 + c.civil.day) << c.ms << " at " << c.offset;
        EXPECT_EQ(civil.hour * 10000 + civil.minute * 100 + civil.second,
                  c.civil.hour * 10000 + c.civil.minute * 100 + c.civil.second)
            << c.ms << " at " << c.offset;
        EXPECT_EQ(civil.millisecond, c.civil.millisecond) << c.ms << " at " << c.offset;
        int64_t back = 0;
        EXPECT_TRUE(orvolog::tool::epochMsFromUtc(civil, &back, c.offset)) << c.ms << " at " << c.offset;
        EXPECT_EQ(back, c.ms) << c.ms << " at " << c.offset;
    }
    const CivilTime beyond[] = {
        {292278994, 8, 17, 7, 12, 55, 808},           // a millisecond past the last
        {-292275055, 5, 16, 16, 47, 4, 191},          // and before the first
        {292278995, 1, 1, 0, 0, 0, 0},
        {INT64_MAX, 1, 1, 0, 0, 0, 0},
        {INT64_MIN, 1, 1, 0, 0, 0, 0},
        {1000000000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {-1000000000, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {2026, 1, INT32_MAX, 0, 0, 0, 0},             // 5.9 million years of days: fits
    };
    for (size_t i = 0; i + 1 < std::size(beyond); ++i) {
        int64_t ms = 0x5e57;
        EXPECT_FALSE(orvolog::tool::epochMsFromUtc(beyond[i], &ms)) << "case " << i;
        EXPECT_EQ(ms, 0x5e57) << "case " << i;
    }
    int64_t ms = 0;
    EXPECT_TRUE(orvolog::tool::epochMsFromUtc(beyond[std::size(beyond) - 1], &ms));
    EXPECT_EQ(orvolog::tool::utcFromEpochMs(ms).year, 5881636);
    // A fixed offset moves the last instant past the end.
    EXPECT_FALSE(orvolog::tool::epochMsFromUtc({292278994, 8, 17, 7, 12, 55, 807}, &ms, -1));
    // The zones read no local time beyond the range either.
    for (const char *name : {"UTC", "UTC-12", "Europe/Berlin"}) {
        const Zone zone = zoneNamed(name);
        for (const CivilTime &far : {CivilTime{300000000, 1, 1, 0, 0, 0, 0}, CivilTime{-300000000, 1, 1, 0, 0, 0, 0},
                                     CivilTime{INT64_MAX, 1, 1, 0, 0, 0, 0}}) {
            ms = 0x5e57;
            EXPECT_FALSE(zone.epochMsOf(far, &ms)) << name << " " << far.year;
            EXPECT_EQ(ms, 0x5e57) << name << " " << far.year;
        }
    }
}

}  // namespace
