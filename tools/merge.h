// Merging the records of several inputs into one stream by record time:
// the merge of what the workers made of each input's lines (the formatted
// records, with the time the one parse of each found), before the ordered
// taking writes them; and the k-way merge under it.
#ifndef ORVOLOG_TOOL_MERGE_H
#define ORVOLOG_TOOL_MERGE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "block_work.h"
#include "feed.h"
#include "tasks.h"

namespace orvolog::tool {

// What an input of the merge, and the merge itself, has to give.
enum class MergeStatus {
    kLine,        // a line is there
    kWouldBlock,  // nothing now; more may come (a followed file at its end)
    kEnd,         // nothing ever again
};

// One input of a merge: the lines of one file, in file order, each with
// its record's time.
class MergeInput {
public:
    virtual ~MergeInput() = default;
    // kLine with the next line in *line, which stays valid until next() is
    // called again on this input, and its record's time in *time (whatever
    // unit, the same for every input), or no time when the line has none
    // (it is not a record, or the record has no time member). kWouldBlock
    // when no whole line is there now; kEnd when none will come (an input
    // tells its own read errors, then ends).
    virtual MergeStatus next(std::string_view *line, std::optional<int64_t> *time) = 0;
    // Whether next() answers without waiting.
    virtual bool ready() { return true; }
};

struct MergedLine {
    size_t input;           // which input it came from (its index)
    std::string_view line;  // valid until the merge's next() is called again
    int64_t time;           // the time it was ordered by
};

// A k-way merge of inputs by record time, stable: lines of equal time come
// in the order of their inputs, and the lines of one input always keep
// their order (an input whose times go backwards is not reordered; the
// merge takes each input's lines one at a time from its front).
//
// A line without a time takes the time of the line before it in its input
// (before any timed line, the earliest time there is). So it stays beside
// the records it was written with, which is where an operator looks for a
// line that failed to parse, and it never holds back the other inputs.
//
// Merging applies to what has arrived: next() gives the earliest of the
// lines its inputs have ready, and an input that has nothing now
// (kWouldBlock) does not hold back the others. Files read to their end are
// therefore merged exactly; with followed files, a record that arrives
// later than records of other files already given comes when it arrives.
// next() gives kWouldBlock when no input has a line ready and some may
// still give one, and kEnd once every input has ended.
class Merger {
public:
    // The inputs are not owned; they outlive the merge.
    explicit Merger(std::vector<MergeInput *> inputs);

    MergeStatus next(MergedLine *merged);
    // Whether next() answers without waiting: every input it will ask has
    // its answer there.
    bool ready();

private:
    // The next line of an input, waiting to be merged; one per input at a
    // time, so (time, input) orders them completely and stably.
    struct Head {
        int64_t time;
        size_t input;
        std::string_view line;
    };

    // Asks an input for its next line: kLine with it in *head, timed by the
    // input's last timed line when it has no time of its own.
    MergeStatus ask(size_t input, Head *head);

    std::vector<MergeInput *> inputs_;
    std::vector<Head> heap_;                // the ready lines, earliest on top
    std::vector<size_t> waiting_;           // inputs without a ready line, not ended
    std::vector<int64_t> lastTime_;         // per input: the time of its last timed line
};

// The merge of a run (--merge): the outcomes of the tasks, in the order
// they were read (each input read on its own, as feed.h's merged feed
// reads them, in lines or in chunks), into the outcomes of the records by
// record time, for the ordered taking (taking.h): a chunk's records are
// handed out one by one, each line's part of its result on its own
// (Outcome::record), numbered on in its file. A record's time is the one its parse found
// (orvoLogRecordsTimed); a line that is no record, or a record without a
// time, has none, and the Merger's rules hold for it. Each input's
// formatted records wait in a queue until the merge knows which comes
// next: it waits for the first of every input that has not ended, unless
// the input said it has nothing now (a followed file), so that files read
// to their end are merged exactly and followed ones as they arrive. How
// many wait is bounded by the window the feed reads under: the merge
// counts each line it takes there, or each chunk once it took its last
// line.
//
// An input's end tells its read fault, if any, and a file whose record
// times go back is warned of once, at the line where they first do, both
// where the merge comes to them, before the record it hands out next: the
// merge keeps each file's order, so the stream is not in time order there.
// The other tasks (faults of inputs not opened, notices, pauses) go on at
// once; "nothing yet" after all that has arrived.
class RecordMerge {
public:
    // take: the ordered taking's, false when it takes no more.
    RecordMerge(MergeWindow &window, std::function<bool(const Outcome &)> take);
    ~RecordMerge();
    RecordMerge(const RecordMerge &) = delete;
    RecordMerge &operator=(const RecordMerge &) = delete;

    // The next outcome in the order of the tasks (its result is moved
    // away); false when the taking takes no more.
    bool take(Outcome &outcome);

private:
    class Queue;

    // A merge of the inputs [first, first + count) begins.
    void begin(size_t first, size_t count);
    // Hands out the records in order while the merge knows which is next.
    void drain();
    // A message of the merge, handed to the taking at once.
    void tell(Task::Kind kind, const std::string &text);

    MergeWindow &window_;
    std::function<bool(const Outcome &)> take_;
    std::vector<std::unique_ptr<Queue>> queues_;  // every input the run merges
    size_t first_ = 0;                            // the current merge's first input
    std::unique_ptr<Merger> merger_;              // the current merge
    bool open_ = true;                            // the taking takes more
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_MERGE_H
