// The outcomes of the tasks in input order.
#include "taking.h"

#include <algorithm>
#include <cstdint>

#include "block_work.h"
#include "lines.h"

namespace orvolog::tool {

OrderedTaking::OrderedTaking(Reports &reports, Output &output, size_t maxRecordSize, bool timed)
    : reports_(reports), output_(output), maxRecordSize_(maxRecordSize), timed_(timed) {}

// A record too long to hold is reported, as one that does not parse.
void OrderedTaking::takeTooLong(uint64_t size, const std::string &label, unsigned long number) {
    reports_.record(label, number, tooLongFault(size, maxRecordSize_));
    ++summary_.read;
    ++summary_.parseFailed;
}

bool OrderedTaking::takeBlock(const orvoLogRecordsResult &result, const Task &task, unsigned long first) {
    const std::string &label = *task.label;
    addCounts(result.counts, &summary_);
    for (uint64_t k = 0; timed_ && k < result.timedCount; ++k) timeline_.add(result.timed[k].time, result.timed[k].severity);
    const auto updated = [&](bool more) {
        reports_.updateProgress(task.bytesRead, summary_.read);
        return more;
    };
    if (result.reportCount == 0 && !output_.holding())
        return updated(output_.putAll({result.output, result.outputLength}, result.shownCount));
    uint64_t said = 0, shown = 0, outputBegin = 0;
    while (said < result.reportCount || shown < result.shownCount) {
        const uint64_t line = std::min(said < result.reportCount ? result.reports[said].line : UINT64_MAX,
                                       shown < result.shownCount ? result.shown[shown].line : UINT64_MAX);
        for (; said < result.reportCount && result.reports[said].line == line; ++said) {
            const orvoLogRecordsReport &report = result.reports[said];
            if (report.status == ORVOLOG_RECORDS_R_WARNING) reports_.warningOnce(report.message);
            else if (report.status == ORVOLOG_RECORDS_R_UTF8)
                reports_.warningOncePerInput(label, first + line - 1, report.message);
            else reports_.record(label, first + line - 1, report.message);
        }
        if (shown == result.shownCount || result.shown[shown].line != line) continue;
        const uint64_t outputEnd = result.shown[shown++].end;
        if (!output_.put(std::string_view(result.output + outputBegin, outputEnd - outputBegin), task.group))
            return updated(false);
        outputBegin = outputEnd;
    }
    return updated(true);
}

// A chunk's lines are numbered on from the lines of its file before it;
// a file's first chunk begins at its start.
bool OrderedTaking::takeChunk(const Outcome &outcome) {
    const Task &task = *outcome.task;
    if (task.chunk.offset == 0) {
        chunkedLines_ = 0;
        chunkedFailed_ = false;
    }
    if (chunkedFailed_) return true;
    if (!outcome.readFault.empty()) {
        chunkedFailed_ = true;
        reports_.fault(outcome.readFault);
        return true;
    }
    const orvoLogRecordsResult &result = *outcome.result;
    const unsigned long first = chunkedLines_ + 1;
    chunkedLines_ += static_cast<unsigned long>(result.counts.lines);
    if (!takeBlock(result, task, first)) return false;
    if (task.chunk.tooLong != 0) takeTooLong(task.chunk.tooLong, *task.label, ++chunkedLines_);
    return true;
}

bool OrderedTaking::take(const Outcome &outcome) {
    const Task &task = *outcome.task;
    switch (task.kind) {
    case Task::Kind::kFault:
        reports_.fault(task.content());
        return true;
    case Task::Kind::kWarning:
        reports_.warning(task.content());
        return true;
    case Task::Kind::kNotice:
        reports_.note(task.content());
        return true;
    case Task::Kind::kNothingYet:
        // What the followed files held at first is read: the last N of
        // it go out, and from now on each record as it comes.
        return output_.release() && output_.flush();
    case Task::Kind::kPause:
        // The output is never behind what has arrived (a pipe into a
        // file); the last N of live input wait for its end.
        return output_.flush();
    case Task::Kind::kChunk:
        return takeChunk(outcome);
    case Task::Kind::kMergeBegins:
    case Task::Kind::kInputWaits:
    case Task::Kind::kInputEnds:
        return true;  // the merge's own (merge.h), which never come here
    case Task::Kind::kLine:
        break;
    }
    if (task.tooLong == 0) return takeBlock(*outcome.result, task, task.number);
    takeTooLong(task.tooLong, *task.label, task.number);
    reports_.updateProgress(task.bytesRead, summary_.read);
    return true;
}

}  // namespace orvolog::tool
