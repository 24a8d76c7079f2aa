// Checks every zone of a table made by scripts/zone-table.py (the whole
// database, with --all) against the C library, through the core, the
// library's line and the tool's zone:
//   zone_check TABLE
// Prints each mismatch and a count; exits 1 when any was found, 2 when the
// table cannot be read.
#include <cstdio>
#include <set>
#include <string>

#include "orvoLogFormatMsg.h"
#include "zone_check.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zone_check TABLE\n");
        return 2;
    }
    orvolog::test::ZoneTable table;
    std::string error;
    if (!orvolog::test::readZoneTable(argv[1], &table, &error)) {
        std::fprintf(stderr, "zone_check: %s\n", error.c_str());
        return 2;
    }
    const orvolog::test::ZoneCheck check = orvolog::test::checkZoneTable(table);
    for (const std::string &fault : check.faults) std::printf("%s\n", fault.c_str());
    std::set<std::string> zones;
    for (const orvolog::test::ZoneInstant &instant : table.instants) zones.insert(instant.zone);
    std::printf("zone_check: tzdata %s, %zu zones, %zu instants, %zu mismatches\n", table.version.c_str(),
                zones.size(), check.instants, check.faults.size());
    orvoLog_cleanup(1);
    return check.faults.empty() ? 0 : 1;
}
