// The merge of several inputs by record time: stable for equal times,
// lines without a time, and inputs that have nothing yet.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merge.h"

namespace {

using orvolog::tool::MergedLine;
using orvolog::tool::MergeInput;
using orvolog::tool::Merger;
using orvolog::tool::MergeStatus;

// One step of a scripted input: a line with or without a time, or nothing
// now.
struct Step {
    std::string line;
    std::optional<int64_t> time;
    bool wouldBlock = false;
};

const Step kNothingNow{"", std::nullopt, true};

// An input that plays its steps, then ends. Each line is handed out from
// one buffer that the next call overwrites, as a line reader's is, so a
// merge that asked an input for more while holding its line would show it.
class ScriptedInput final : public MergeInput {
public:
    explicit ScriptedInput(std::vector<Step> steps) : steps_(std::move(steps)) {}

    MergeStatus next(std::string_view *line, std::optional<int64_t> *time) override {
        buffer_.assign("overwritten");
        if (at_ == steps_.size()) return MergeStatus::kEnd;
        const Step &step = steps_[at_++];
        if (step.wouldBlock) return MergeStatus::kWouldBlock;
        buffer_ = step.line;
        *line = buffer_;
        *time = step.time;
        return MergeStatus::kLine;
    }

private:
    std::vector<Step> steps_;
    size_t at_ = 0;
    std::string buffer_;
};

// What the merge gives, one entry per call until its end: "input:line"
// ("input:line@time" withTimes: the time it was ordered by), or "-" for a
// call that gave kWouldBlock.
std::vector<std::string> mergeAll(std::vector<ScriptedInput> &inputs, bool withTimes = false) {
    std::vector<MergeInput *> pointers;
    for (ScriptedInput &input : inputs) pointers.push_back(&input);
    Merger merger(pointers);
    std::vector<std::string> out;
    MergedLine merged{};
    for (;;) {
        const MergeStatus status = merger.next(&merged);
        if (status == MergeStatus::kEnd) break;
        if (status == MergeStatus::kWouldBlock) out.push_back("-");
        else
            out.push_back(std::to_string(merged.input) + ":" + std::string(merged.line) +
                          (withTimes ? "@" + std::to_string(merged.time) : ""));
    }
    MergedLine after{};
    EXPECT_EQ(merger.next(&after), MergeStatus::kEnd);
    return out;
}

TEST(Merge, EqualTimesKeepFileOrderThenInputOrder) {
    std::vector<ScriptedInput> inputs{
        ScriptedInput({{"a1", 1}, {"a2", 2}, {"a3", 2}, {"a4", 5}}),
        ScriptedInput({{"b1", 2}, {"b2", 2}, {"b3", 3}}),
        ScriptedInput({{"c1", 0}, {"c2", 2}}),
    };
    EXPECT_EQ(mergeAll(inputs), (std::vector<std::string>{"2:c1", "0:a1", "0:a2", "0:a3", "1:b1", "1:b2", "2:c2",
                                                          "1:b3", "0:a4"}));
}

// A line without a time takes the time of the line before it in its
// input, or the earliest time before any.
TEST(Merge, LinesWithoutTimeStayBesideTheLineBefore) {
    std::vector<ScriptedInput> inputs{
        ScriptedInput({{"a0", std::nullopt}, {"a1", 5}, {"a2", std::nullopt}, {"a3", 9}}),
        ScriptedInput({{"b1", 1}, {"b2", 5}, {"b3", 6}}),
    };
    EXPECT_EQ(mergeAll(inputs), (std::vector<std::string>{"0:a0", "1:b1", "0:a1", "0:a2", "1:b2", "1:b3", "0:a3"}));
}

// A line without a time that arrives while another input waits takes the
// time of the line before it in its own input, not that of the line given
// last, nor the other input's.
TEST(Merge, LineWithoutTimeTakesItsOwnInputsTimeWhileAnotherWaits) {
    std::vector<ScriptedInput> inputs{
        ScriptedInput({{"a1", 10}, kNothingNow, kNothingNow, {"a2", std::nullopt}, {"a3", 50}}),
        ScriptedInput({{"b1", 5}, {"b2", 30}, kNothingNow, kNothingNow, {"b3", std::nullopt}, {"b4", 40}}),
    };
    EXPECT_EQ(mergeAll(inputs, true), (std::vector<std::string>{"1:b1@5", "0:a1@10", "1:b2@30", "-", "0:a2@10",
                                                                "1:b3@30", "1:b4@40", "0:a3@50"}));
}

// An input that has nothing now holds back no other: the merge gives the
// earliest of what has arrived, and would block only when nothing has.
TEST(Merge, AppliesToWhatHasArrived) {
    std::vector<ScriptedInput> inputs{
        ScriptedInput({kNothingNow, {"a1", 10}, kNothingNow, {"a2", 30}}),
        ScriptedInput({kNothingNow, kNothingNow, {"b1", 5}, {"b2", 20}, {"b3", 40}}),
    };
    EXPECT_EQ(mergeAll(inputs), (std::vector<std::string>{"-", "0:a1", "1:b1", "1:b2", "0:a2", "1:b3"}));
}

// Inputs each in time order merge into exactly the stable sort of all
// their lines by (time, input, position).
TEST(Merge, SortedInputsGiveTheStableSortOfAll) {
    std::mt19937 random(12);
    struct Line {
        int64_t time;
        size_t input, position;
    };
    std::vector<Line> all;
    std::vector<ScriptedInput> inputs;
    for (size_t input = 0; input < 7; ++input) {
        std::vector<Step> steps;
        int64_t time = 0;
        const size_t count = random() % 300;
        for (size_t position = 0; position < count; ++position) {
            time += static_cast<int64_t>(random() % 3);  // many equal times
            steps.push_back({std::to_string(position), time});
            all.push_back({time, input, position});
        }
        inputs.emplace_back(std::move(steps));
    }
    std::stable_sort(all.begin(), all.end(), [](const Line &a, const Line &b) {
        return a.time != b.time ? a.time < b.time : a.input < b.input;
    });
    std::vector<std::string> expected;
    for (const Line &line : all) expected.push_back(std::to_string(line.input) + ":" + std::to_string(line.position));
    EXPECT_EQ(mergeAll(inputs), expected);
}

TEST(Merge, NoInputsEndAtOnce) {
    std::vector<ScriptedInput> inputs;
    EXPECT_EQ(mergeAll(inputs), std::vector<std::string>());
}

}  // namespace
