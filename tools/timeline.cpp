// The records over time.
#include "timeline.h"

#include <algorithm>
#include <cstdio>

#include "record_view.h"

namespace orvolog::tool {

namespace {

constexpr int64_t kMinuteMs = 60'000, kHourMs = 60 * kMinuteMs, kDayMs = 24 * kHourMs;
constexpr int64_t kQuarterMs = 15 * kMinuteMs;
// Minutes kept before they are joined into quarter hours (a few MB).
constexpr size_t kMostStored = 50'000;
// The most rows with the empty buckets between the others; beyond, only
// the buckets that hold records are rows.
constexpr int64_t kMostRows = 1000;
// Times are counted within about 73 million years of the epoch, so that
// no sum of a time, an offset and a bucket overflows; one beyond counts at
// that bound.
constexpr int64_t kTimeBound = int64_t{1} << 61;

// The start of the span of length span that holds time.
int64_t floorTo(int64_t time, int64_t span) {
    const int64_t quotient = time / span;
    return (quotient - (time % span < 0 ? 1 : 0)) * span;
}

constexpr int64_t unitMs(Timeline::Unit unit) {
    return unit == Timeline::Unit::kMinute ? kMinuteMs : unit == Timeline::Unit::kHour ? kHourMs : kDayMs;
}

constexpr const char *kUnitNames[] = {"minute", "hour", "day"};

// The start of a stored span on the zone's clock, in milliseconds.
int64_t localOf(int64_t start, const Zone &zone) { return start + int64_t{zone.offsetAt(start)} * 1000; }

// "2026-12-21T22:40:00+01:00", or the minute, hour or day alone for a bar.
std::string timeText(const Timeline::Bucket &bucket, Timeline::Unit unit, bool iso) {
    const CivilTime &t = bucket.start;
    char text[64];
    if (iso) {
        const int32_t offset = bucket.offset < 0 ? -bucket.offset : bucket.offset;
        std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:00%c%02d:%02d", static_cast<long long>(t.year),
                      t.month, t.day, t.hour, t.minute, bucket.offset < 0 ? '-' : '+', offset / 3600,
                      offset / 60 % 60);
    } else if (unit == Timeline::Unit::kDay) {
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(t.year), t.month, t.day);
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(t.year), t.month,
                      t.day, t.hour, t.minute);
    }
    return text;
}

// The bars' severity groups, most severe first, as the line form colours
// them (critical and emergency alike; records without a severity dim, as
// debug lines are).
struct BarGroup {
    std::initializer_list<size_t> kinds;
    const char *name, *color, *block, *ascii;
};
const BarGroup kBarGroups[] = {
    {{4, 3}, "critical, emergency", "\x1b[1;31m", "\xe2\x96\x88", "#"},
    {{2}, "error", "\x1b[31m", "\xe2\x96\x93", "%"},
    {{1}, "warning", "\x1b[33m", "\xe2\x96\x92", "="},
    {{0}, "info", "", "\xe2\x96\x91", "-"},
    {{Timeline::kOther, Timeline::kNone}, "other or none", "\x1b[2m", "\xc2\xb7", "."},
};
constexpr char kReset[] = "\x1b[0m";

// The kinds' names in JSON, by kind.
constexpr const char *kKindNames[] = {"info", "warning", "error", "critical", "emergency", "other", "none"};

}  // namespace

void Timeline::add(int64_t time, int32_t severity) {
    const size_t kind = severity >= 0 && severity < 5 ? static_cast<size_t>(severity) : severity < 0 ? kNone : kOther;
    ++stored_[floorTo(std::clamp(time, -kTimeBound, kTimeBound), span_)][kind];
    if (stored_.size() <= kMostStored || span_ == kQuarterMs) return;
    std::map<int64_t, Counts> joined;
    for (const auto &[start, counts] : stored_) {
        Counts &into = joined[floorTo(start, kQuarterMs)];
        for (size_t k = 0; k < kKinds; ++k) into[k] += counts[k];
    }
    stored_.swap(joined);
    span_ = kQuarterMs;
}

Timeline::Unit Timeline::unit(const Zone &zone) const {
    if (stored_.empty()) return Unit::kMinute;
    const int64_t span = localOf(stored_.rbegin()->first, zone) - localOf(stored_.begin()->first, zone);
    if (span_ == kMinuteMs && span <= 2 * kHourMs) return Unit::kMinute;
    return span <= 3 * kDayMs ? Unit::kHour : Unit::kDay;
}

std::vector<Timeline::Bucket> Timeline::buckets(const Zone &zone) const {
    std::vector<Bucket> out;
    if (stored_.empty()) return out;
    const int64_t length = unitMs(unit(zone));
    const int64_t first = floorTo(localOf(stored_.begin()->first, zone), length);
    const int64_t last = floorTo(localOf(stored_.rbegin()->first, zone), length);
    const bool everyBucket = (last - first) / length < kMostRows;
    std::vector<int64_t> starts;  // on the zone's clock, in order
    if (everyBucket) {
        for (int64_t start = first; start <= last; start += length) starts.push_back(start);
    } else {
        for (const auto &entry : stored_) {
            const int64_t start = floorTo(localOf(entry.first, zone), length);
            if (starts.empty() || starts.back() != start) starts.push_back(start);
        }
    }
    out.resize(starts.size());
    for (size_t k = 0; k < out.size(); ++k) {
        Bucket &bucket = out[k];
        bucket.start = utcFromEpochMs(starts[k]);
        int64_t instant = 0;
        if (zone.epochMsOf(bucket.start, &instant)) bucket.offset = zone.offsetAt(instant);
    }
    for (const auto &[start, counts] : stored_) {
        const int64_t local = floorTo(localOf(start, zone), length);
        Bucket &bucket = out[static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), local) - starts.begin())];
        for (size_t k = 0; k < kKinds; ++k) bucket.counts[k] += counts[k];
    }
    return out;
}

std::string timelineBars(std::string_view program, const Summary &summary, const Timeline &timeline,
                         const Zone &zone, bool color, bool utf8, size_t width) {
    std::string out = summary.text(program);
    const std::vector<Timeline::Bucket> buckets = timeline.buckets(zone);
    if (buckets.empty()) return out;
    const Timeline::Unit unit = timeline.unit(zone);
    const auto total = [](const Timeline::Counts &counts) {
        uint64_t sum = 0;
        for (const uint64_t count : counts) sum += count;
        return sum;
    };
    uint64_t most = 0;
    for (const Timeline::Bucket &bucket : buckets) most = std::max(most, total(bucket.counts));
    const std::string mostText = std::to_string(most);
    // "LABEL |BAR COUNT": the bar gets what the label and the count leave.
    const size_t labelWidth = timeText(buckets.front(), unit, false).size();
    const size_t used = labelWidth + 3 + mostText.size();
    const size_t barWidth = width > used + 10 ? width - used : 10;
    const auto paint = [&](const BarGroup &group, std::string text) {
        return color && *group.color != '\0' ? group.color + text + kReset : text;
    };
    out += std::string(program) + ": records by " + kUnitNames[static_cast<int>(unit)] + ":";
    for (const BarGroup &group : kBarGroups)
        out += std::string(" ") + paint(group, utf8 ? group.block : group.ascii) + " " + group.name;
    out += "\n";
    for (const Timeline::Bucket &bucket : buckets) {
        const uint64_t sum = total(bucket.counts);
        // Each group's share of the bar, rounded on the running sum so the
        // shares add up to the row's length; a row with records shows at
        // least one cell.
        const size_t length = sum == 0 ? 0 : std::max<size_t>(1, static_cast<size_t>((sum * barWidth + most / 2) / most));
        std::string bar;
        uint64_t before = 0;
        size_t drawn = 0;
        for (const BarGroup &group : kBarGroups) {
            for (const size_t kind : group.kinds) before += bucket.counts[kind];
            const size_t upTo = sum == 0 ? 0 : static_cast<size_t>((before * length + sum / 2) / sum);
            if (upTo == drawn) continue;
            std::string cells;
            for (; drawn < upTo; ++drawn) cells += utf8 ? group.block : group.ascii;
            bar += paint(group, std::move(cells));
        }
        out += timeText(bucket, unit, false) + " |" + bar + " " + std::to_string(sum) + "\n";
    }
    return out;
}

std::string summaryJson(const Summary &summary, const Timeline &timeline, const Zone &zone) {
    const auto number = [](const char *name, uint64_t value) {
        return std::string("\"") + name + "\":" + std::to_string(value);
    };
    std::string out = "{" + number("read", summary.read) + "," + number("shown", summary.shown) + "," +
                      number("filtered_out", summary.filteredOut) + "," +
                      number("parse_failed", summary.parseFailed) + "," +
                      number("render_failed", summary.renderFailed) + ",\"by_type\":{";
    for (int32_t type = 0; type < 6; ++type) {
        const std::string name(typeName(type));
        out += (type == 0 ? "" : ",") + number(name.empty() ? "unlabelled" : name.c_str(), summary.byType[type]);
    }
    out += "},\"by_severity\":{";
    for (size_t kind = 0; kind < Timeline::kKinds; ++kind) {
        const uint64_t count = kind < 5               ? summary.bySeverity[kind]
                               : kind == Timeline::kOther ? summary.otherSeverity
                                                          : summary.withoutSeverity;
        out += (kind == 0 ? "" : ",") + number(kKindNames[kind], count);
    }
    const Timeline::Unit unit = timeline.unit(zone);
    out += std::string("},\"timeline\":{\"unit\":\"") + kUnitNames[static_cast<int>(unit)] + "\",\"buckets\":[";
    bool firstBucket = true;
    for (const Timeline::Bucket &bucket : timeline.buckets(zone)) {
        out += std::string(firstBucket ? "" : ",") + "{\"start\":\"" + timeText(bucket, unit, true) + "\"";
        for (size_t kind = 0; kind < Timeline::kKinds; ++kind) out += "," + number(kKindNames[kind], bucket.counts[kind]);
        out += "}";
        firstBucket = false;
    }
    return out + "]}}\n";
}

}  // namespace orvolog::tool
