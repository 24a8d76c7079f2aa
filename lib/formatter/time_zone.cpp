// The offset of a named time zone at a message's own instant. The core says
// whether it understands a zone name and gives its fixed offset; where the
// name is a zone of the time-zone database, its rules give the offset in
// force at the instant (daylight saving time included), so a line shows the
// hour the C library shows under TZ= for that zone (zones/zone_rules.h says
// where the rules come from).
//
// Costs: one entry per zone name for the process, in a list shared by every
// thread, and, per thread, the zone's last period of one offset, so that a
// line within it asks the rules nothing at all. The rules are immutable and
// thread-safe; the period cache holds plain values only and has nothing to
// release, so a thread's end needs no call.
#include <atomic>
#include <cstring>

#include "common/core_alloc.h"
#include "common/lists.h"
#include "formatter/formatter.h"
#include "zone_rules.h"

namespace orvolog {
namespace {

// One zone name the core accepted. hasRules is false for a fixed offset
// ("UTC+05:30"): the core's offset holds then.
struct ZoneEntry {
    char *name;
    bool hasRules;
    zones::Rules rules;
    ZoneEntry *next;
};

ZoneEntry *gZones = nullptr;  // read and swung only through the list helpers
// Changed by each release; a thread's period of an older generation is
// stale, because its entry may be gone.
std::atomic<uint64_t> gZoneGeneration{1};

struct ThreadZonePeriod {
    uint64_t generation;
    const ZoneEntry *entry;
    zones::Period period;
};
thread_local ThreadZonePeriod tLastPeriod{};

constexpr char kZoneLockTag[] = "ZoneOffsetAt()";

// The database's rules of a name that is not a fixed-offset form.
bool DatabaseRules(const char *name, zones::Rules *rules) {
    int32_t fixed = 0;
    return !zones::FixedOffsetOf(name, &fixed) && zones::Rules::Load(name, rules);
}

auto EntryNamed(const char *name) {
    return [name](const ZoneEntry *entry) { return std::strcmp(entry->name, name) == 0; };
}

// The entry of the name made and put in the list; null when no block can be
// had for it. Called under the common lock.
const ZoneEntry *AddZoneEntry(const char *name) {
    ZoneEntry *seen = LoadListHead(&gZones);
    if (ZoneEntry *found = FindInList(seen, EntryNamed(name))) return found;
    auto *made = AllocLineAligned<ZoneEntry>();
    if (made == nullptr) return nullptr;
    made->name = LineAlignedStrdup(name);
    if (made->name == nullptr) {
        FreeLineAligned(made);
        return nullptr;
    }
    made->hasRules = DatabaseRules(name, &made->rules);
    return InsertAtListHead(&gZones, seen, made, EntryNamed(name));
}

// The shared entry of the name, made on its first use; null when no block
// can be had for it. The list is read without a lock; a zone is made under
// the common lock, so that threads meeting a name at once make it once
// rather than each reading the zone to throw all but one away.
const ZoneEntry *SharedZoneEntry(const char *name) {
    if (ZoneEntry *found = FindInList(LoadListHead(&gZones), EntryNamed(name))) return found;
    orvoLockCommon(kZoneLockTag);
    const ZoneEntry *entry = AddZoneEntry(name);
    orvoUnlockCommon(kZoneLockTag);
    return entry;
}

bool InPeriod(const zones::Period &period, int64_t seconds) {
    return period.start <= seconds && seconds < period.end;
}

}  // namespace

bool ZoneOffsetAt(const char *zone, int64_t seconds, int32_t *offset) {
    // The thread's last zone and period first: its name was found valid
    // when its entry was made, and stays so until the cache is released (a
    // new generation), so a line in the same period asks the core nothing.
    const uint64_t generation = gZoneGeneration.load(std::memory_order_acquire);
    ThreadZonePeriod &last = tLastPeriod;
    if (last.generation == generation && last.entry != nullptr && InPeriod(last.period, seconds) &&
        std::strcmp(last.entry->name, zone) == 0) {
        *offset = last.period.offset;
        return true;
    }

    int32_t fixed = 0;
    if (TimeZoneToOffset(zone, &fixed) != 0) return false;

    const ZoneEntry *entry = SharedZoneEntry(zone);
    if (entry == nullptr) {
        // No block to keep the zone in: the rules answer for this line alone.
        zones::Rules once;
        *offset = DatabaseRules(zone, &once) ? once.OffsetAt(seconds) : fixed;
        return true;
    }
    const zones::Period period =
        entry->hasRules ? entry->rules.PeriodAt(seconds) : zones::Period{INT64_MIN, INT64_MAX, fixed};
    last = ThreadZonePeriod{generation, entry, period};
    *offset = period.offset;
    return true;
}

void ReleaseZoneCache() {
    gZoneGeneration.fetch_add(1, std::memory_order_acq_rel);
    ZoneEntry *entry = SwapListHead(&gZones, LoadListHead(&gZones), static_cast<ZoneEntry *>(nullptr));
    while (entry != nullptr) {
        ZoneEntry *next = entry->next;
        FreeLineAligned(entry->name);
        FreeLineAligned(entry);
        entry = next;
    }
}

}  // namespace orvolog
