// An ICU time zone answering from the zones library: ICU asks a zone for the
// standard offset and the daylight-saving amount at an instant, or at a wall
// time, and this one finds both in the database's period of the instant.
#include "databaseZone.h"

#include <cmath>
#include <cstdint>

#include <absl/time/civil_time.h>
#include <unicode/calendar.h>

#include "zone_rules.h"

namespace orvosample {

namespace {

using orvolog::zones::Period;
using orvolog::zones::Rules;

constexpr int64_t kForever = INT64_MAX;
constexpr int64_t kSinceEver = INT64_MIN;
// Far beyond the calendar ICU computes (about 5.8 million years either side
// of the epoch), and far from the seconds' limits.
constexpr double kFarSeconds = 1e15;

// ICU's offsets, in milliseconds: the standard offset and daylight saving
// time's amount on top of it.
struct Offsets {
    int32_t raw;
    int32_t dst;
};

// The whole second that holds an instant of ICU's (milliseconds since the
// epoch), within the calendar's reach.
int64_t secondOf(UDate date) {
    if (std::isnan(date)) return 0;
    const double seconds = std::floor(date / 1000.0);
    if (seconds < -kFarSeconds) return static_cast<int64_t>(-kFarSeconds);
    if (seconds > kFarSeconds) return static_cast<int64_t>(kFarSeconds);
    return static_cast<int64_t>(seconds);
}

bool holds(const Period &period, int64_t seconds) { return period.start <= seconds && seconds < period.end; }

class DatabaseZone final : public icu::TimeZone {
public:
    DatabaseZone(const icu::UnicodeString &id, const Rules &rules) : TimeZone(id), rules_(rules) {}

    DatabaseZone *clone() const override { return new DatabaseZone(*this); }

    static UClassID getStaticClassID() {
        static char id = 0;  // its address tells the class apart
        return &id;
    }
    UClassID getDynamicClassID() const override { return getStaticClassID(); }

    void getOffset(UDate date, UBool local, int32_t &rawOffset, int32_t &dstOffset,
                   UErrorCode &status) const override {
        if (U_FAILURE(status)) return;
        const int64_t second = secondOf(date);
        const Offsets offsets = offsetsAt(local ? instantOfWall(second) : second);
        rawOffset = offsets.raw;
        dstOffset = offsets.dst;
    }

    // The older form: a day of the proleptic Gregorian calendar and the
    // milliseconds into it, read as a wall time; the sum of the offsets.
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      int32_t monthLength, UErrorCode &status) const override {
        (void)dayOfWeek;
        (void)monthLength;
        if (U_FAILURE(status)) return 0;
        if (month < 0 || month > 11) {
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return 0;
        }
        const int64_t calendarYear = era == 0 ? 1 - int64_t{year} : year;  // era 0: before Christ
        const int64_t days = absl::CivilDay(calendarYear, month + 1, day) - absl::CivilDay(1970, 1, 1);
        const int64_t wall = days * 86400 + static_cast<int64_t>(std::floor(millis / 1000.0));
        const Offsets offsets = offsetsAt(instantOfWall(wall));
        return offsets.raw + offsets.dst;
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      UErrorCode &status) const override {
        return getOffset(era, year, month, day, dayOfWeek, millis, 0, status);
    }

    // The zone's rules are the database's: as with ICU's own zones, its
    // standard offset cannot be changed.
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override { return offsetsAt(secondOf(icu::Calendar::getNow())).raw; }

    // As ICU's own zones answer: daylight saving time in the current year.
    UBool useDaylightTime() const override { return savingsThisYear() != 0; }
    int32_t getDSTSavings() const override { return savingsThisYear(); }
    UBool inDaylightTime(UDate date, UErrorCode &status) const override {
        if (U_FAILURE(status)) return false;
        return offsetsAt(secondOf(date)).dst != 0;
    }

    // Zones of one name have the same rules (zones of two names that are
    // one zone's links are not told apart from different ones).
    UBool hasSameRules(const icu::TimeZone &other) const override {
        if (dynamic_cast<const DatabaseZone *>(&other) == nullptr) return false;
        icu::UnicodeString mine, theirs;
        return getID(mine) == other.getID(theirs);
    }

private:
    // The database's offset split as ICU splits it: the standard offset,
    // and the amount daylight saving time adds. Where the database's rules
    // make standard time the later one (negative daylight saving time, as
    // in Europe/Dublin's winter), ICU's zone data and its formats take the
    // offset as standard time with nothing added.
    Offsets offsetsAt(int64_t second) const {
        const int32_t offset = rules_.OffsetAt(second);
        const int32_t standard = rules_.StandardOffsetAt(second);
        if (offset < standard) return {offset * 1000, 0};
        return {standard * 1000, (offset - standard) * 1000};
    }

    // An instant whose offsets apply to a wall time (seconds of the local
    // clock since the epoch), as ICU's own zones read one: a time that
    // occurs twice is its later occurrence, a time in a gap takes the
    // offsets from before the gap.
    int64_t instantOfWall(int64_t wall) const {
        const Period guess = rules_.PeriodAt(wall - rules_.OffsetAt(wall));
        Period around[3] = {guess, guess, guess};
        if (guess.start != kSinceEver && guess.start < guess.end) around[0] = rules_.PeriodAt(guess.start - 1);
        if (guess.end != kForever && guess.start < guess.end) around[2] = rules_.PeriodAt(guess.end);
        bool found = false;
        int64_t instant = wall - guess.offset;
        for (const Period &period : around) {
            if (!holds(period, wall - period.offset)) continue;
            instant = wall - period.offset;
            found = true;
        }
        if (found) return instant;
        for (int i = 0; i < 2; ++i) {
            const Period &before = around[i];
            const Period &after = around[i + 1];
            if (before.end == after.start && wall - before.offset >= before.end && wall - after.offset < after.start)
                return before.end - 1;
        }
        return instant;
    }

    // Daylight saving time's amount in the current (UTC) year, the first
    // where it changes; 0 where the year has none.
    int32_t savingsThisYear() const {
        const int64_t now = secondOf(icu::Calendar::getNow());
        const absl::CivilYear year(absl::CivilSecond(1970, 1, 1, 0, 0, 0) + now);
        const int64_t start = (absl::CivilSecond(year) - absl::CivilSecond(1970, 1, 1, 0, 0, 0));
        const int64_t end = (absl::CivilSecond(year + 1) - absl::CivilSecond(1970, 1, 1, 0, 0, 0));
        // A year holds a few changes at most; the bound keeps a zone of
        // many changes from taking long.
        constexpr int kMostPeriods = 16;
        int64_t at = start;
        for (int i = 0; i < kMostPeriods && at < end; ++i) {
            const Offsets offsets = offsetsAt(at);
            if (offsets.dst != 0) return offsets.dst;
            const Period period = rules_.PeriodAt(at);
            if (period.end <= at) break;
            at = period.end;
        }
        return 0;
    }

    Rules rules_;
};

}  // namespace

std::unique_ptr<icu::TimeZone> databaseZone(const char *name) {
    Rules rules;
    if (!Rules::Load(name, &rules)) return nullptr;
    return std::make_unique<DatabaseZone>(icu::UnicodeString::fromUTF8(name), rules);
}

}  // namespace orvosample
