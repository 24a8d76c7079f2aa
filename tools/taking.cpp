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

// A record's report, its line numbered in its input.
void OrderedTaking::tell(const orvoLogRecordsReport &report, const std::string &label, unsigned long number) {
    if (report.status == ORVOLOG_RECORDS_R_WARNING) reports_.warningOnce(report.message);
    else if (report.status == ORVOLOG_RECORDS_R_UTF8) reports_.warningOncePerInput(label, number, report.message);
    else reports_.record(label, number, report.message);
}

bool OrderedTaking::takeBlock(const orvoLogRecordsResult &result, const Task &task, unsigned long first,
                              bool newestFirst) {
    const std::string &label = *task.label;
    addCounts(result.counts, &summary_);
    for (uint64_t k = 0; timed_ && k < result.timedCount; ++k) timeline_.add(result.timed[k].time, result.timed[k].severity);
    const auto updated = [&](bool more) {
        reports_.updateProgress(task.bytesRead, summary_.read);
        return more;
    };
    if (newestFirst) return updated(takeNewestFirst(result, task, first));
    if (result.reportCount == 0 && !output_.holding())
        return updated(output_.putAll({result.output, result.outputLength}, result.shownCount));
    uint64_t said = 0, shown = 0, outputBegin = 0;
    while (said < result.reportCount || shown < result.shownCount) {
        const uint64_t line = std::min(said < result.reportCount ? result.reports[said].line : UINT64_MAX,
                                       shown < result.shownCount ? result.shown[shown].line : UINT64_MAX);
        for (; said < result.reportCount && result.reports[said].line == line; ++said)
            tell(result.reports[said], label, first + line - 1);
        if (shown == result.shownCount || result.shown[shown].line != line) continue;
        const uint64_t outputEnd = result.shown[shown++].end;
        if (!output_.put(std::string_view(result.output + outputBegin, outputEnd - outputBegin), task.group))
            return updated(false);
        outputBegin = outputEnd;
    }
    return updated(true);
}

bool OrderedTaking::takeNewestFirst(const orvoLogRecordsResult &result, const Task &task, unsigned long first) {
    uint64_t said = result.reportCount, shown = result.shownCount;
    while (said > 0 || shown > 0) {
        const uint64_t line = std::max(said > 0 ? result.reports[said - 1].line : 0,
                                       shown > 0 ? result.shown[shown - 1].line : 0);
        // A record's own reports keep their order.
        uint64_t from = said;
        while (from > 0 && result.reports[from - 1].line == line) --from;
        for (uint64_t k = from; k < said; ++k) tell(result.reports[k], *task.label, first + line - 1);
        said = from;
        if (shown == 0 || result.shown[shown - 1].line != line) continue;
        --shown;
        const uint64_t outputBegin = shown > 0 ? result.shown[shown - 1].end : 0;
        if (!output_.put(std::string_view(result.output + outputBegin, result.shown[shown].end - outputBegin),
                         task.group))
            return false;
    }
    return true;
}

// A chunk's lines are numbered on from the lines of its file before it;
// a file's first chunk begins at its start.
bool OrderedTaking::takeChunk(const Outcome &outcome) {
    const Task &task = *outcome.task;
    const bool fromEnd = task.file != nullptr && task.file->fromEnd();  // a block of a stream has no file
    if (fromEnd ? task.file != fileFromEnd_ : task.chunk.offset == 0) {
        if (fromEnd) fileFromEnd_ = task.file;
        chunkedLines_ = fromEnd ? static_cast<unsigned long>(task.file->lines()) : 0;
        chunkedFailed_ = false;
    }
    if (chunkedFailed_) return true;
    if (!outcome.readFault.empty()) {
        chunkedFailed_ = true;
        reports_.fault(outcome.readFault);
        return true;
    }
    const orvoLogRecordsResult &result = *outcome.result;
    const auto lines = static_cast<unsigned long>(result.counts.lines);
    if (fromEnd) {
        // Read from the end, the lines left before the chunk are counted
        // down from the file's.
        if (task.chunk.tooLong != 0) {
            takeTooLong(task.chunk.tooLong, *task.label, chunkedLines_);
            if (chunkedLines_ > 0) --chunkedLines_;
            return true;
        }
        chunkedLines_ -= std::min(lines, chunkedLines_);
        return takeBlock(result, task, chunkedLines_ + 1, true);
    }
    const unsigned long first = chunkedLines_ + 1;
    chunkedLines_ += lines;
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
    if (task.tooLong == 0) return takeBlock(outcome.block(), task, task.number);
    takeTooLong(task.tooLong, *task.label, task.number);
    reports_.updateProgress(task.bytesRead, summary_.read);
    return true;
}

}  // namespace orvolog::tool
