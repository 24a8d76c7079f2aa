// orvolog-format's whole-stream output: the records' outputs written in
// order, or held back for --lines (the last N, in memory) and --reverse
// over a merge (newest first, in a temporary file) and written at the end
// of the input, or once a followed file has given what it held at first;
// counted for --summary.
#ifndef ORVOLOG_TOOL_HELD_OUTPUT_H
#define ORVOLOG_TOOL_HELD_OUTPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sink.h"

namespace orvolog::tool {

// The outputs that --lines holds back until the input ends: the last
// `limit` of them, never more. Each output is one record's whole text, line
// end included.
class HeldOutputs {
public:
    static constexpr size_t kUnlimited = SIZE_MAX;
    explicit HeldOutputs(size_t limit) : limit_(limit) {}
    void push(std::string output);
    // The held outputs, oldest first; the holder is empty afterwards.
    std::vector<std::string> take();

private:
    size_t limit_;
    std::deque<std::string> outputs_;
};

// The outputs --reverse holds back over a merge (which is read front to
// back) until the input ends, in a temporary file rather than in memory
// (platform::openTemporaryFile), so that the memory of a merge newest
// first stays flat however long its input: each
// output is written behind the one before, followed by its length, and they
// are read back from the end of the file in blocks, newest first. Memory:
// a block for the writing, one for the reading, and an output longer than
// a block while it is read. The file is made once the outputs fill the
// first block: a short run keeps them in that block only.
class SpooledOutputs {
public:
    SpooledOutputs() = default;
    SpooledOutputs(const SpooledOutputs &) = delete;
    SpooledOutputs &operator=(const SpooledOutputs &) = delete;
    ~SpooledOutputs();
    // false with what went wrong when the file cannot be made or written.
    bool push(std::string_view output, std::string *fault);
    uint64_t count() const { return count_; }
    // Gives the newest limit of the held outputs, newest first, to give
    // until it says false; false with what went wrong (*fault, empty when
    // give said false) when they cannot be read back. The holder is empty
    // afterwards.
    bool takeNewestFirst(size_t limit, const std::function<bool(std::string_view)> &give, std::string *fault);

private:
    // Writes bytes at the end of the file, made first when there is none.
    bool writeOut(std::string_view bytes, std::string *fault);
    bool flush(std::string *fault);
    // Makes [from, to) of the file readable at window_, read back from the
    // file when it is not there yet.
    bool readBack(uint64_t from, uint64_t to, std::string *fault);
    std::string fault(const char *doing) const;
    void reset();

    int fd_ = -1;
    std::string folder_;    // where the file is
    std::string buffer_;    // what is not yet written to the file
    uint64_t written_ = 0;  // the file's size
    uint64_t count_ = 0;
    std::vector<char> window_;  // bytes of the file read back: [windowBegin_, windowEnd_)
    uint64_t windowBegin_ = 0, windowEnd_ = 0;
};

// What the whole stream does with the records' outputs: writes them, or
// holds them back for --lines and --reverse; counts them for --summary.
// The last N are kept for each group of outputs (each followed file, as
// tail -F keeps them: Task::group) and written group after group, in the
// order the groups first came. With --reverse over a merge (never with
// --follow, so one group only) they are spooled (SpooledOutputs); an
// input read from its end gives its outputs newest first already, and
// they are written as they come (showFirst).
class Output {
public:
    // lines: the last N of --lines; reverse: newest first (--reverse).
    Output(Sink &sink, Reports &reports, std::optional<size_t> lines, bool reverse)
        : sink_(sink),
          reports_(reports),
          holding_(lines || reverse),
          reverse_(reverse),
          limit_(lines.value_or(HeldOutputs::kUnlimited)) {}

    // A header row, written at once and not counted as a record's.
    bool header(const std::string &text) {
        std::string fault;
        return sink_.write(text, &fault) || told(fault);
    }
    // false when the output takes no more; a held output is copied.
    bool put(std::string_view output, size_t group) {
        if (!holding_ && shown_ >= first_) {
            ++dropped_;
            return readOn_;
        }
        if (!holding_) return write(output) && (shown_ < first_ || readOn_);
        ++heldCount_;
        if (reverse_) {
            std::string fault;
            return limit_ == 0 || spool_.push(output, &fault) || told(fault);
        }
        auto held = std::find_if(held_.begin(), held_.end(), [&](const Held &known) { return known.group == group; });
        if (held == held_.end()) held = held_.insert(held_.end(), Held{group, HeldOutputs(limit_)});
        held->outputs.push(std::string(output));
        return true;
    }
    // The outputs come newest first (inputs read from their end): the first
    // count of them are written as they come, as the last count of --lines;
    // then put says false, the run need read no more, unless readOn (the
    // summary counts the whole run): then the rest are dropped.
    void showFirst(size_t count, bool readOn) {
        first_ = count;
        readOn_ = readOn;
    }
    // Whether outputs put now are held rather than written.
    bool holding() const { return holding_; }
    // Outputs of count records one after the other, written at once; only
    // while not holding. false as put() is.
    bool putAll(std::string_view outputs, uint64_t count) {
        if (outputs.empty()) return true;
        std::string fault;
        if (!sink_.write(outputs, &fault)) return told(fault);
        shown_ += count;
        return true;
    }
    // Writes what is held and stops holding (the end of the input, or of
    // what a followed file held at first); false as put() is.
    bool release() {
        bool open = true;
        if (holding_) {
            uint64_t written = 0;
            if (reverse_) {
                written = std::min<uint64_t>(spool_.count(), limit_);
                std::string fault;
                open = spool_.takeNewestFirst(
                           limit_, [&](std::string_view output) { return write(output); }, &fault) ||
                       told(fault);
            }
            for (Held &held : held_) {
                const std::vector<std::string> outputs = held.outputs.take();
                written += outputs.size();
                for (const std::string &output : outputs)
                    if (open) open = write(output);
            }
            dropped_ += heldCount_ - written;
            held_.clear();
            holding_ = false;
        }
        return open;
    }
    // Puts what is buffered out now (a followed file waits for more).
    bool flush() {
        std::string fault;
        return sink_.flush(&fault) || told(fault);
    }
    uint64_t shown() const { return shown_; }
    uint64_t dropped() const { return dropped_; }

private:
    bool write(std::string_view output) {
        std::string fault;
        if (!sink_.write(output, &fault)) return told(fault);
        ++shown_;
        return true;
    }
    bool told(const std::string &fault) {
        if (!fault.empty()) reports_.fault(fault);
        return false;
    }
    struct Held {
        size_t group;
        HeldOutputs outputs;
    };
    Sink &sink_;
    Reports &reports_;
    bool holding_, reverse_;
    size_t limit_;
    size_t first_ = HeldOutputs::kUnlimited;  // showFirst's
    bool readOn_ = false;
    std::vector<Held> held_;
    SpooledOutputs spool_;
    uint64_t heldCount_ = 0, shown_ = 0, dropped_ = 0;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_HELD_OUTPUT_H
