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

MergeStatus Merger::next(MergedLine *merged) {
    // Ask every input without a ready line for one; those with nothing now
    // stay waiting, those at their end leave.
    size_t kept = 0;
    for (const size_t input : waiting_) {
        std::string_view line;
        std::optional<int64_t> time;
        switch (inputs_[input]->next(&line, &time)) {
        case MergeStatus::kLine:
            if (time.has_value()) lastTime_[input] = *time;
            heap_.push_back(Head{lastTime_[input], input, line});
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
// already (a fault's text stays).
Task keptOf(const Task &task) {
    Task kept;
    kept.kind = task.kind;
    if (task.kind != Task::Kind::kLine) kept.text.assign(task.content());
    kept.length = task.kind != Task::Kind::kLine ? task.length : 0;
    kept.label = task.label;
    kept.number = task.number;
    kept.bytesRead = task.bytesRead;
    kept.tooLong = task.tooLong;
    kept.group = task.group;
    kept.input = task.input;
    return kept;
}

}  // namespace

// One input of a merge: its tasks' outcomes in its own order, the merge's
// input. It tells its end's fault, and the first time its record times go
// back, when the merge comes to them.
class RecordMerge::Queue final : public MergeInput {
public:
    Queue(RecordMerge &merge, size_t input) : merge_(merge), input_(input) {}

    struct Entry {
        Task task;
        BlockResult result;
    };
    std::deque<Entry> entries;  // not yet handed to the merge
    Entry head;                 // what next() handed out last

    MergeStatus next(std::string_view *line, std::optional<int64_t> *time) override {
        for (; !entries.empty() && entries.front().task.kind == Task::Kind::kInputWaits; entries.pop_front())
            waits_ = true;
        if (entries.empty()) return MergeStatus::kWouldBlock;
        if (entries.front().task.kind == Task::Kind::kInputEnds) {
            if (entries.front().task.length > 0) merge_.tell(Task::Kind::kFault, entries.front().task.text);
            entries.pop_front();
            return MergeStatus::kEnd;
        }
        head = std::move(entries.front());
        entries.pop_front();
        waits_ = false;
        merge_.window_.merged(input_);
        *line = {};
        *time = head.result && head.result->timedCount > 0 ? std::optional<int64_t>(head.result->timed[0].time)
                                                           : std::nullopt;
        if (*time) wentBack(**time);
        return MergeStatus::kLine;
    }
    // The merge knows what the input has next: an entry, or nothing now.
    bool ready() override { return waits_ || !entries.empty(); }

private:
    void wentBack(int64_t time) {
        if (lastTime_ && time < *lastTime_ && !wentBack_) {
            wentBack_ = true;
            merge_.tell(Task::Kind::kWarning,
                        *head.task.label + ":" + std::to_string(head.task.number) +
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
    case Task::Kind::kInputWaits:
    case Task::Kind::kInputEnds:
        queues_[task.input]->entries.push_back({keptOf(task), std::move(outcome.result)});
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
        Queue::Entry &head = queues_[first_ + merged.input]->head;
        Outcome outcome;
        outcome.task = &head.task;
        outcome.result = std::move(head.result);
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
