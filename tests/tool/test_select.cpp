// The select stage: time expressions in a zone with summer time, the
// bounds they set, severity ranges, type lists, product choices by number
// and short name, grep's case rules, and the outputs held for --lines and
// --reverse.
#include <clocale>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvoLogHost.h"
#include "select.h"
#include "text.h"
#include "time_cases.h"

namespace {

using orvolog::test::utcMs;
using orvolog::test::zoneNamed;
using namespace orvolog::tool;

// Put into each result before parsing, so a result that was never written can be told from a
// written one. No instant expected in the tables below has this value.
constexpr int64_t kSentinel = 0x5e57;

// ---- Times ------------------------------------------------------------------

struct TimeCase {
    // Goes to zoneNamed: either a name of the time zone database or a fixed offset such as
    // UTC+05:30.
    const char *zone;
    const char *now;    // UTC
    const char *text;
    const char *utc;    // the instant expected
    // Added to utc, which holds whole seconds only. It counts forwards even before 1970: @-1.5 is
    // 23:59:58 plus 500 ms, that is -1500 ms.
    int ms;
};

// Where a local time is missing or doubled, the table fixes the choice. Berlin skips 02:00 to
// 03:00 on 2026-03-29, so 02:30 gives 01:00 UTC, the same instant as 03:00. On 2026-10-25 02:30
// comes twice, at 00:30 and 01:30 UTC, and the earlier one is taken. Digits past the milliseconds
// are cut off: ,123456 gives 123.
TEST(SelectTimeTest, ExpressionsGiveTheirInstant) {
    // The current time matters only for a time of day alone and for the words. At 23:30 UTC on 21
    // December Berlin already has the 22nd, so 02:00 means 01:00 UTC on the 22nd. Yesterday is a
    // calendar day and not 24 hours: from 30 March it gives 28 March 23:00 UTC, just 23 hours
    // before that day's own midnight, because the 29th is short.
    const TimeCase cases[] = {
        // ISO 8601 without an offset: local to the zone, winter and summer.
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21", "2026-12-20T23:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21T22:40", "2026-12-21T21:40:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21 22:40:00.5", "2026-12-21T21:40:00", 500},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21t22:40:00,123456", "2026-12-21T21:40:00", 123},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-07-16T14:00", "2026-07-16T12:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-03-29T01:59:59", "2026-03-29T00:59:59", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-03-29T02:30", "2026-03-29T01:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-03-29T03:00", "2026-03-29T01:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-10-25T02:30", "2026-10-25T00:30:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2028-02-29", "2028-02-28T23:00:00", 0},
        // Leap days by the Gregorian rule: 2000 is a leap year (divisible by 400).
        {"UTC", "2026-12-21T21:40:00", "2000-02-29", "2000-02-29T00:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2000-02-29T12:00", "2000-02-29T11:00:00", 0},
        {"UTC", "2026-12-21T21:40:00", "1600-02-29T00:00Z", "1600-02-29T00:00:00", 0},
        // The first and last days the four digits of a year hold.
        {"UTC", "2026-12-21T21:40:00", "0000-01-01", "0000-01-01T00:00:00", 0},
        {"UTC", "2026-12-21T21:40:00", "9999-12-31T23:59:59.999", "9999-12-31T23:59:59", 999},
        {"UTC+05:30", "2026-12-21T21:40:00", "0000-01-01T00:00", "-0001-12-31T18:30:00", 0},
        {"UTC+05:30", "2026-12-21T21:40:00", "2026-12-21T00:00", "2026-12-20T18:30:00", 0},
        // With an offset the zone does not matter.
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21T22:40:00Z", "2026-12-21T22:40:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21T22:40:00+01:00", "2026-12-21T21:40:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21T22:40+0530", "2026-12-21T17:10:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-21T22:40-08", "2026-12-22T06:40:00", 0},
        // A time of day alone: today in the zone (Berlin's 21 December).
        {"Europe/Berlin", "2026-12-21T21:40:00", "22:40", "2026-12-21T21:40:00", 0},
        {"Europe/Berlin", "2026-12-21T23:30:00", "02:00", "2026-12-22T01:00:00", 0},
        // Seconds since the epoch.
        {"Europe/Berlin", "2026-12-21T21:40:00", "@1766353200", "2025-12-21T21:40:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "@1766353200.25", "2025-12-21T21:40:00", 250},
        {"Europe/Berlin", "2026-12-21T21:40:00", "@-1.5", "1969-12-31T23:59:58", 500},
        // Midnights in the zone; on 29 March midnight is still winter time.
        {"Europe/Berlin", "2026-12-21T21:40:00", "today", "2026-12-20T23:00:00", 0},
        {"Europe/Berlin", "2026-12-21T23:30:00", "Today", "2026-12-21T23:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "yesterday", "2026-12-19T23:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "tomorrow", "2026-12-21T23:00:00", 0},
        {"Europe/Berlin", "2026-03-29T12:00:00", "today", "2026-03-28T23:00:00", 0},
        {"Europe/Berlin", "2026-03-30T12:00:00", "YESTERDAY", "2026-03-28T23:00:00", 0},
        {"Europe/Berlin", "2026-03-01T12:00:00", "yesterday", "2026-02-27T23:00:00", 0},
        {"America/Los_Angeles", "2026-07-16T05:00:00", "today", "2026-07-15T07:00:00", 0},
        {"Europe/Berlin", "2026-12-21T21:40:00", "now", "2026-12-21T21:40:00", 0},
    };
    for (const TimeCase &c : cases) {
        int64_t ms = kSentinel;
        std::string error;
        // An ASSERT ends the whole test at the first text refused, since the instant compared
        // below would then be the sentinel and say nothing.
        ASSERT_TRUE(parseTimeExpression(c.text, zoneNamed(c.zone), utcMs(c.now), &ms, &error)) << c.text << ": " << error;
        EXPECT_EQ(ms, utcMs(c.utc, c.ms)) << c.text << " in " << c.zone;
    }
}

// Units are fixed lengths added to the current time: a day is 86,400,000 ms and a week seven of
// them. A bare m means minutes, so -90m is -5,400,000 ms, while ms means milliseconds. Fractions
// are allowed: +1.5h is 5,400,000 ms.
TEST(SelectTimeTest, RelativeTimesCountFromNow) {
    // The same instant as @1766353200 in the table above, 2025-12-21T21:40:00 UTC.
    constexpr int64_t kNow = 1766353200000;
    const struct {
        const char *text;
        int64_t delta;
    } cases[] = {
        {"-2h", -7200000},     {"-30min", -1800000},   {"-7d", -604800000},      {"-45s", -45000},
        {"-250ms", -250},      {"+1.5h", 5400000},     {"-1w", -604800000},      {"-2hours", -7200000},
        {"-1day", -86400000},  {"-90m", -5400000},     {"-10seconds", -10000},   {"-0.5s", -500},
    };
    const Zone utc = zoneNamed("UTC");
    for (const auto &c : cases) {
        int64_t ms = kSentinel;
        std::string error;
        ASSERT_TRUE(parseTimeExpression(c.text, utc, kNow, &ms, &error)) << c.text << ": " << error;
        EXPECT_EQ(ms - kNow, c.delta) << c.text;
    }
}

// The C library's local time under TZ naming a zone of the time zone
// database is POSIX's; Windows' C library knows no such names.
#if !defined(_WIN32)
TEST(SelectTimeTest, LocalTimeWithoutAZoneFollowsTheCLibrary) {
    // Must live until both parses are done, because the local zone is whatever TZ names at the
    // time.
    const orvolog::test::ScopedTz tz("Europe/Berlin");
    // One instant from each half of the year: Berlin is two hours ahead of UTC in July and one in
    // December, so a single fixed offset would fail one of the two checks. The current time of 0
    // plays no part, as both texts carry a full date.
    int64_t summer = kSentinel, winter = kSentinel;
    std::string error;
    EXPECT_TRUE(parseTimeExpression("2026-07-16T14:00", Zone::local(), 0, &summer, &error)) << error;
    EXPECT_TRUE(parseTimeExpression("2026-12-21T22:40", Zone::local(), 0, &winter, &error)) << error;
    EXPECT_EQ(summer, utcMs("2026-07-16T12:00:00"));
    EXPECT_EQ(winter, utcMs("2026-12-21T21:40:00"));
}
#endif

TEST(SelectTimeTest, BadValuesSayWhatIsWrongAndLeaveTheResult) {
    const struct {
        const char *text;
        const char *reason;  // a part of the message
    } cases[] = {
        {"", "is not a time"},
        {"2026-13-01", "month 13"},
        {"2026-02-29", "day 29"},
        {"1900-02-29", "day 29"},  // divisible by 100 but not by 400: no leap year
        {"2100-02-29T00:00Z", "day 29"},
        {"2026-04-31T10:00", "day 31"},
        {"2026-12-21T24:00", "out of range"},
        {"2026-12-21T22:60", "out of range"},
        {"2026-12-21T22:40+24:00", "offset"},
        {"2026-12-21T", "is not a time"},
        {"2026-12-21T22", "is not a time"},
        {"2026-12-21T22:40:00.", "is not a time"},
        {"2026-12-21T22:40 UTC", "is not a time"},
        {"12/21/2026", "is not a time"},
        {"yesterdays", "is not a time"},
        {"-2", "is not a time"},
        {"-2parsecs", "is not a time"},
        {"-h", "is not a time"},
        {"@", "is not a time"},
        {"@12abc", "is not a time"},
        {"-99999999999999999999d", "is not a time"},
        // Beyond what 64-bit milliseconds hold, however the number gets there.
        {"@9223372036854775.808", "is not a time"},
        {"@-9223372036854775.808", "is not a time"},
        {"@9223372036854775808", "is not a time"},
        {"@99999999999999999999", "is not a time"},
        {"+106751991168d", "is not a time"},
        {"+15250284453w", "is not a time"},
    };
    const Zone utc = zoneNamed("UTC");
    for (const auto &c : cases) {
        int64_t ms = kSentinel;
        std::string error;
        // EXPECT and not ASSERT, so that one text wrongly accepted does not hide the rows after
        // it.
        EXPECT_FALSE(parseTimeExpression(c.text, utc, 0, &ms, &error)) << c.text;
        // A caller may keep a default in the result: a refused text must not leave a half-computed
        // value there.
        EXPECT_EQ(ms, kSentinel) << c.text;
        // The message quotes the text as it was given, so an empty one shows as a pair of quotes.
        EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

// Every instant of the 64-bit range can be named, up to its very ends: the
// seconds the tool shows for a time outside the calendar read back, and a
// relative time reaches the last millisecond from near it.
TEST(SelectTimeTest, TheEndsOfTheRangeAreReadExactly) {
    const Zone utc = zoneNamed("UTC");
    // The @ form is read here down to -INT64_MAX. INT64_MIN, one millisecond lower, is reached by
    // relative times: -1s from INT64_MIN + 1000, and -1ms from -INT64_MAX. These rows need exact
    // integers, since a double cannot hold every millisecond at this size.
    const struct {
        const char *text;
        int64_t now, ms;
    } cases[] = {
        {"@9223372036854775.807", 0, INT64_MAX},
        {"@9223372036854775", 0, 9223372036854775000},
        {"@-9223372036854775.807", 0, -INT64_MAX},
        {"+1s", INT64_MAX - 1000, INT64_MAX},
        {"-1s", INT64_MIN + 1000, INT64_MIN},
        {"-1ms", -INT64_MAX, INT64_MIN},
    };
    for (const auto &c : cases) {
        int64_t ms = kSentinel;
        std::string error;
        EXPECT_TRUE(parseTimeExpression(c.text, utc, c.now, &ms, &error)) << c.text << ": " << error;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    // Both spellings mean 1001 ms, from a current time only 1000 ms below INT64_MAX. The sum is
    // one past the end and must be refused, not wrapped round to a time in the far past.
    for (const char *past : {"+1.001s", "+1001ms"}) {
        int64_t ms = kSentinel;
        std::string error;
        EXPECT_FALSE(parseTimeExpression(past, utc, INT64_MAX - 1000, &ms, &error)) << past;
        EXPECT_EQ(ms, kSentinel) << past;
    }
}

// "today" is midnight in the zone: --since today takes a record at
// 00:00:00.000 exactly and not the millisecond before, --until today the
// other way round; on the day summer time starts too, and at an offset.
TEST(SelectTimeTest, TodayTakesTheRecordAtMidnightForSinceAndNotForUntil) {
    // Rows near a change of day show that the zone's date counts, not UTC's. 23:30 UTC on 25
    // October is 00:30 on the 26th in Berlin, whose midnight is 23:00 UTC. 18:29:59 UTC at +05:30
    // is the last second of the 21st, so midnight lies almost a full day back. In the last row the
    // current time is midnight itself.
    const struct {
        const char *zone;
        const char *now;       // UTC
        const char *midnight;  // UTC
    } cases[] = {
        {"Europe/Berlin", "2026-12-21T21:40:00", "2026-12-20T23:00:00"},
        {"Europe/Berlin", "2026-03-29T12:00:00", "2026-03-28T23:00:00"},
        {"Europe/Berlin", "2026-10-25T23:30:00", "2026-10-25T23:00:00"},
        {"America/Los_Angeles", "2026-03-08T20:00:00", "2026-03-08T08:00:00"},
        {"UTC+05:30", "2026-12-21T18:29:59", "2026-12-20T18:30:00"},
        {"UTC", "2026-12-21T00:00:00", "2026-12-21T00:00:00"},
    };
    for (const auto &c : cases) {
        int64_t today = kSentinel;
        std::string error;
        ASSERT_TRUE(parseTimeExpression("today", zoneNamed(c.zone), utcMs(c.now), &today, &error)) << error;
        const int64_t midnight = utcMs(c.midnight);
        EXPECT_EQ(today, midnight) << c.zone << " at " << c.now;
        // Two selections with one bound each, so that a record refused by one bound cannot hide
        // what the other does.
        Selection since, until;
        since.since = today;
        until.until = today;
        RecordView record;
        // One millisecond before, at and after midnight. At 0 the two bounds must disagree: since
        // takes the record and until refuses it.
        for (const int64_t delta : {-1, 0, 1}) {
            record.time = midnight + delta;
            EXPECT_EQ(since.passesMembers(record), delta >= 0) << c.zone << " at " << c.now << ", " << delta << " ms";
            EXPECT_EQ(until.passesMembers(record), delta < 0) << c.zone << " at " << c.now << ", " << delta << " ms";
        }
    }
}

// The range is half open, so two ranges that meet at one instant share no record and miss none. A
// record without a time cannot be placed in the range and fails as soon as a bound is set.
TEST(SelectTimeTest, SinceIsIncludedAndUntilExcluded) {
    Selection selection;
    selection.since = utcMs("2026-12-21T21:00:00");
    selection.until = utcMs("2026-12-21T22:00:00");
    const struct {
        std::optional<int64_t> time;
        bool passes;
    } cases[] = {
        {*selection.since - 1, false}, {*selection.since, true}, {*selection.until - 1, true},
        {*selection.until, false},     {std::nullopt, false},
    };
    for (const auto &c : cases) {
        RecordView record;
        record.time = c.time;
        EXPECT_EQ(selection.passesMembers(record), c.passes) << (c.time ? std::to_string(*c.time) : "no time");
    }
}

// ---- Severities, types, products -------------------------------------------

TEST(SelectSeverityTest, NamesNumbersAndRanges) {
    // Severities rank from info, 0, to emergency, 4. A value alone means that severity and above,
    // so 3 gives 3 to 4, and one severity exactly needs both ends, as in warning..warning. An end
    // left out is open: ..error gives 0 to 2. Case and the blanks around a value do not matter.
    const struct {
        const char *text;
        int32_t least, most;
    } cases[] = {
        {"warning", 1, 4},         {"WARNING", 1, 4},    {"3", 3, 4},          {"warning..", 1, 4},
        {"warning..warning", 1, 1}, {"emergency", 4, 4},  {"info", 0, 4},       {"..info", 0, 0},
        {"..error", 0, 2},         {"warning..critical", 1, 3}, {"Info..Emergency", 0, 4},
        {"0..4", 0, 4},            {" error .. 4 ", 2, 4},
    };
    for (const auto &c : cases) {
        // -1 is no severity, so the checks can tell whether both ends were written, and after a
        // refusal that the lower one was not.
        SeverityRange range{-1, -1};
        std::string error;
        ASSERT_TRUE(parseSeverityRange(c.text, &range, &error)) << c.text << ": " << error;
        EXPECT_EQ(range.least, c.least) << c.text;
        EXPECT_EQ(range.most, c.most) << c.text;
    }
    // An open range needs at least one end, the ends may not be reversed, and names may not be
    // shortened. Extra dots are refused, not skipped.
    for (const char *bad : {"", "..", "5", "-1", "loud", "warn", "critical..warning", "warning...error", "1..2..3"}) {
        SeverityRange range{-1, -1};
        std::string error;
        EXPECT_FALSE(parseSeverityRange(bad, &range, &error)) << bad;
        EXPECT_EQ(range.least, -1) << bad;
        EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << error;
    }
    // A record without a severity lies outside the range, just as 5 does: the upper end holds for
    // numbers that have no name too.
    const SeverityRange warningUp{1, 4};
    EXPECT_FALSE(warningUp.contains(std::nullopt));
    EXPECT_FALSE(warningUp.contains(0));
    EXPECT_TRUE(warningUp.contains(1));
    EXPECT_TRUE(warningUp.contains(4));
    EXPECT_FALSE(warningUp.contains(5));
}

TEST(SelectTypeTest, ListsByNameAndNumber) {
    // Type n is bit 1 << n. Debug is 0 and audit 4, so the list debug,audit gives 0x01 | 0x10 =
    // 0x11, and Application with 3 gives 0x04 | 0x08 = 0x0C. Names and numbers may be mixed, in
    // either case and with blanks after the comma.
    const struct {
        const char *text;
        uint32_t bits;
    } cases[] = {
        {"debug", 0x01}, {"debug,audit", 0x11}, {"Application, 3", 0x0C}, {"5", 0x20}, {"0,1,2,3,4,5", 0x3F},
    };
    for (const auto &c : cases) {
        // These bits belong to none of the types listed. A good list must replace them, not add to
        // them, and a bad one must leave them.
        TypeSet types{0xFF00};
        std::string error;
        ASSERT_TRUE(parseTypeList(c.text, &types, &error)) << c.text << ": " << error;
        EXPECT_EQ(types.bits, c.bits) << c.text;
    }
    // The list is taken whole or not at all: in debug, with a trailing comma the first entry is
    // good, yet nothing may be written.
    for (const char *bad : {"", "debug,", ",audit", "6", "noise", "debug;audit"}) {
        TypeSet types{0xFF00};
        std::string error;
        EXPECT_FALSE(parseTypeList(bad, &types, &error)) << bad;
        EXPECT_EQ(types.bits, 0xFF00u) << bad;
        EXPECT_NE(error.find("known: debug, diagnostic, application, context, audit"), std::string::npos) << error;
    }
}

TEST(SelectProductTest, NumbersAndConfiguredShortNames) {
    // Each row holds a product number, an originator number and their short names. Product 7 has
    // two rows named web, which is not ambiguous because both mean the same product, while dup
    // belongs to 9 and 10. The name front occurs under 7 and under 8, so an originator's name has
    // meaning only within its product.
    const std::vector<ConfiguredNames> names = {
        {7, 1, "web", "front"}, {7, 2, "web", "back"}, {8, 1, "db", "front"}, {9, 1, "dup", ""}, {10, 1, "dup", ""},
    };
    // Numbers need no entry in the configuration, as 42:9 shows, and a number may be joined with a
    // name, as in 8:front. Without an originator part the choice stands for every originator of
    // the product.
    const struct {
        const char *text;
        uint32_t product;
        std::optional<uint32_t> originator;
    } cases[] = {
        {"7", 7, std::nullopt}, {"7:2", 7, 2},        {"42:9", 42, 9},     {"web", 7, std::nullopt},
        {"web:back", 7, 2},     {"web:front", 7, 1},  {"db:front", 8, 1},  {"8:front", 8, 1},
    };
    for (const auto &c : cases) {
        // The originator is filled in too, so that a text naming only a product must reset it to
        // none.
        ProductChoice choice{99, 99};
        std::string error;
        ASSERT_TRUE(parseProductChoice(c.text, names, &choice, &error)) << c.text << ": " << error;
        EXPECT_EQ(choice.product, c.product) << c.text;
        EXPECT_EQ(choice.originator, c.originator) << c.text;
    }
    // Short names are matched with their case, unlike severities: Web is not web. A colon with
    // nothing after it is refused and not read as any originator. The originator back exists under
    // product 7 only, so db:back fails within product 8.
    const struct {
        const char *text;
        const char *reason;
    } bad[] = {
        {"dup", "\"dup\" is ambiguous: the configuration gives it to 9 and to 10"},
        {"nosuch", "\"nosuch\" is neither a product number nor the short name of a product in the configuration"},
        {"web:nosuch", "\"nosuch\" is neither an originator number nor the short name of an originator of product 7"},
        {"db:back", "of an originator of product 8"},
        {"", "neither a product number"},
        {"Web", "neither a product number"},
        {"7:", "neither an originator number"},
        {"-7", "neither a product number"},
    };
    for (const auto &c : bad) {
        ProductChoice choice{99, 99};
        std::string error;
        EXPECT_FALSE(parseProductChoice(c.text, names, &choice, &error)) << c.text;
        EXPECT_EQ(choice.product, 99u) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

TEST(SelectionTest, FiltersCombineWithAnd) {
    Selection selection;
    selection.severity = SeverityRange{1, 4};
    selection.types = TypeSet{1u << 2};
    // The entries of one filter are alternatives, while the filters themselves must all pass:
    // product 7 with originator 2, or product 8 with any originator.
    selection.products = {{7, 2}, {8, std::nullopt}};
    RecordView base;
    base.type = 2;
    base.severity = 2;
    base.product = 7;
    base.originator = 2;
    // The base record has to pass, or the refusals below would prove nothing about the change each
    // row makes.
    EXPECT_TRUE(selection.passesMembers(base));

    const struct {
        const char *what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(RecordView &);
        bool passes;
    } cases[] = {
        {"severity below the range", [](RecordView &r) { r.severity = 0; }, false},
        {"no severity", [](RecordView &r) { r.severity.reset(); }, false},
        {"another type", [](RecordView &r) { r.type = 0; }, false},
        {"another originator", [](RecordView &r) { r.originator = 3; }, false},
        {"no originator", [](RecordView &r) { r.originator.reset(); }, false},
        {"the other product, any originator", [](RecordView &r) { r.product = 8, r.originator = 5; }, true},
        {"no product", [](RecordView &r) { r.product.reset(); }, false},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, so that changes do not add up.
        RecordView record = base;
        c.change(record);
        EXPECT_EQ(selection.passesMembers(record), c.passes) << c.what;
    }
    // A missing member counts against a record only when a filter asks for it: here the record has
    // no members at all and passes.
    EXPECT_TRUE(Selection{}.passesMembers(RecordView{})) << "no filter passes everything";
    // None of these filters reads the text of the record. The grep test on threads below shows the
    // opposite answer once a pattern is set.
    EXPECT_FALSE(selection.needsBody());
}

// ---- Grep -------------------------------------------------------------------

TEST(SelectGrepTest, CaseIsIgnoredWithoutACapitalOrWhenAsked) {
    // A pattern without a capital ignores case, one with a capital respects it, and ignoreCase
    // overrides both. Inverting turns the answer round after that choice: Disk inverted passes the
    // body disk added, because the case-sensitive search does not find it. In \x41Dded the escape
    // does not count but the D does, so ADDED is not found. A byte that is not UTF-8 is searched
    // as U+FFFD.
    const struct {
        const char *pattern;
        bool ignoreCase, invert;
        const char *body;
        bool passes;
    } cases[] = {
        {"disk", false, false, "Disk added", true},
        {"Disk", false, false, "disk added", false},
        {"Disk", false, false, "Disk added", true},
        {"Disk", true, false, "DISK added", true},
        {"disk", false, true, "Disk added", false},
        {"disk", false, true, "Network down", true},
        {"Disk", false, true, "disk added", true},
        // Escapes are not capitals of the pattern: \W, \B, \x41 and \p{Lu} leave it case-blind.
        {"\\Wfull", false, false, "Disk FULL", true},
        {"\\Bisk", false, false, "DISK", true},
        {"\\x41dded", false, false, "ADDED", true},
        {"\\x41Dded", false, false, "ADDED", false},
        {"\\p{Lu}isk", false, false, "DISK", true},
        {"\\N{LATIN SMALL LETTER A}dded", false, false, "ADDED", true},
        {"\\N{LATIN SMALL LETTER A}Dded", false, false, "ADDED", false},
        // A titlecase letter is a capital: U+01C5 (Dz with caron) makes the pattern case-sensitive.
        {"\u01C5x", false, false, "\u01C6X", false},
        {"\u01C5x", false, false, "\u01C5x", true},
        {"\u01C6x", false, false, "\u01C5X", true},
        {"\\d+ errors", false, false, "3 ERRORS", true},
        {"[A-Z]{4}", false, false, "disk", false},
        // Non-ASCII text, and bytes that are not UTF-8.
        {"ärger", false, false, "Großer ÄRGER", true},
        {"Ärger", false, false, "großer ärger", false},
        {"disk", false, false, "\xff\xfe disk", true},
        {"^\\x{FFFD}", false, false, "\xff", true},
        {"^$", false, false, "", true},
    };
    for (const auto &c : cases) {
        std::string error, gaveUp;
        std::optional<Grep> grep = Grep::compile(c.pattern, c.ignoreCase, c.invert, &error);
        ASSERT_TRUE(grep) << c.pattern << ": " << error;
        EXPECT_EQ(grep->passes(c.body, &gaveUp), c.passes) << c.pattern << " on " << c.body;
        // Empty means the search came to its end, so the answer above is a real match or a real
        // miss.
        EXPECT_EQ(gaveUp, "") << c.pattern << " on " << c.body;
    }
}

// A pattern of plain ASCII text is searched in the body's bytes, not by
// ICU: it must find what ICU's search finds, which the same text in a
// group (syntax, so ICU searches) shows. Case ignored, ICU's folding
// matches other letters to ASCII ones (the long s, the Kelvin sign, the
// dotted capital I), which only ICU can tell.
TEST(SelectGrepTest, PlainTextFindsWhatIcuFinds) {
    const char *const patterns[] = {"disk", "Disk", "ss", "sk", "k", "i", "Q-7-1001", "a b#c", "x/y=z", "-- '\"@%~"};
    // Some literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the d of disk would become part of \xff. The body with \xcc\x81 has a combining
    // accent between s and k, which keeps the four letters from being neighbours.
    const char *const bodies[] = {
        "", "disk", "DISK full", "Disk", "di sk", "Q-7-1001 done", "q-7-1001", "a b#c", "A B#C",
        "x/y=z", "-- '\"@%~", "mi\xc3\x9f", "MISS", "\xc5\xbfk",  // long s
        "\xe2\x84\xaa",                                         // Kelvin sign
        "\xc4\xb0",                                              // capital I with dot above
        "\xff disk \xfe", "\xff" "disk", "di\xff" "sk", "dis\xcc\x81k", "caf\xc3\xa9 disk",
    };
    for (const char *pattern : patterns)
        for (const bool ignoreCase : {false, true})
            for (const bool invert : {false, true})
                for (const char *body : bodies) {
                    std::string error, gaveUp, icuGaveUp;
                    std::optional<Grep> plain = Grep::compile(pattern, ignoreCase, invert, &error);
                    // The group changes neither what the pattern matches nor the choice of case,
                    // since it adds no capital letter.
                    std::optional<Grep> icu =
                        Grep::compile(std::string("(?:") + pattern + ")", ignoreCase, invert, &error);
                    ASSERT_TRUE(plain && icu) << pattern << ": " << error;
                    // Copied before the first search, so the copy has to bring along everything a
                    // search needs.
                    Grep copy = *plain;
                    // The expected answer comes from ICU and is not written down, which lets every
                    // pattern meet every body.
                    const bool expected = icu->passes(body, &icuGaveUp);
                    EXPECT_EQ(plain->passes(body, &gaveUp), expected)
                        << pattern << (ignoreCase ? " -i" : "") << (invert ? " -v" : "") << " on " << body;
                    EXPECT_EQ(copy.passes(body, &gaveUp), expected) << pattern << " (a copy) on " << body;
                    EXPECT_EQ(gaveUp, "");
                }
}

// What a pattern reads of ICU's data works: character names, grapheme
// clusters (\X: e and a combining acute are one) and Unicode word
// boundaries ((?w): "can't" is one word).
TEST(SelectGrepTest, NamesClustersAndWordsAreKnown) {
    // The last two rows differ only in (?w). By default the apostrophe is no word character, so \b
    // finds a boundary right after can. With (?w) the whole of can't is one word and there is
    // none.
    const struct {
        const char *pattern;
        const char *body;
        bool passes;
    } cases[] = {
        {"caf\\N{LATIN SMALL LETTER E WITH ACUTE}", "caf\u00e9", true},
        {"^\\X$", "e\u0301", true},
        {"^\\X$", "ab", false},
        {"(?w)^can't\\b", "can't stop", true},
        {"(?w)^can\\b", "can't stop", false},
        {"^can\\b", "can't stop", true},
    };
    for (const auto &c : cases) {
        std::string error, gaveUp;
        std::optional<Grep> grep = Grep::compile(c.pattern, false, false, &error);
        ASSERT_TRUE(grep) << c.pattern << ": " << error;
        EXPECT_EQ(grep->passes(c.body, &gaveUp), c.passes) << c.pattern << " on " << c.body;
        EXPECT_EQ(gaveUp, "") << c.pattern << " on " << c.body;
    }
}

// A search that runs past its time limit or its backtracking stack is given
// up: the body passes neither way, and the reason is given for the report.
// The matcher (and a copy, which keeps the limits) goes on with the next body.
TEST(SelectGrepTest, SearchPastALimitIsGivenUp) {
    const std::string timeOut = "the match ran past its time limit";
    const std::string overflow = "the match needed more backtracking memory than its limit";
    // Each text drives one pattern into a limit. The 28 letters a can be divided among the nested
    // repeats of (a+)+ in 2^27 ways, and the b at the end defeats them all. The 30 letters x do
    // the same to (\w+ ?)*, as no failed follows. The 10,000 letters a make (a|b)* remember a way
    // back for each letter, with no c to end on.
    const std::string as = std::string(28, 'a') + "b", word(30, 'x'), manyAs(10000, 'a');
    const MatchLimits quick{1, 4096};  // the least time ICU counts, and a small stack
    // A search given up is not the same as no match. With invert set, a body that does not match
    // passes, but one given up must still be refused. The row with default limits has the same
    // pattern and body as the overflow rows, and passes because its search ends.
    const struct {
        const char *pattern;
        bool invert;
        MatchLimits limits;
        std::string body;
        bool passes;
        std::string reason;  // empty: none, the search ends
        const char *found;   // a body the pattern finds
    } cases[] = {
        {"(a+)+$", false, quick, as, false, timeOut, "aa"},
        {"(a+)+$", true, quick, as, false, timeOut, "aa"},
        {"(a+)+$", false, quick, "aaaa", true, "", "aa"},
        {"^(\\w+ ?)*failed$", false, quick, word, false, timeOut, "disk failed"},
        {"^(a|b)*c", false, quick, manyAs, false, overflow, "abc"},
        {"^(a|b)*c", true, quick, manyAs, false, overflow, "abc"},
        {"^(a|b)*c", true, quick, "aab", true, "", "abc"},
        // The stack the tool allows holds a text of 10,000 characters.
        {"^(a|b)*c", true, MatchLimits{}, manyAs, true, "", "abc"},
    };
    for (const auto &c : cases) {
        std::string error;
        std::optional<Grep> grep = Grep::compile(c.pattern, false, c.invert, &error, c.limits);
        ASSERT_TRUE(grep) << c.pattern << ": " << error;
        Grep copy = *grep;
        // Pointers, so that the original inside the optional is searched itself and not another
        // copy of it.
        for (Grep *each : {&*grep, &copy}) {
            std::string gaveUp;
            EXPECT_EQ(each->passes(c.body, &gaveUp), c.passes) << c.pattern;
            EXPECT_EQ(gaveUp, c.reason.empty() ? "" : "--grep gave up on the record, which is not shown: " + c.reason)
                << c.pattern;
            // Cleared by hand, so that any text found after the next call can only come from that
            // call.
            gaveUp.clear();
            // The pattern finds this body, so the answer is true unless inverted. It also shows
            // that an aborted search leaves nothing behind that spoils the next one.
            EXPECT_EQ(each->passes(c.found, &gaveUp), !c.invert) << c.pattern << " on the next body";
            EXPECT_EQ(gaveUp, "") << c.pattern << " on the next body";
        }
    }
}

// The message has to carry both the pattern in quotes and the name of ICU's error code, which
// begins with U_REGEX_. Here the parenthesis is never closed.
TEST(SelectGrepTest, BadPatternSaysWhere) {
    std::string error;
    EXPECT_FALSE(Grep::compile("disk (full", false, false, &error));
    EXPECT_NE(error.find("\"disk (full\" is not a regular expression"), std::string::npos) << error;
    EXPECT_NE(error.find("U_REGEX_"), std::string::npos) << error;
}

TEST(SelectGrepTest, CopiesMatchOnTheirOwnThreads) {
    std::string error;
    Selection selection;
    // The pattern sits inside the selection, so copying the selection below copies the matcher as
    // well.
    selection.grep = Grep::compile("err(or)?", false, false, &error);
    ASSERT_TRUE(selection.grep) << error;
    ASSERT_TRUE(selection.needsBody());
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized afterwards, because each thread holds a
    // reference to its own element. No two threads write to the same one, so no lock is needed.
    std::vector<int> found(4, 0);
    for (size_t t = 0; t < found.size(); ++t) {
        // The copy is made here, on the creating thread, while the lambda is built. Capturing the
        // selection by reference would make all threads share one matcher. Without mutable the
        // captured copy would be const.
        threads.emplace_back([copy = selection, &count = found[t]]() mutable {
            for (int i = 0; i < 500; ++i) {
                std::string gaveUp;
                // The order matters: gaveUp is read only after the search has had its chance to
                // fill it. Only a match that did not give up counts, which is each even i, so 250
                // of 500.
                count += copy.passesBody(i % 2 == 0 ? "an ERROR here" : "all fine", &gaveUp) && gaveUp.empty() ? 1 : 0;
            }
        });
    }
    // Joined before the counts are read, which makes the threads' writes visible here. Destroying
    // a thread that is still joinable would end the program.
    for (std::thread &thread : threads) thread.join();
    for (int count : found) EXPECT_EQ(count, 250);
}

// It sets POSIX locales (C.UTF-8, de_DE.ISO-8859-1), which Windows' C
// library does not know.
#if !defined(_WIN32)
TEST(SelectGrepTest, LocaleTextBecomesUtf8) {
    // Kept as a string of its own, because a later setlocale may overwrite the text its pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // In a UTF-8 locale nothing is converted or checked, so even the lone byte \xff comes through.
    EXPECT_EQ(utf8FromLocaleText("Gr\xc3\xbc\xc3\x9f" "e \xff"), "Gr\xc3\xbc\xc3\x9f" "e \xff") << "UTF-8 stays as it is";
    // Systems spell the name of this locale differently, so the second spelling is tried before
    // the test is skipped.
    if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") == nullptr && std::setlocale(LC_ALL, "de_DE.iso88591") == nullptr)
        GTEST_SKIP() << "no de_DE.ISO-8859-1 locale on this machine (locale-gen makes one)";
    // Converted while the Latin-1 locale is still in force, as the function goes by the current
    // locale.
    const std::string utf8 = utf8FromLocaleText("Gr\xfc\xdf" "e \xa4");
    // The locale belongs to the whole process, so it is put back before the result is checked.
    std::setlocale(LC_ALL, saved.c_str());
    // Byte 0xA4 is U+00A4 in ISO-8859-1 and becomes C2 A4. In ISO-8859-15 it would be the euro
    // sign, so this byte shows that the right character set was used.
    EXPECT_EQ(utf8, "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa4");
}
#endif

}  // namespace
