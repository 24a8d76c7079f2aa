// The offset of a named time zone at a message's own instant. The core says
// whether it understands a zone name and gives its fixed offset; where ICU
// knows the zone, ICU gives the offset in force at the instant (daylight
// saving time included), so a line shows the hour the zone's rules give.
//
// Costs: one ICU zone object per zone name for the process, in a list shared
// by every thread, and, per thread, the zone's last transition period, so
// that a line within it needs no ICU call at all. The period cache holds no
// ICU object and has nothing to release, so a thread's end never reaches ICU.
//
// ICU documents its const operations as safe on one object from several
// threads, but ICU 72's zones fill their transition rules lazily on the first
// transition query, and two threads doing that at once on one zone crash. So
// the shared zones are asked under the common lock; that happens once a
// period per thread, not once a line.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include "common/core_alloc.h"
#include "common/lists.h"
#include "formatter/formatter.h"

namespace orvolog {
namespace {

// One zone name the core accepted. zone is null where ICU does not know the
// name (a fixed offset such as "UTC+05:30"): the core's offset holds then.
struct ZoneEntry {
    char *name;
    icu::BasicTimeZone *zone;
    ZoneEntry *next;
};

ZoneEntry *gZones = nullptr;  // read and swung only through the list helpers
// Changed by each release; a thread's period of an older generation is
// stale, because its entry may be gone.
std::atomic<uint64_t> gZoneGeneration{1};

// A span of seconds in which a zone's offset stays the same: [start, end).
struct ZonePeriod {
    int64_t start;
    int64_t end;
    int32_t offset;  // seconds east of UTC
};

struct ThreadZonePeriod {
    uint64_t generation;
    const ZoneEntry *entry;
    ZonePeriod period;
};
thread_local ThreadZonePeriod tLastPeriod{};

constexpr char kZoneLockTag[] = "ZoneOffsetAt()";
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
constexpr int64_t kSinceEver = std::numeric_limits<int64_t>::min();

auto EntryNamed(const char *name) {
    return [name](const ZoneEntry *entry) { return std::strcmp(entry->name, name) == 0; };
}

// ICU's zone of the name, or null where ICU does not know it. Every concrete
// zone ICU creates is a BasicTimeZone, which answers transitions.
icu::BasicTimeZone *CreateIcuZone(const char *name) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return static_cast<icu::BasicTimeZone *>(zone.release());
}

// The entry of the name made and put in the list; null when no block can be
// had for it. Called under the common lock.
const ZoneEntry *AddZoneEntry(const char *name) {
    ZoneEntry *seen = LoadListHead(&gZones);
    if (ZoneEntry *found = FindInList(seen, EntryNamed(name))) return found;
    auto *made = AllocZeroedArray<ZoneEntry>(1);
    if (made == nullptr) return nullptr;
    made->name = orvoLogSafeStrdup(name);
    if (made->name == nullptr) {
        orvoLogFree(made);
        return nullptr;
    }
    made->zone = CreateIcuZone(name);
    return InsertAtListHead(&gZones, seen, made, EntryNamed(name));
}

// The shared entry of the name, made on its first use; null when no block
// can be had for it. The list is read without a lock; a zone is made under
// the common lock, so that threads meeting a name at once make it once
// rather than each building an ICU zone, whose making queues on ICU's own
// locks, to throw all but one away.
const ZoneEntry *SharedZoneEntry(const char *name) {
    if (ZoneEntry *found = FindInList(LoadListHead(&gZones), EntryNamed(name))) return found;
    orvoLockCommon(kZoneLockTag);
    const ZoneEntry *entry = AddZoneEntry(name);
    orvoUnlockCommon(kZoneLockTag);
    return entry;
}

int64_t TransitionSeconds(const icu::TimeZoneTransition &transition) {
    return static_cast<int64_t>(std::floor(transition.getTime() / 1000.0));
}

// The period of zone around seconds. Where ICU cannot tell the offset, the
// core's fixed offset holds for this instant alone (an empty period).
ZonePeriod IcuPeriod(const icu::BasicTimeZone &zone, int64_t seconds, int32_t fixed) {
    const UDate instant = static_cast<double>(seconds) * 1000.0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(instant, false, raw, dst, status);
    if (U_FAILURE(status)) return {seconds, seconds, fixed};
    ZonePeriod period{kSinceEver, kForever, (raw + dst) / 1000};
    // The transition at the instant itself starts its period.
    icu::TimeZoneTransition transition;
    if (zone.getPreviousTransition(instant, true, transition)) period.start = TransitionSeconds(transition);
    if (zone.getNextTransition(instant, false, transition)) period.end = TransitionSeconds(transition);
    // A period that does not hold the instant is not kept.
    if (period.start > seconds || period.end <= seconds) period.start = period.end = seconds;
    return period;
}

bool InPeriod(const ZonePeriod &period, int64_t seconds) {
    return period.start <= seconds && seconds < period.end;
}

}  // namespace

bool ZoneOffsetAt(const char *zone, int64_t seconds, int32_t *offset) {
    int32_t fixed = 0;
    if (TimeZoneToOffset(zone, &fixed) != 0) return false;

    const uint64_t generation = gZoneGeneration.load(std::memory_order_acquire);
    ThreadZonePeriod &last = tLastPeriod;
    if (last.generation == generation && last.entry != nullptr && std::strcmp(last.entry->name, zone) == 0 &&
        InPeriod(last.period, seconds)) {
        *offset = last.period.offset;
        return true;
    }

    const ZoneEntry *entry = SharedZoneEntry(zone);
    if (entry == nullptr) {
        // No block to keep the zone in: ICU answers for this line alone.
        std::unique_ptr<icu::BasicTimeZone> once(CreateIcuZone(zone));
        *offset = once ? IcuPeriod(*once, seconds, fixed).offset : fixed;
        return true;
    }
    ZonePeriod period{kSinceEver, kForever, fixed};
    if (entry->zone != nullptr) {
        orvoLockCommon(kZoneLockTag);
        period = IcuPeriod(*entry->zone, seconds, fixed);
        orvoUnlockCommon(kZoneLockTag);
    }
    last = ThreadZonePeriod{generation, entry, period};
    *offset = period.offset;
    return true;
}

void ReleaseZoneCache() {
    gZoneGeneration.fetch_add(1, std::memory_order_acq_rel);
    ZoneEntry *entry = SwapListHead(&gZones, LoadListHead(&gZones), static_cast<ZoneEntry *>(nullptr));
    while (entry != nullptr) {
        ZoneEntry *next = entry->next;
        delete entry->zone;
        orvoLogFree(entry->name);
        orvoLogFree(entry);
        entry = next;
    }
}

}  // namespace orvolog
