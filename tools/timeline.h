// orvolog-format's picture of a run (--summary): the records that parsed
// with a time, counted by severity in time buckets of the --tz zone, as
// bars of block characters on a terminal or as one JSON object with the
// summary's counts.
#ifndef ORVOLOG_TOOL_TIMELINE_H
#define ORVOLOG_TOOL_TIMELINE_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "output_forms.h"
#include "zone.h"

namespace orvolog::tool {

class Timeline {
public:
    // The severities a bucket counts: info to emergency (0 to 4), one
    // above 4, none.
    static constexpr size_t kOther = 5, kNone = 6, kKinds = 7;
    using Counts = std::array<uint64_t, kKinds>;

    // A record at the time (milliseconds since the epoch) of the severity
    // (0 to 4; 5 for one above, -1 for none).
    void add(int64_t time, int32_t severity);

    // The buckets from the first record's to the last one's, empty ones
    // too while there are at most a thousand (beyond, only those that hold
    // records): a minute each when the records span at most two hours, an
    // hour when they span at most three days, else a day, each beginning on
    // the zone's clock.
    struct Bucket {
        CivilTime start;
        int32_t offset = 0;  // the zone's offset at its start, seconds east of UTC
        Counts counts{};
    };
    enum class Unit { kMinute, kHour, kDay };
    Unit unit(const Zone &zone) const;
    std::vector<Bucket> buckets(const Zone &zone) const;

private:
    // The counts by the start of their stored span (UTC milliseconds): a
    // minute each, or a quarter of an hour once there are many (every
    // zone's offset is a whole number of quarter hours).
    std::map<int64_t, Counts> stored_;
    int64_t span_ = 60'000;
};

// "--summary" on a terminal: the summary's text, then a legend and one
// bar a bucket, of at most width columns, coloured as the line form colours
// severities when color is set; block characters in a UTF-8 locale, else
// ASCII.
std::string timelineBars(std::string_view program, const Summary &summary, const Timeline &timeline,
                         const Zone &zone, bool color, bool utf8, size_t width);

// "--summary=json": the summary's counts and the buckets in one JSON object
// and a newline.
std::string summaryJson(const Summary &summary, const Timeline &timeline, const Zone &zone);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_TIMELINE_H
