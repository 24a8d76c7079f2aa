// orvolog-format's ordered taking: the outcomes of the tasks, in input
// order, into the whole-stream output and the messages. Each record's
// reports come before its output, its lines numbered in its input (a
// chunk's on from the chunks of its file before it); the inputs' faults,
// warnings and notices keep their place among them; a record too long to
// hold is reported as one that does not parse; and the blocks' counts add
// up to the summary, their times to its timeline.
#ifndef ORVOLOG_TOOL_TAKING_H
#define ORVOLOG_TOOL_TAKING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "block_work.h"
#include "held_output.h"
#include "output_forms.h"
#include "sink.h"
#include "timeline.h"

namespace orvolog::tool {

class OrderedTaking {
public:
    // timed: the records' times go to the timeline (for --summary).
    OrderedTaking(Reports &reports, Output &output, size_t maxRecordSize, bool timed);

    // The next outcome in input order; false when the output takes no more.
    bool take(const Outcome &outcome);
    // The counts of the records taken so far.
    const Summary &summary() const { return summary_; }
    // The times and severities of the records taken so far that have one,
    // when timed.
    const Timeline &timeline() const { return timeline_; }

private:
    void takeTooLong(uint64_t size, const std::string &label, unsigned long number);
    // A block's records in input order (newestFirst: the last first), its
    // lines numbered from first: each one's reports, then its output (of
    // the task's group: Output); false when the output takes no more. A
    // block without a report whose outputs are not held goes out in one
    // piece, as its records one by one would.
    bool takeBlock(const orvoLogRecordsResult &result, const Task &task, unsigned long first,
                   bool newestFirst = false);
    // takeBlock's records, the last first.
    bool takeNewestFirst(const orvoLogRecordsResult &result, const Task &task, unsigned long first);
    void tell(const orvoLogRecordsReport &report, const std::string &label, unsigned long number);
    bool takeChunk(const Outcome &outcome);

    Reports &reports_;
    Output &output_;
    size_t maxRecordSize_;
    bool timed_;
    Summary summary_;
    Timeline timeline_;
    // The lines of the chunked file before the chunk taken next (read from
    // its end: before the chunk taken last).
    unsigned long chunkedLines_ = 0;
    std::shared_ptr<ChunkedFile> fileFromEnd_;  // the file read from its end now
    bool chunkedFailed_ = false;  // a chunk of the file could not be read: its end
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_TAKING_H
