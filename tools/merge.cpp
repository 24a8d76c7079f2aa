// The k-way merge of inputs by record time: a heap of each input's next line.
#include "merge.h"

#include <algorithm>
#include <limits>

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

}  // namespace orvolog::tool
