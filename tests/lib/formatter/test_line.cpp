// The line formatter: flags, field order, ids, time, level, UMI, who, header
// cutting, the plain-text body and the failure statuses.
#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "message_builder.h"
#include "test_support.h"

namespace orvolog::test {
namespace {

// A debug message with every non-localized field set.
MessagePtr fullDebugMessage() {
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    orvoLogSetMsgTimestamp(m.get(), 1005);
    orvoLogSetMsgProductId(m.get(), 11);
    orvoLogSetMsgOriginatorId(m.get(), 22);
    orvoLogSetMsgPid(m.get(), 33);
    orvoLogSetMsgTid(m.get(), 44);
    orvoLogSetMsgFid(m.get(), 55);
    orvoLogSetMsgDebugLevel(m.get(), 3);
    orvoLogSetMsgDebugAttrWho(m.get(), "alice");
    setTextId(m.get(), 0x10002);
    return m;
}

struct FlagCase {
    uint32_t flags;
    const char *expected;
};

TEST(FlagTable, AppendsTheChosenFieldsInTheFixedOrder) {
    const FlagCase cases[] = {
        FlagCase{0, ""},
        FlagCase{ORVOLOG_FMT_TIME, "00:00:01.005 "},
        FlagCase{ORVOLOG_FMT_DATE, "01/01/70 "},
        FlagCase{ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE, "01/01/70 00:00:01.005 "},
        FlagCase{ORVOLOG_FMT_PRODUCT_ID, "11 "},
        FlagCase{ORVOLOG_FMT_ORIGINATOR_ID, "22 "},
        FlagCase{ORVOLOG_FMT_PID, "PID:33 File ID:55 "},
        FlagCase{ORVOLOG_FMT_TID, "TID:44 File ID:55 "},
        FlagCase{ORVOLOG_FMT_PID | ORVOLOG_FMT_TID, "PID:33 TID:44 File ID:55 "},
        FlagCase{ORVOLOG_FMT_LEVEL, "3 "},
        FlagCase{ORVOLOG_FMT_UMI, "Q-22-1-2 "},
        FlagCase{ORVOLOG_FMT_WHO, "[alice] "},
        // Bits above the low 16 are ignored.
        FlagCase{0xFFFF0000u | ORVOLOG_FMT_PID, "PID:33 File ID:55 "},
        FlagCase{ORVOLOG_FMT_WHO | ORVOLOG_FMT_UMI | ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_TID |
                     ORVOLOG_FMT_PID | ORVOLOG_FMT_ORIGINATOR_ID | ORVOLOG_FMT_PRODUCT_ID |
                     ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE,
                 "01/01/70 00:00:01.005 11 22 PID:33 TID:44 File ID:55 3 Q-22-1-2 [alice] "},
    };
    MessagePtr m = fullDebugMessage();
    for (const FlagCase &c : cases) {
        FormatResult r = formatLine(m.get(), c.flags, nullptr, "UTC");
        EXPECT_EQ(r.status, ORVOLOG_OK);
        EXPECT_TRUE(r.hasLine);
        EXPECT_EQ(r.line, c.expected) << "flags 0x" << std::hex << c.flags;
    }
}

struct UmiCase {
    uint32_t originator;
    uint32_t textId;
    const char *expected;
};

TEST(Umi, FormsOfTheUniqueMessageId) {
    const UmiCase cases[] = {
        {7, 0xFFFF, "Q-7-65535 "}, {7, 0x10000, "Q-7-1-0 "}, {7, 0x10002, "Q-7-1-2 "},
        {7, 0xFFFFFFFFu, "Q-7-65535-65535 "}, {0, 5, ""}, {7, 0, ""},
    };
    for (const UmiCase &c : cases) {
        char buffer[64] = "x ";
        EXPECT_EQ(orvoLog_fstrncatumi(c.originator, c.textId, buffer, sizeof buffer),
                  2 + std::string(c.expected).size());
        EXPECT_EQ(std::string(buffer), std::string("x ") + c.expected) << c.originator << " " << c.textId;

        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgOriginatorId(m.get(), c.originator);
        setTextId(m.get(), c.textId);
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_UMI).line, c.expected);
    }
}

TEST(Umi, CutAtTheBufferCapacity) {
    char buffer[8] = "";
    EXPECT_EQ(orvoLog_fstrncatumi(123, 456, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer), "Q-123-4");
}

TEST(Umi, NeverForAuditMessagesNorWithoutLis) {
    MessagePtr audit = makeMessage(ORVOLOG_MSG_AUDIT);
    orvoLogSetMsgOriginatorId(audit.get(), 7);
    setTextId(audit.get(), 3);
    EXPECT_EQ(formatLine(audit.get(), ORVOLOG_FMT_UMI).line, "");

    MessagePtr noLis = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgOriginatorId(noLis.get(), 7);
    EXPECT_EQ(formatLine(noLis.get(), ORVOLOG_FMT_UMI).line, "");
}

TEST(LevelAndWho, ShownOnlyForTheTypesThatCarryThem) {
    struct Case {
        int32_t type;
        const char *expected;
    } cases[] = {
        {ORVOLOG_MSG_DEBUG, "-2 [dbg] "},
        {ORVOLOG_MSG_DIAGNOSTIC, "9 [diag] "},
        {ORVOLOG_MSG_APPLICATION, "[app] "},
        {ORVOLOG_MSG_CONTEXT, ""},
        {ORVOLOG_MSG_AUDIT, ""},
        {ORVOLOG_MSG_UNLABELLED, ""},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(c.type);
        orvoLogSetMsgDebugLevel(m.get(), -2);
        orvoLogSetMsgDiagLevel(m.get(), 9);
        orvoLogSetMsgDebugAttrWho(m.get(), "dbg");
        orvoLogSetMsgDiagAttrWho(m.get(), "diag");
        orvoLogSetMsgAppAttrWho(m.get(), "app");
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_WHO).line, c.expected) << c.type;
    }
}

TEST(LevelAndWho, NothingWhenTheCoreHasNone) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_WHO).line, "");
}

// Local time for these cases is five hours behind UTC.
class TimeFields : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    ScopedEnv tz_{"TZ", std::string("EST5")};
};

TEST_F(TimeFields, ZoneOffsetOrLocalTime) {
    struct Case {
        const char *zone;
        int64_t ms;
        const char *expected;
    } cases[] = {
        {"UTC", 1005, "01/01/70 00:00:01.005 "},
        {"UTC+05:30", 1005, "01/01/70 05:30:01.005 "},
        {"GMT-8", 0, "12/31/69 16:00:00.000 "},
        {"Z", 1005, "01/01/70 00:00:01.005 "},
        {nullptr, 1005, "12/31/69 19:00:01.005 "},
        {"Mars/Olympus_Mons", 1005, "12/31/69 19:00:01.005 "},  // rejected: local time
        // Before the epoch the milliseconds stay 0 to 999.
        {"UTC", -1, "12/31/69 23:59:59.999 "},
        {"UTC", -1000, "12/31/69 23:59:59.000 "},
        {"UTC", -1001, "12/31/69 23:59:58.999 "},
        {"UTC", 253402300799999, "12/31/99 23:59:59.999 "},  // the last millisecond of 9999
        // Outside the calendar's range: the seconds since the epoch.
        {"UTC", 253402300800000, "@253402300800 @253402300800.000 "},
        {"UTC", -62135596800001, "@-62135596801 @-62135596801.999 "},
        {"UTC", INT64_MAX, "@9223372036854775 @9223372036854775.807 "},
        {"UTC", INT64_MIN, "@-9223372036854776 @-9223372036854776.192 "},
        // The year in the zone counts: the offset moves an instant out of the range or into it.
        {"UTC+05:30", 253402300799999, "@253402300799 @253402300799.999 "},
        {"GMT-8", 253402300800000, "12/31/99 16:00:00.000 "},
        {"GMT-8", -62135596800000, "@-62135596800 @-62135596800.000 "},
        {nullptr, -62135596800000, "@-62135596800 @-62135596800.000 "},
        {"Europe/Berlin", 253402300799999, "@253402300799 @253402300799.999 "},
        // The ends of the 64-bit range in every kind of zone.
        {"UTC+05:30", INT64_MAX, "@9223372036854775 @9223372036854775.807 "},
        {"GMT-8", INT64_MIN, "@-9223372036854776 @-9223372036854776.192 "},
        {"Europe/Berlin", INT64_MAX, "@9223372036854775 @9223372036854775.807 "},
        {"Europe/Berlin", INT64_MIN, "@-9223372036854776 @-9223372036854776.192 "},
        {nullptr, INT64_MAX, "@9223372036854775 @9223372036854775.807 "},
        {nullptr, INT64_MIN, "@-9223372036854776 @-9223372036854776.192 "},
#if !defined(_WIN32)  // Windows' C library (under Wine) formats no date of year 1
        {"UTC", -62135596800000, "01/01/01 00:00:00.000 "},  // the first millisecond of year 1
        {"UTC+05:30", -62135596800001, "01/01/01 05:29:59.999 "},
#endif
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
        orvoLogSetMsgTimestamp(m.get(), c.ms);
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, c.zone).line,
                  c.expected)
            << (c.zone ? c.zone : "(local)") << " " << c.ms;
    }
}

// One thread's lines in turn: each second of a UTC day is worked out from
// the day's calendar, forwards and backwards, across midnight both ways and
// before the epoch.
TEST_F(TimeFields, UtcLinesOfOneThreadInAnyOrder) {
    struct Case {
        int64_t ms;
        const char *expected;
    } cases[] = {
        {1766400000123, "12/22/25 10:40:00.123 "}, {1766403599123, "12/22/25 11:39:59.123 "},
        {1766361600000, "12/22/25 00:00:00.000 "}, {1766361599999, "12/21/25 23:59:59.999 "},
        {1766447999000, "12/22/25 23:59:59.000 "}, {1766448000000, "12/23/25 00:00:00.000 "},
        {1766410000500, "12/22/25 13:26:40.500 "}, {-1, "12/31/69 23:59:59.999 "},
        {-86399000, "12/31/69 00:00:01.000 "},     {0, "01/01/70 00:00:00.000 "},
        {-86400001, "12/30/69 23:59:59.999 "},
        {-3600000, "12/31/69 23:00:00.000 "},
    };
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    for (const Case &c : cases) {
        orvoLogSetMsgTimestamp(m.get(), c.ms);
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, "UTC").line, c.expected)
            << c.ms;
    }
}

// In one thread, a line at the instant a named zone changes its offset,
// then one a second before it: the period the thread keeps from the first
// line starts at the change, so the second is asked anew and shows the
// offset before it. Each change comes after a line of another period.
TEST(NamedZoneChanges, ALineAtTheChangeThenOneASecondBefore) {
    const struct {
        const char *zone;
        int64_t ms;  // the first millisecond of the new offset
        const char *atChange, *secondBefore;
    } cases[] = {
        {"Europe/Berlin", utcMs("2026-03-29T01:00:00"), "03/29/26 03:00:00.000 ", "03/29/26 01:59:59.000 "},
        {"Europe/Berlin", utcMs("2026-10-25T01:00:00"), "10/25/26 02:00:00.000 ", "10/25/26 02:59:59.000 "},
        {"America/Los_Angeles", utcMs("2026-03-08T10:00:00"), "03/08/26 03:00:00.000 ", "03/08/26 01:59:59.000 "},
        {"America/Los_Angeles", utcMs("2026-11-01T09:00:00"), "11/01/26 01:00:00.000 ", "11/01/26 01:59:59.000 "},
        {"Australia/Lord_Howe", utcMs("2026-04-04T15:00:00"), "04/05/26 01:30:00.000 ", "04/05/26 01:59:59.000 "},
        {"Australia/Lord_Howe", utcMs("2026-10-03T15:30:00"), "10/04/26 02:30:00.000 ", "10/04/26 01:59:59.000 "},
    };
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    const auto line = [&](const char *zone, int64_t ms) {
        orvoLogSetMsgTimestamp(m.get(), ms);
        return formatLine(m.get(), ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, zone).line;
    };
    for (const auto &c : cases) {
        line(c.zone, utcMs("2000-01-15T12:00:00"));
        EXPECT_EQ(line(c.zone, c.ms), c.atChange) << c.zone << " " << c.ms;
        EXPECT_EQ(line(c.zone, c.ms - 1000), c.secondBefore) << c.zone << " " << c.ms;
        EXPECT_EQ(line(c.zone, c.ms), c.atChange) << c.zone << " " << c.ms << ", again";
    }
}

// These compare with the C library's zones and locales as POSIX has them:
// TZ naming a zone of the time zone database, and locales that localedef
// makes. Windows' C library has neither.
#if !defined(_WIN32)
// Each thread keeps its last second and its day's date text: a change of
// the local zone (TZ and tzset) or of the date format (LC_TIME) is seen at
// once, within the same second.
TEST(TimeCache, SeesAChangeOfTheLocalZoneAndOfTheDateFormat) {
    TempDir locales;
    const std::string command = "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ScopedEnv locPath("LOCPATH", locales.path());
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    orvoLogSetMsgTimestamp(m.get(), 1766400000123);  // 12/22/25 10:40:00.123 UTC
    const uint32_t flags = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME;
    EXPECT_EQ(formatLine(m.get(), flags).line, "12/22/25 10:40:00.123 ");
    {
        ScopedEnv tz("TZ", std::string("EST5"));
        tzset();
        EXPECT_EQ(formatLine(m.get(), flags).line, "12/22/25 05:40:00.123 ");
    }
    tzset();
    EXPECT_EQ(formatLine(m.get(), flags).line, "12/22/25 10:40:00.123 ");
    ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(formatLine(m.get(), flags, nullptr, "UTC").line, "22.12.2025 10:40:00.123 ");
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(formatLine(m.get(), flags, nullptr, "UTC").line, "12/22/25 10:40:00.123 ");
}

// Named zones against the C library: each instant's date and time as
// localtime_r gives them under TZ set to the zone.
class NamedZones : public ::testing::Test {
protected:
    // The C library's local time in zone at ms, and its offset.
    static std::string libcLine(const char *zone, int64_t ms, long *offset = nullptr) {
        ScopedTz tz(zone);
        int64_t seconds = ms / 1000, millis = ms % 1000;
        if (millis < 0) {
            millis += 1000;
            --seconds;
        }
        const time_t t = static_cast<time_t>(seconds);
        struct tm local{};
        localtime_r(&t, &local);
        char text[80];
        std::strftime(text, sizeof text, "%x %H:%M:%S", &local);
        if (offset != nullptr) *offset = local.tm_gmtoff;
        char line[100];
        std::snprintf(line, sizeof line, "%s.%03d ", text, static_cast<int>(millis));
        return line;
    }

    static std::string libraryLine(const char *zone, int64_t ms) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
        orvoLogSetMsgTimestamp(m.get(), ms);
        return formatLine(m.get(), ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, zone).line;
    }

    void TearDown() override { tzset(); }

    struct Change {
        const char *zone;
        int64_t ms;  // the first millisecond of the new offset
    };
    // The 2026 changes of two zones with daylight saving time, and Lord
    // Howe's half-hour changes.
    const Change changes_[6] = {
        {"Europe/Berlin", utcMs("2026-03-29T01:00:00")},
        {"Europe/Berlin", utcMs("2026-10-25T01:00:00")},
        {"America/Los_Angeles", utcMs("2026-03-08T10:00:00")},
        {"America/Los_Angeles", utcMs("2026-11-01T09:00:00")},
        {"Australia/Lord_Howe", utcMs("2026-04-04T15:00:00")},
        {"Australia/Lord_Howe", utcMs("2026-10-03T15:30:00")},
    };
    struct Instant {
        const char *zone;
        int64_t ms;
    };
    const Instant instants_[7] = {
        {"Europe/Berlin", utcMs("2026-07-16T12:00:00")},
        {"Europe/Berlin", utcMs("2000-01-15T12:00:00")},
        {"America/Los_Angeles", utcMs("2000-07-01T12:00:00")},
        {"Europe/Berlin", utcMs("2100-07-01T12:00:00")},
        {"America/Los_Angeles", utcMs("2100-12-31T23:59:59") + 999},
        {"Australia/Lord_Howe", utcMs("2100-01-10T03:00:00")},
        {"Australia/Lord_Howe", utcMs("2000-06-01T00:00:00")},
    };

    // Every instant of the table: each change with the millisecond before,
    // the second after and an hour on each side, then the single instants.
    std::vector<Instant> allInstants() const {
        std::vector<Instant> all;
        for (const Change &c : changes_)
            for (int64_t delta : {-3600000, -1, 0, 1000, 3600000}) all.push_back({c.zone, c.ms + delta});
        for (const Instant &i : instants_) all.push_back(i);
        return all;
    }
};

TEST_F(NamedZones, TheOffsetInForceAtTheInstantAsTheCLibraryGivesIt) {
    // The table straddles each change.
    for (const Change &c : changes_) {
        long before = 0, after = 0;
        libcLine(c.zone, c.ms - 1, &before);
        libcLine(c.zone, c.ms, &after);
        EXPECT_NE(before, after) << c.zone << " " << c.ms;
    }
    EXPECT_EQ(libraryLine("Europe/Berlin", utcMs("2026-07-16T12:00:00")), "07/16/26 14:00:00.000 ");
    EXPECT_EQ(libraryLine("Australia/Lord_Howe", changes_[4].ms - 1), "04/05/26 01:59:59.999 ");
    EXPECT_EQ(libraryLine("Australia/Lord_Howe", changes_[4].ms), "04/05/26 01:30:00.000 ");
    // Forwards, then backwards through the same periods.
    std::vector<Instant> all = allInstants();
    for (int pass = 0; pass < 2; ++pass) {
        for (const Instant &i : all)
            EXPECT_EQ(libraryLine(i.zone, i.ms), libcLine(i.zone, i.ms)) << i.zone << " " << i.ms;
        std::reverse(all.begin(), all.end());
    }
}

TEST_F(NamedZones, SharedByThreadsAndRenewedAfterCleanup) {
    const std::vector<Instant> all = allInstants();
    std::vector<std::string> expected;
    for (const Instant &i : all) expected.push_back(libcLine(i.zone, i.ms));

    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        std::vector<int> mismatches(4, 0);
        for (size_t t = 0; t < mismatches.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int repeat = 0; repeat < 20; ++repeat)
                    for (size_t k = 0; k < all.size(); ++k) {
                        const size_t index = (k + t * 7) % all.size();
                        if (libraryLine(all[index].zone, all[index].ms) != expected[index]) ++mismatches[t];
                    }
            });
        }
        for (std::thread &thread : threads) thread.join();
        for (int count : mismatches) EXPECT_EQ(count, 0) << "round " << round;
        // Releasing ICU drops every kept zone; the next lines keep new ones.
        orvoLog_cleanup(1);
    }
}
#endif

TEST(Header, CutAtItsCapacityWhileTheBodyStaysWhole) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgPid(m.get(), 1);
    const std::string who(2000, 'w');
    const std::string text(3000, 't');
    orvoLogSetMsgAppAttrWho(m.get(), who.c_str());
    orvoLogSetMsgText(m.get(), text.c_str());
    FormatResult r = formatLine(m.get(), ORVOLOG_FMT_PID | ORVOLOG_FMT_WHO | ORVOLOG_FMT_TEXT);
    ASSERT_EQ(r.status, ORVOLOG_OK);
    const std::string header = "PID:1 File ID:0 [" + who;
    EXPECT_EQ(r.line, header.substr(0, 1023) + text);
}

// Each field is cut where the header reaches 1,023 bytes, whichever field
// that is: a label, a number, the UMI.
TEST(Header, CutInsideAnyFieldAtTheSameByte) {
    for (size_t tokenLength = 984; tokenLength <= 1004; ++tokenLength) {
        const std::string token(tokenLength, 'k');
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgContextAttrToken(m.get(), token.c_str());
        orvoLogSetMsgAppAttrSeverity(m.get(), 2);
        orvoLogSetMsgPid(m.get(), 4242);
        orvoLogSetMsgOriginatorId(m.get(), 7);
        setTextId(m.get(), 0x10002);
        const std::string whole = "PID:4242 File ID:0 [" + token + "] [Error] Q-7-1-2 ";
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_CONTEXT_TOKEN | ORVOLOG_FMT_SEVERITY | ORVOLOG_FMT_PID |
                                          ORVOLOG_FMT_UMI)
                      .line,
                  whole.substr(0, 1023))
            << tokenLength;
    }
}

// A number is written straight into the header while its digits fit; one
// that reaches the 1,023rd byte is cut there like any other piece, at each
// of its digits, with nothing written past the cut.
TEST(Header, NumberCutAtTheLastByte) {
    for (size_t tokenLength = 1008; tokenLength <= 1022; ++tokenLength) {
        const std::string token(tokenLength, 'k');
        MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
        orvoLogSetMsgContextAttrToken(m.get(), token.c_str());
        orvoLogSetMsgDebugLevel(m.get(), -123456789);
        const std::string whole = "[" + token + "] -123456789 ";
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_CONTEXT_TOKEN | ORVOLOG_FMT_LEVEL).line, whole.substr(0, 1023))
            << tokenLength;
    }
}

TEST(Body, PlainTextOnlyUnderTheTextFlag) {
    struct Case {
        const char *text;
        uint32_t flags;
        const char *expected;
    } cases[] = {
        {"disk full", ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, "PID:5 File ID:0 disk full"},
        {"disk full", ORVOLOG_FMT_PID, "PID:5 File ID:0 "},
        {nullptr, ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, "PID:5 File ID:0 "},
        {"", ORVOLOG_FMT_TEXT, ""},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgPid(m.get(), 5);
        orvoLogSetMsgText(m.get(), c.text);
        FormatResult r = formatLine(m.get(), c.flags);
        EXPECT_EQ(r.status, ORVOLOG_OK);
        EXPECT_EQ(r.line, c.expected);
    }
}

TEST(Body, LisWithTextIdZeroGivesThePlainText) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_AUDIT);
    orvoLogSetMsgText(m.get(), "plain");
    setTextId(m.get(), 0);
    EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_TEXT).line, "plain");
}

TEST(Arguments, NullMessageOrOutPlaceGivesInvalidArgument) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    char *line = sentinel<char>();
    EXPECT_EQ(LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_TEXT, nullptr, nullptr,
                               nullptr, &line),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(line, sentinel<char>());
    EXPECT_EQ(LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_TEXT, nullptr, m.get(),
                               nullptr, nullptr),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogFormatMessage(nullptr, nullptr, nullptr, 0, nullptr, &line), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogFormatMessageEx(nullptr, nullptr, nullptr, 0, nullptr, m.get(), nullptr),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(line, sentinel<char>());
}

// The plain text goes straight into the line, the one allocation of a line.
TEST(Memory, LineThatCannotBeAllocated) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgPid(m.get(), 5);
    orvoLogSetMsgText(m.get(), "body");
    char *line = sentinel<char>();
    const int failedRuns = allocationSweep(
        [&] {
            line = sentinel<char>();
            return LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT,
                                    nullptr, m.get(), nullptr, &line);
        },
        [&](int status, bool injected) {
            if (injected) {
                EXPECT_EQ(status, ORVOLOG_E_FAILED);
                EXPECT_EQ(line, nullptr);
            } else {
                EXPECT_EQ(status, ORVOLOG_OK);
                EXPECT_STREQ(line, "PID:5 File ID:0 body");
            }
        },
        [&] {
            if (line != sentinel<char>()) orvoLogFree(line);
        });
    EXPECT_EQ(failedRuns, 1);
}

TEST(Wrappers, HandOnTheHandleOrNone) {
    MessagePtr m = fullDebugMessage();
    LogHandle *handle = orvoLogCreateHandle();
    const uint32_t flags = ORVOLOG_FMT_PRODUCT_ID | ORVOLOG_FMT_UMI;
    for (LogHandle *h : {handle, static_cast<LogHandle *>(nullptr)}) {
        char *line = nullptr;
        ASSERT_EQ(orvoLogFormatMessage(h, nullptr, "UTC", flags, m.get(), &line), ORVOLOG_OK);
        EXPECT_STREQ(line, "11 Q-22-1-2 ");
        orvoLogFree(line);
        ASSERT_EQ(orvoLogFormatMessageEx(h, nullptr, "UTC", flags, "/nowhere", m.get(), &line), ORVOLOG_OK);
        EXPECT_STREQ(line, "11 Q-22-1-2 ");
        orvoLogFree(line);
    }
    orvoLogDestroyHandle(handle);
}

}  // namespace
}  // namespace orvolog::test
