// The view of a record that every stage after its reading shares: the
// members the filters, the merge order, the output forms and the summary
// need, filled while the record's JSON is walked. Below every stage of the
// record path.
#ifndef ORVOLOG_RECORDS_RECORD_VIEW_H
#define ORVOLOG_RECORDS_RECORD_VIEW_H

#include <cstdint>
#include <optional>

namespace orvolog::tool {

// A member the record lacks stays empty (the type defaults to 0, which a
// record that was read never lacks).
struct RecordView {
    std::optional<int64_t> time;  // milliseconds since the epoch
    int32_t type = 0;             // 0 debug ... 4 audit, 5 unlabelled
    std::optional<int32_t> severity;
    std::optional<uint32_t> product, originator;
    int32_t auditOutcome = 0;  // 0 success, as the library reads a record without one
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_RECORDS_RECORD_VIEW_H
