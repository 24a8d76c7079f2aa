// orvolog-format's task feed: the lines of the inputs, the chunks of plain
// files and what the inputs tell (faults, a followed file's notices, the
// waits of live input, a merge's beginning and its inputs' waits and ends)
// as tasks in the order they are read, read on
// the reader's thread of the jobs (jobs.h). The workers take a task's line or
// chunk through the records library (block_work.h).
#ifndef ORVOLOG_TOOL_TASKS_H
#define ORVOLOG_TOOL_TASKS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "chunks.h"
#include "feed.h"
#include "lines.h"
#include "quote.h"
#include "sources.h"

namespace orvolog::tool {

// One task of the run, in the order of the feed: a line with its input's
// label and number, or a chunk of a plain file or a block of another input
// (blocks.h), whose lines are numbered when they are taken; a fault of an
// input (one that cannot be opened or read), a warning or a notice of a
// followed file, which keep their place among the records' messages;
// "nothing yet" while the followed files wait; a pause of live input (a
// pipe, a terminal), which has nothing more for now; or for the merge
// (merge.h) the beginning of a merge of inputs, an input of it that has
// nothing now (a followed file) or one that ended, with what went wrong,
// if anything, as its text.
struct Task {
    enum class Kind { kLine, kChunk, kFault, kWarning, kNotice, kNothingYet, kPause, kMergeBegins, kInputWaits, kInputEnds };
    Kind kind = Kind::kLine;
    std::string text;   // the line or a block followed by at least kLinePadding bytes, or the message
    size_t length = 0;  // of the line or the message
    const std::string *label = nullptr;
    unsigned long number = 0;
    uint64_t bytesRead = 0;  // of every input once the line or chunk was read, for the progress line
    uint64_t tooLong = 0;  // a line too long to hold: its size (it is not in text)
    // Whose last N a line counts among (Output): each followed file's, with
    // its rotated siblings; 0 for every line of a run read in turn or merged.
    size_t group = 0;
    // A merge's line or input (FedLine::mergeInput); kMergeBegins: its first
    // input, with number the inputs merged.
    size_t input = 0;
    std::shared_ptr<ChunkedFile> file;  // a chunk's; null for a block, whose bytes are text's
    ChunkSpan chunk;
    std::string_view content() const { return {text.data(), length}; }
};

// The feed's lines, and what its inputs tell, as tasks: on the reader's
// thread (jobs.h). The feed is read only here. With chunks, each input in turn that is a plain file is handed
// out in chunks, and any other input (standard input, a compressed file)
// is read and decoded here into blocks of whole lines. From the end (newest
// first, with chunks): the last input first, each in chunks from its end
// back to its start, a plain file as it is and any other input decoded into
// a temporary file first (ChunkedFile::spooled).
class FeedTasks {
public:
    FeedTasks(const std::vector<std::string> &inputs, const Feed::Options &options, size_t chunkBytes,
              bool fromEnd = false)
        : inputs_(inputs), options_(withNotices(options)), chunkBytes_(chunkBytes), fromEnd_(fromEnd) {
        if (chunkBytes_ == 0) openFeed(inputs_);
    }

    // The next task; false after the last.
    bool next(Task *task) {
        chunked_ = false;
        for (;;) {
            if (!messages_.empty()) {
                const Message &message = messages_.front();
                task->kind = message.kind;
                task->text.assign(message.text);
                task->length = message.text.size();
                messages_.pop_front();
                return true;
            }
            if (held_) {
                const bool taken = take(task);
                chunked_ = taken && task->kind == Task::Kind::kChunk;
                return taken;
            }
            if (file_ != nullptr) {
                if (nextChunk(task)) return chunked_ = true;
                continue;
            }
            if (blocks_ != nullptr) {
                if (!nextBlock(task)) continue;
                chunked_ = task->kind == Task::Kind::kChunk;
                return true;
            }
            if (feed_ != nullptr) {
                if (waiting_) {
                    feed_->wait();
                    waiting_ = false;
                } else if (!paused_ && !feed_->ready()) {
                    // Before the reading waits for live input, what has
                    // arrived goes out.
                    task->kind = Task::Kind::kPause;
                    paused_ = true;
                    return true;
                }
                held_ = feed_->next(&fed_);
                paused_ = false;
                continue;
            }
            if (next_ == inputs_.size()) return false;
            openInput(inputs_[fromEnd_ ? inputs_.size() - 1 - next_++ : next_++]);
        }
    }
    // false when the feed gives no line because a merge could not open all
    // its files (its fault comes as the first task).
    bool complete() const { return feed_ == nullptr || feed_->complete(); }
    // Whether next() answers without waiting for an input or for a merge
    // to take what was read; a chunk is work enough for a batch of its own.
    bool ready() {
        if (chunked_) return false;
        if (!messages_.empty() || held_) return true;
        if (blocks_ != nullptr) return blocks_->ready();
        return feed_ == nullptr || (!waiting_ && feed_->ready() && feed_->hasRoom());
    }

private:
    struct Message {
        Task::Kind kind;
        std::string text;
    };

    Feed::Options withNotices(Feed::Options options) {
        options.followOptions.notify = [this](const std::string &path, std::string_view notice) {
            messages_.push_back({Task::Kind::kNotice, shownValue(path) + ": " + std::string(notice)});
        };
        return options;
    }

    void openFeed(const std::vector<std::string> &inputs) {
        feed_ = std::make_unique<Feed>(
            inputs, options_, [this](const std::string &what) { messages_.push_back({Task::Kind::kFault, what}); });
    }

    // The next input with chunks: in chunks when it is a plain file, else
    // in blocks.
    void openInput(const std::string &name) {
        if (name != kStdinName) file_ = ChunkedFile::open(name);
        std::string fault;
        if (fromEnd_) {
            if (file_ != nullptr && !file_->planFromEnd(&fault)) file_.reset();
            if (file_ == nullptr && fault.empty()) file_ = ChunkedFile::spooled(name, &fault);
            if (!fault.empty()) messages_.push_back({Task::Kind::kFault, fault});
            return;
        }
        if (file_ != nullptr) return;
        source_ = std::make_unique<Source>(options_.maxRecordSize);
        if (!source_->open(name, &fault)) {
            messages_.push_back({Task::Kind::kFault, fault});
            source_.reset();
            return;
        }
        blocks_ = std::make_unique<BlockReader>(source_->stream(), chunkBytes_, options_.maxRecordSize);
    }

    // The input's next block, or a pause before the reading waits for it
    // (what has arrived goes out first); false at its end, after which the
    // next input comes.
    bool nextBlock(Task *task) {
        if (!paused_ && !blocks_->ready()) {
            task->kind = Task::Kind::kPause;
            paused_ = true;
            return true;
        }
        paused_ = false;
        switch (blocks_->next(&task->text, &task->chunk)) {
        case LineStatus::kLine:
            task->kind = Task::Kind::kChunk;
            task->label = labelOf(source_->label());
            task->bytesRead = endedBytes_ + source_->bytesRead();
            task->file.reset();
            return true;
        case LineStatus::kWouldBlock:
            task->kind = Task::Kind::kNothingYet;
            return true;
        case LineStatus::kEnd:
            break;
        }
        if (const std::string failure = source_->failure(); !failure.empty())
            messages_.push_back({Task::Kind::kFault, failure});
        endedBytes_ += source_->bytesRead();
        blocks_.reset();
        source_.reset();
        return false;
    }

    // The chunked file's next chunk; false at its end, after which the next
    // input comes.
    bool nextChunk(Task *task) {
        std::string fault;
        if (file_->fromEnd() ? file_->previousChunk(chunkBytes_, options_.maxRecordSize, &task->chunk, &fault)
                             : file_->nextChunk(chunkBytes_, options_.maxRecordSize, &task->chunk, &fault)) {
            task->kind = Task::Kind::kChunk;
            task->label = labelOf(file_->label());
            task->bytesRead = endedBytes_ + (file_->fromEnd() ? file_->size() - task->chunk.offset
                                                               : task->chunk.offset + task->chunk.length +
                                                                     task->chunk.tooLong);
            task->file = file_;
            return true;
        }
        if (!fault.empty()) messages_.push_back({Task::Kind::kFault, fault});
        endedBytes_ += file_->size();
        file_.reset();
        return false;
    }

    // The task of what the feed gave, after what its inputs told meanwhile.
    bool take(Task *task) {
        const LineStatus status = *held_;
        if (status == LineStatus::kEnd) return false;
        held_.reset();
        if (status == LineStatus::kWouldBlock) {
            task->kind = Task::Kind::kNothingYet;
            waiting_ = true;
            return true;
        }
        task->input = fed_.mergeInput;
        if (fed_.kind == FedLine::Kind::kChunk) return takeMergedChunk(task);
        if (fed_.kind != FedLine::Kind::kLine) return takeMergeEvent(task);
        const std::string_view line = fed_.line;
        // The padding need only be readable: the text grows once to the
        // longest line and is then written over in place.
        giveBackLarge(&task->text, line.size() + kLinePadding);
        if (task->text.size() < line.size() + kLinePadding) task->text.resize(line.size() + kLinePadding);
        std::memcpy(task->text.data(), line.data(), line.size());
        task->kind = Task::Kind::kLine;
        task->length = line.size();
        task->tooLong = fed_.source->tooLong();
        task->label = labelOf(fed_.source->label());
        task->number = fed_.source->number();
        task->group = options_.follow && !options_.merge ? fed_.input : 0;
        task->bytesRead = endedBytes_ + feed_->bytesRead();
        return true;
    }

    // A chunk of a merge's input: its lines are numbered by the merge.
    bool takeMergedChunk(Task *task) {
        task->kind = Task::Kind::kChunk;
        task->length = 0;
        task->tooLong = 0;
        task->number = 0;
        task->group = 0;
        task->file = fed_.file;
        task->chunk = fed_.chunk;
        task->label = labelOf(fed_.file->label());
        task->bytesRead = endedBytes_ + feed_->bytesRead();
        return true;
    }

    // What a merge's input tells: that the merge begins, that the input
    // has nothing now, or that it ended (and why, if it failed).
    bool takeMergeEvent(Task *task) {
        task->kind = fed_.kind == FedLine::Kind::kMergeBegins ? Task::Kind::kMergeBegins
                     : fed_.kind == FedLine::Kind::kInputWaits ? Task::Kind::kInputWaits
                                                               : Task::Kind::kInputEnds;
        task->number = fed_.count;
        task->text.assign(task->kind == Task::Kind::kInputEnds ? fed_.failure : std::string());
        task->length = task->text.size();
        return true;
    }

    // The input's label, kept for the rest of the run: an input read in
    // turn is closed at its end, while its records are still on their way.
    const std::string *labelOf(const std::string &label) {
        if (label_ == nullptr || *label_ != label) {
            const auto known = std::find(labels_.begin(), labels_.end(), label);
            label_ = known != labels_.end() ? &*known : &labels_.emplace_back(label);
        }
        return label_;
    }

    const std::vector<std::string> &inputs_;
    Feed::Options options_;
    size_t chunkBytes_;  // 0: no chunks
    bool fromEnd_;       // with chunks: the inputs from the end
    size_t next_ = 0;    // with chunks: the input to open next
    std::deque<Message> messages_;  // what the inputs told, not yet handed out
    std::unique_ptr<Feed> feed_;    // without chunks: every input
    std::shared_ptr<ChunkedFile> file_;  // with chunks: the plain file read now
    std::unique_ptr<Source> source_;     // with chunks: the other input read now, in blocks
    std::unique_ptr<BlockReader> blocks_;
    uint64_t endedBytes_ = 0;            // with chunks: the bytes of the inputs done with
    FedLine fed_;
    std::optional<LineStatus> held_;  // what the feed gave, after the messages
    bool waiting_ = false;            // nothing yet was handed out: wait before asking again
    bool paused_ = false;             // a pause was handed out: read, waiting for the input
    bool chunked_ = false;            // the last task handed out is a chunk
    std::deque<std::string> labels_;
    const std::string *label_ = nullptr;  // the last line's
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_TASKS_H
