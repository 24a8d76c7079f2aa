// The words that every stage after a record's reading shares: the view of
// the record (the members the filters, the merge order, the output forms
// and the summary need, filled while the record's JSON is walked), the
// names of its types and severities, and the short names the configuration
// gives products. Below every stage of the record path.
#ifndef ORVOLOG_RECORDS_RECORD_VIEW_H
#define ORVOLOG_RECORDS_RECORD_VIEW_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvolog::tool {

// The names of severities 0 to 4 and of message types 0 to 4, in lower case
// (type 5 has none), as the options take them and the output forms show
// them: the one table of each.
inline constexpr std::string_view kSeverityNames[] = {"info", "warning", "error", "critical", "emergency"};
inline constexpr std::string_view kTypeNames[] = {"debug", "diagnostic", "application", "context", "audit"};

// "" for a number without a name.
inline std::string_view severityName(int32_t severity) {
    return severity >= 0 && severity < 5 ? kSeverityNames[severity] : std::string_view();
}
inline std::string_view typeName(int32_t type) { return type >= 0 && type < 5 ? kTypeNames[type] : std::string_view(); }

// A member the record lacks stays empty (the type defaults to 0, which a
// record that was read never lacks).
struct RecordView {
    std::optional<int64_t> time;  // milliseconds since the epoch
    int32_t type = 0;             // 0 debug ... 4 audit, 5 unlabelled
    std::optional<int32_t> severity;
    std::optional<uint32_t> product, originator;
    int32_t auditOutcome = 0;  // 0 success, as the library reads a record without one
};

// The short names the configuration gives a product and originator pair.
struct ConfiguredNames {
    uint32_t product = 0, originator = 0;
    std::string productName, originatorName;  // empty: none
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_RECORDS_RECORD_VIEW_H
