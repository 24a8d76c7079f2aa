// The merge of the formatted records of a run's inputs, and the k-way merge
// of inputs by record time under it: a heap of each input's next line.
#include "merge.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace orvolog::tool {

namespace {

// The heap's order: std::push_heap keeps the greatest on top, so "later"
// is "greater"; ties go to the later input.
struct Later {
    template <typename Head>
    bool operator()(const Head &a, const Head &b) const {
        return a.time != b.time ? a.time > b.time : a.input > b.input;
    }
};

}  // namespace

Merger::Merger(std::vector<MergeInput *> inputs)
    : inputs_(std::move(inputs)), lastTime_(inputs_.size(), std::numeric_limits<int64_t>::min()) {
    heap_.reserve(inputs_.size());
    waiting_.reserve(inputs_.size());
    for (size_t i = 0; i < inputs_.size(); ++i) waiting_.push_back(i);
}

MergeStatus Merger::ask(size_t input, Head *head) {
    std::string_view line;
    std::optional<int64_t> time;
    const MergeStatus status = inputs_[input]->next(&line, &time);
    if (status == MergeStatus::kLine) {
        if (time.has_value()) lastTime_[input] = *time;
        *head = Head{lastTime_[input], input, line};
    }
    return status;
}

MergeStatus Merger::next(MergedLine *merged) {
    // Ask every input without a ready line for one; those with nothing now
    // stay waiting, those at their end leave.
    size_t kept = 0;
    for (const size_t input : waiting_) {
        Head head;
        switch (ask(input, &head)) {
        case MergeStatus::kLine:
            // The one input asked (most often that of the line given last)
            // gives its line at once when it comes before every line
            // waiting, without a turn through the heap; it stays the one
            // asked next.
            if (waiting_.size() == 1 && (heap_.empty() || !Later()(head, heap_.front()))) {
                *merged = MergedLine{input, head.line, head.time};
                return MergeStatus::kLine;
            }
            heap_.push_back(head);
            std::push_heap(heap_.begin(), heap_.end(), Later());
            break;
        case MergeStatus::kWouldBlock:
            waiting_[kept++] = input;
            break;
        case MergeStatus::kEnd:
            break;
        }
    }
    waiting_.resize(kept);
    if (heap_.empty()) return waiting_.empty() ? MergeStatus::kEnd : MergeStatus::kWouldBlock;
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    const Head head = heap_.back();
    heap_.pop_back();
    waiting_.push_back(head.input);
    *merged = MergedLine{head.input, head.line, head.time};
    return MergeStatus::kLine;
}

bool Merger::ready() {
    return std::all_of(waiting_.begin(), waiting_.end(), [this](size_t input) { return inputs_[input]->ready(); });
}

// ---- The merge of formatted records -----------------------------------------

namespace {

// What a queued task keeps of itself: all but the line, which is formatted
// already (a fault's text stays), and a chunk's file, which is read.
Task keptOf(const Task &task) {
    Task kept;
    kept.kind = task.kind;
    const bool message = task.kind != Task::Kind::kLine && task.kind != Task::Kind::kChunk;
    if (message) kept.text.assign(task.content());
    kept.length = message ? task.length : 0;
    kept.label = task.label;
    kept.number = task.number;
    kept.bytesRead = task.bytesRead;
    kept.tooLong = task.tooLong;
    kept.group = task.group;
    kept.input = task.input;
    kept.chunk = task.chunk;
    return kept;
}

}  // namespace

// One input of a merge: its tasks' outcomes in its own order, the merge's
// input: a line's outcome is one line, a chunk's each of its lines in turn
// (a line too long to hold after them), numbered on from the chunks before
// it. It tells its end's fault, a chunk's read fault (the input's lines
// end there), and the first time its record times go back, when the merge
// comes to them.
class RecordMerge::Queue final : public MergeInput {
public:
    Queue(RecordMerge &merge, size_t input) : merge_(merge), input_(input) {}

    struct Entry {
        Task task;
        BlockResult result;
        std::string readFault;
    };
    std::deque<Entry> entries;  // not yet handed to the merge; a chunk until its last line is

    MergeStatus next(std::string_view *line, std::optional<int64_t> *time) override {
        for (;;) {
            for (; !entries.empty() && entries.front().task.kind == Task::Kind::kInputWaits; entries.pop_front())
                waits_ = true;
            if (entries.empty()) return MergeStatus::kWouldBlock;
            Entry &front = entries.front();
            if (front.task.kind == Task::Kind::kInputEnds) {
                if (front.task.length > 0) merge_.tell(Task::Kind::kFault, front.task.text);
                entries.pop_front();
                return MergeStatus::kEnd;
            }
            *line = {};
            *time = std::nullopt;
            if (front.task.kind == Task::Kind::kChunk) {
                if (!nextOfChunk(front, time)) {
                    entries.pop_front();
                    merge_.window_.merged(input_);
                    continue;
                }
            } else {
                head_ = std::move(front);
                entries.pop_front();
                merge_.window_.merged(input_);
                chunkRecord_ = false;
                if (head_.result && head_.result->timedCount > 0) *time = head_.result->timed[0].time;
            }
            waits_ = false;
            if (*time) wentBack(**time);
            return MergeStatus::kLine;
        }
    }
    // The merge knows what the input has next: an entry with a line or its
    // end, or nothing now.
    bool ready() override {
        bool failed = failed_;
        for (size_t k = 0; k < entries.size(); ++k) {
            const Entry &entry = entries[k];
            if (entry.task.kind != Task::Kind::kChunk) return true;
            failed = failed || !entry.readFault.empty();
            if (!failed && linesOf(entry) > (k == 0 ? line_ : 0)) return true;
        }
        return waits_;
    }
    // The outcome of the line next() handed out last.
    void handOut(Outcome *outcome) {
        if (chunkRecord_) {
            outcome->task = &recordTask_;
            outcome->record = &record_;
            return;
        }
        outcome->task = &head_.task;
        outcome->result = std::move(head_.result);
    }

private:
    // A chunk's lines, with a line too long to hold after them.
    static uint64_t linesOf(const Entry &chunk) {
        return (chunk.result ? chunk.result->counts.lines : 0) + (chunk.task.chunk.tooLong != 0 ? 1 : 0);
    }

    // The chunk's next line as the record handed out next, with its time;
    // false after its last (or when it, or a chunk before it, could not be
    // read: the input's lines end there).
    bool nextOfChunk(const Entry &chunk, std::optional<int64_t> *time) {
        if (line_ == 0 && !failed_ && !chunk.readFault.empty()) {
            failed_ = true;
            merge_.tell(Task::Kind::kFault, chunk.readFault);
        }
        if (failed_ || line_ == linesOf(chunk)) {
            before_ += failed_ ? 0 : line_;
            line_ = reported_ = shown_ = timed_ = 0;
            return false;
        }
        // This runs for every merged record, on the one thread that takes them
        // all, so the record's task and result are set member by member
        // rather than made anew (which clears a few hundred bytes a record):
        // the members not set here keep a line's defaults.
        const uint64_t line = ++line_;
        recordTask_.label = chunk.task.label;
        recordTask_.number = static_cast<unsigned long>(before_ + line);
        recordTask_.bytesRead = chunk.task.bytesRead;
        recordTask_.input = chunk.task.input;
        chunkRecord_ = true;
        const orvoLogRecordsResult &result = *chunk.result;
        const bool tooLong = line > result.counts.lines;
        recordTask_.tooLong = tooLong ? chunk.task.chunk.tooLong : 0;
        if (tooLong) return true;
        // The line's part of the chunk's result, as a block of it alone
        // gives it; the chunk's counts come with its first line (and are
        // none from its second on).
        if (line <= 2) record_.counts = line == 1 ? result.counts : orvoLogRecordsCounts{};
        reports_.clear();
        for (; reported_ < result.reportCount && result.reports[reported_].line == line; ++reported_) {
            reports_.push_back(result.reports[reported_]);
            reports_.back().line = 1;
        }
        record_.reports = reports_.data();
        record_.reportCount = reports_.size();
        const uint64_t begin = shown_ > 0 ? result.shown[shown_ - 1].end : 0;
        record_.output = result.output + begin;
        const bool shown = shown_ < result.shownCount && result.shown[shown_].line == line;
        if (shown) shownRecord_ = {1, result.shown[shown_++].end - begin};
        record_.outputLength = shown ? shownRecord_.end : 0;
        record_.shown = shown ? &shownRecord_ : nullptr;
        record_.shownCount = shown ? 1 : 0;
        const bool timed = timed_ < result.timedCount && result.timed[timed_].line == line;
        if (timed) {
            timedRecord_ = result.timed[timed_++];
            timedRecord_.line = 1;
            *time = timedRecord_.time;
        }
        record_.timed = timed ? &timedRecord_ : nullptr;
        record_.timedCount = timed ? 1 : 0;
        return true;
    }

    void wentBack(int64_t time) {
        if (lastTime_ && time < *lastTime_ && !wentBack_) {
            wentBack_ = true;
            const Task &task = chunkRecord_ ? recordTask_ : head_.task;
            merge_.tell(Task::Kind::kWarning,
                        *task.label + ":" + std::to_string(task.number) +
                            ": record time goes back: --merge keeps each file's own order, so from here the merged "
                            "records are not all in time order");
        }
        lastTime_ = time;
    }

    RecordMerge &merge_;
    size_t input_;
    bool waits_ = false;  // it said it has nothing now, and nothing came since
    std::optional<int64_t> lastTime_;  // of the last record with a time
    bool wentBack_ = false;
    Entry head_;               // the line next() handed out last, when it was a line's
    bool chunkRecord_ = false;  // ... or a chunk's line, made here:
    Task recordTask_;
    orvoLogRecordsResult record_{};
    std::vector<orvoLogRecordsReport> reports_;
    orvoLogRecordsShown shownRecord_{};
    orvoLogRecordsTimed timedRecord_{};
    // In the front chunk: the lines handed out, and the reports, outputs
    // and times of its result taken with them; the lines of the chunks
    // before it.
    uint64_t line_ = 0, reported_ = 0, shown_ = 0, timed_ = 0;
    uint64_t before_ = 0;
    bool failed_ = false;  // a chunk could not be read: the rest of the input is not
};

RecordMerge::RecordMerge(MergeWindow &window, std::function<bool(const Outcome &)> take)
    : window_(window), take_(std::move(take)) {}

RecordMerge::~RecordMerge() = default;

bool RecordMerge::take(Outcome &outcome) {
    const Task &task = *outcome.task;
    switch (task.kind) {
    case Task::Kind::kMergeBegins:
        begin(task.input, task.number);
        break;
    case Task::Kind::kLine:
    case Task::Kind::kChunk:
    case Task::Kind::kInputWaits:
    case Task::Kind::kInputEnds:
        queues_[task.input]->entries.push_back({keptOf(task), std::move(outcome.result), outcome.readFault});
        drain();
        break;
    case Task::Kind::kNothingYet:
        drain();
        open_ = open_ && take_(outcome);
        break;
    default:
        open_ = open_ && take_(outcome);
        break;
    }
    return open_;
}

void RecordMerge::begin(size_t first, size_t count) {
    first_ = first;
    std::vector<MergeInput *> inputs;
    for (size_t input = first; input < first + count; ++input) {
        if (queues_.size() <= input) queues_.resize(input + 1);
        queues_[input] = std::make_unique<Queue>(*this, input);
        inputs.push_back(queues_[input].get());
    }
    merger_ = std::make_unique<Merger>(std::move(inputs));
}

void RecordMerge::drain() {
    while (open_ && merger_ != nullptr && merger_->ready()) {
        MergedLine merged{};
        const MergeStatus status = merger_->next(&merged);
        if (status == MergeStatus::kEnd) merger_.reset();
        if (status != MergeStatus::kLine) return;
        Outcome outcome;
        queues_[first_ + merged.input]->handOut(&outcome);
        open_ = open_ && take_(outcome);
    }
}

void RecordMerge::tell(Task::Kind kind, const std::string &text) {
    Task message;
    message.kind = kind;
    message.text = text;
    message.length = text.size();
    Outcome outcome;
    outcome.task = &message;
    open_ = open_ && take_(outcome);
}

}  // namespace orvolog::tool
