// orvolog-format's work through the records library: the run's session,
// made from the command line's options (and derived for colour once the
// output is known to be a terminal), and the workers' work on a task: its
// line, or the lines of its chunk read by the worker, handed to the
// library's block call. What the blocks give is taken in input order by
// the ordered taking (taking.h).
#ifndef ORVOLOG_TOOL_BLOCK_WORK_H
#define ORVOLOG_TOOL_BLOCK_WORK_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvoLogRecords.h"
#include "output_forms.h"
#include "sink.h"
#include "tasks.h"

namespace orvolog::tool {

// The exit status of a usage error.
inline constexpr int kExitUsage = 2;

struct SessionCloser {
    void operator()(orvoLogRecordsSession *session) const { orvoLogRecordsCloseSession(session); }
};
using Session = std::unique_ptr<orvoLogRecordsSession, SessionCloser>;
struct ResultFreer {
    void operator()(orvoLogRecordsResult *result) const { orvoLogRecordsFreeResult(result); }
};
using BlockResult = std::unique_ptr<orvoLogRecordsResult, ResultFreer>;
struct TextFreer {
    void operator()(char *text) const { orvoLogRecordsFree(text); }
};
using Text = std::unique_ptr<char, TextFreer>;

// The records library's session of the run, made from the options (or
// derived from parent with them); null with the exit status after its
// fault is told (a usage error quotes the command line's own texts).
Session openSession(const std::vector<std::pair<std::string, std::string>> &texts,
                    const orvoLogRecordsSession *parent, Reports &reports, int *exit);

// What a task gives the whole-stream steps: the outcome of its line or
// chunk, or why the chunk could not be read.
struct Outcome {
    const Task *task = nullptr;  // kept until its outcome is taken
    BlockResult result;
    std::string readFault;
    // Instead of result: a line's own part of a chunk's result, as a block
    // of that one line would give it (the merge hands a chunk's records
    // out one by one); it stays until the outcome is taken.
    const orvoLogRecordsResult *record = nullptr;
    const orvoLogRecordsResult &block() const { return record != nullptr ? *record : *result; }
};

// A worker's state: the session it formats through and the buffer it reads
// its chunks into.
struct WorkerState {
    orvoLogRecordsSession *session;
    std::string chunk;
};

// A worker's work on a task: a line, or the lines of a chunk.
void work(WorkerState &state, const Task &task, Outcome *outcome);

// What a block adds to the summary.
void addCounts(const orvoLogRecordsCounts &counts, Summary *summary);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_BLOCK_WORK_H
