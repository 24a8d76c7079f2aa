// The check of named zones against the C library, shared by the suite's
// sample of zones and by the program that checks the whole database
// (scripts/check-zones.sh). A table made by scripts/zone-table.py holds, for
// each zone, the instants around its changes and random instants, each with
// the offset the C library gives under TZ= at the time the table was made.
#ifndef ORVOLOG_TEST_ZONE_CHECK_H
#define ORVOLOG_TEST_ZONE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvolog::test {

struct ZoneInstant {
    std::string zone;
    int64_t seconds;
    int32_t offset;  // seconds east of UTC
};

struct ZoneTable {
    std::string version;  // the database's, as the table's first line names it
    std::vector<ZoneInstant> instants;
};

// false with a message when the file cannot be read or a line is not of the
// table's form.
bool readZoneTable(const std::string &path, ZoneTable *table, std::string *error);

// What the checks found.
struct ZoneCheck {
    size_t instants = 0;               // instants checked
    std::vector<std::string> faults;   // one text a mismatch
};

// Each instant of the table through the core (it knows the zone), the
// library's line (its date and time are those of the instant moved by the
// offset) and the tool's zone (the offset, and around each change of offset
// the local times of a gap, which read as the change's instant, and of an
// overlap, which read as their first occurrence). Where the C library knows
// the database's names (POSIX), also: the C library under TZ= gives the
// table's offsets still, the instants around each change the rules know in
// the table's years are checked against it alike, and local time under TZ=
// reads gaps and overlaps by the same rule.
ZoneCheck checkZoneTable(const ZoneTable &table);

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_ZONE_CHECK_H
