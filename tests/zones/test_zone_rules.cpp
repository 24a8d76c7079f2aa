// Named zones from the time-zone database: a sample of zones checked at each
// change and at random instants against the table the build made from the
// system's database with the C library, a made-up zone of a database of the
// test's own under TZDIR, and the names the core, the library and the tool
// take alike.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "test_support.h"
#include "zone.h"
#include "zone_check.h"
#include "zone_rules.h"

namespace orvolog::test {
namespace {

ZoneTable tableOf(const char *path) {
    ZoneTable table;
    std::string error;
    EXPECT_TRUE(readZoneTable(path, &table, &error)) << error;
    return table;
}

void expectNoFaults(const ZoneCheck &check) {
    EXPECT_GT(check.instants, 0u);
    EXPECT_EQ(check.faults.size(), 0u);
    for (size_t i = 0; i < check.faults.size() && i < 40; ++i) ADD_FAILURE() << check.faults[i];
}

// The build made the table from the system's database; on Windows the
// shipped rules are compiled from the same tzdata release.
TEST(ZoneRules, SampleOfZonesAgreesWithTheSystemsDatabaseAtEachChangeAndAtRandom) {
    const ZoneTable table = tableOf(ORVOLOG_TEST_ZONE_TABLE);
    zones::DataSource source;
    zones::DescribeData(&source);
    EXPECT_EQ(table.version, source.version) << "the rules in " << source.folder;
    expectNoFaults(checkZoneTable(table));
}

// A database of the test's own, compiled with zic by the build: a zone no
// real database holds is known and used, the C library agreeing.
TEST(ZoneRules, MadeUpZoneOfADatabaseInTzdirIsKnownAndUsed) {
    const ScopedEnv tzdir("TZDIR", std::string(ORVOLOG_TEST_ZONE_DATABASE));
    int32_t standard = 0;
    ASSERT_EQ(TimeZoneToOffset("Test/Made_Up", &standard), 0);
    EXPECT_EQ(standard, 4980);  // 1:23
    zones::DataSource source;
    zones::DescribeData(&source);
    EXPECT_STREQ(source.folder, ORVOLOG_TEST_ZONE_DATABASE);
    EXPECT_TRUE(source.namedByTzdir);
    EXPECT_STREQ(source.version, "test-1");
    const ZoneTable table = tableOf(ORVOLOG_TEST_MADE_UP_TABLE);
    EXPECT_EQ(table.version, "test-1");
    expectNoFaults(checkZoneTable(table));
}

// Each name as the core, the tool and the library's line take it: a
// fixed-offset form east of Greenwich, every other name a zone of the
// database with the sign of its own, and a name that could reach outside the
// database's folder refused by all three (the line then shows local time,
// UTC here).
TEST(ZoneRules, NamesAreTakenAlikeByTheCoreTheToolAndTheLine) {
    constexpr int32_t kUnknown = INT32_MIN;
    const struct {
        const char *name;
        int32_t offset;  // at 2026-07-01T12:00:00Z; kUnknown: refused
    } cases[] = {
        {"UTC", 0}, {"Z", 0}, {"GMT-8", -8 * 3600}, {"UTC+05:30", 19800}, {"GMT+5", 5 * 3600},
        {"GMT0", 0}, {"GMT+0", 0}, {"UCT", 0}, {"Etc/GMT+5", -5 * 3600}, {"Etc/GMT-14", 14 * 3600},
        {"EST5EDT", -4 * 3600}, {"Europe/Berlin", 2 * 3600}, {"America/Ciudad_Juarez", -6 * 3600},
        {"America/Coyhaique", -3 * 3600}, {"Asia/Kathmandu", 20700},
        {"Mars/Olympus_Mons", kUnknown}, {"", kUnknown}, {"GMT+5:3", kUnknown}, {"localtime", kUnknown},
        {"../zoneinfo/UTC", kUnknown}, {"Europe/../UTC", kUnknown}, {"/usr/share/zoneinfo/UTC", kUnknown},
        {"file:/usr/share/zoneinfo/UTC", kUnknown}, {"libc:localtime", kUnknown}, {"Europe//Berlin", kUnknown},
        {"Europe/Berlin/", kUnknown}, {"tzdata.zi", kUnknown},
        // The database's leap-second clock counts seconds the library's calendar does not.
        {"right/Europe/Berlin", kUnknown},
    };
    const int64_t summer = utcMs("2026-07-01T12:00:00");
    LogMessage *message = orvoLogCreateMessage();
    orvoLogSetMsgType(message, ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgTimestamp(message, summer);
    const auto line = [message](const char *zone) {
        char *made = nullptr;
        EXPECT_EQ(LogFormatMessage(nullptr, nullptr, nullptr, zone, ORVOLOG_FMT_TIME, nullptr, message, nullptr, &made),
                  ORVOLOG_OK);
        std::string text = made != nullptr ? made : "";
        orvoLogFree(made);
        return text;
    };
    for (const auto &c : cases) {
        const bool known = c.offset != kUnknown;
        int32_t standard = 12345;
        EXPECT_EQ(TimeZoneToOffset(c.name, &standard) == 0, known) << c.name;
        if (!known) {
            EXPECT_EQ(standard, 12345) << c.name;
        }
        std::string error;
        const std::optional<tool::Zone> zone = tool::Zone::named(c.name, &error);
        EXPECT_EQ(zone.has_value(), known) << c.name;
        if (zone) {
            EXPECT_EQ(zone->offsetAt(summer), c.offset) << c.name;
        }
        char expected[32];
        const int64_t shown = (summer / 1000 + (known ? c.offset : 0)) % 86400;
        std::snprintf(expected, sizeof expected, "%02d:%02d:%02d.000 ", static_cast<int>(shown / 3600),
                      static_cast<int>(shown / 60 % 60), static_cast<int>(shown % 60));
        EXPECT_EQ(line(c.name), expected) << c.name;
    }
    orvoLogDestroyMessage(message);
}

}  // namespace
}  // namespace orvolog::test
