#!/usr/bin/python3
"""The offsets the C library gives for instants of time zones, from the
system's time-zone database (TZDIR honoured), as a table for the zone tests:

    scripts/zone-table.py [--all | ZONE ...] [--random N] [--seed S] [--output TABLE]

For each zone, under TZ=ZONE: each change of offset, daylight-saving flag or
abbreviation in the years 1970, 2000, 2026, 2037, 2100 and 2500 (past the
400 years of changes that readers list from a zone's rule), one second
before it, at it and one second after it, then N random instants (half of
them between 1900 and 2100, half anywhere in the years 1 to 9999), each
with the offset localtime gives it. --all takes every zone and link that the
database's tzdata.zi names. The first line names the database's version:
"# version 2025b"; then one line an instant: "ZONE SECONDS OFFSET". The
table goes to standard output, or to TABLE.
"""
import argparse
import calendar
import os
import random
import sys
import time

YEARS = (1970, 2000, 2026, 2037, 2100, 2500)
STEP = 6 * 3600  # no zone changes twice within six hours
FIRST_SECOND = -62135596800  # 0001-01-01T00:00:00Z
LAST_SECOND = 253402300799  # 9999-12-31T23:59:59Z
CENTURY_START = -2208988800  # 1900-01-01
CENTURY_END = 4102444800  # 2100-01-01


def folder():
    return os.environ.get("TZDIR") or "/usr/share/zoneinfo"


def database_names():
    """The zones and links of tzdata.zi, the database's own list."""
    names = []
    with open(os.path.join(folder(), "tzdata.zi"), encoding="utf-8") as index:
        for line in index:
            words = line.split()
            if len(words) >= 2 and words[0] == "Z":
                names.append(words[1])
            elif len(words) >= 3 and words[0] == "L":
                names.append(words[2])
    return sorted(names)


def version():
    try:
        with open(os.path.join(folder(), "tzdata.zi"), encoding="utf-8") as index:
            first = index.readline().split()
            return first[2] if first[:2] == ["#", "version"] else "unknown"
    except OSError:
        return "unknown"


def state(seconds):
    local = time.localtime(seconds)
    return local.tm_gmtoff, local.tm_isdst, local.tm_zone


def changes(year):
    """The first second of each new state within the year."""
    start = calendar.timegm((year, 1, 1, 0, 0, 0)) - 86400
    end = start + 368 * 86400
    found = []
    before = state(start)
    at = start
    while at < end:
        nxt = min(at + STEP, end)
        after = state(nxt)
        if after != before:
            low, high = at, nxt  # state(low) == before, state(high) != before
            while high - low > 1:
                middle = (low + high) // 2
                if state(middle) == before:
                    low = middle
                else:
                    high = middle
            if time.gmtime(high).tm_year == year:
                found.append(high)
            # A second change within the step is taken from its own start.
            nxt = high
            after = state(high)
        before = after
        at = nxt
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zones", nargs="*")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--random", type=int, default=100)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--output")
    args = parser.parse_args()
    zones = database_names() if args.all else args.zones
    out = open(args.output, "w", encoding="utf-8") if args.output else sys.stdout
    out.write(f"# version {version()}\n")
    for zone in zones:
        os.environ["TZ"] = zone
        time.tzset()
        instants = []
        for year in YEARS:
            for change in changes(year):
                instants += [change - 1, change, change + 1]
        chance = random.Random(f"{args.seed} {zone}")
        for count in range(args.random):
            if count % 2 == 0:
                instants.append(chance.randrange(CENTURY_START, CENTURY_END))
            else:
                instants.append(chance.randrange(FIRST_SECOND, LAST_SECOND + 1))
        for seconds in instants:
            out.write(f"{zone} {seconds} {time.localtime(seconds).tm_gmtoff}\n")
    out.close()


if __name__ == "__main__":
    main()
