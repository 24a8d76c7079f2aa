// The feeds that take the lines of all inputs in the order the run asks
// for, and the window that keeps a merge's reading near what it merged.
#include "feed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rotated.h"
#include "tool_platform.h"

namespace orvolog::tool {

namespace {

// The lines read ahead of a merge, for all its inputs together, and for
// each input at least and at most: enough to keep every worker busy with
// two inputs, few enough that a merge of many files holds little.
constexpr size_t kMergeAheadLines = 1 << 16;
constexpr size_t kMergeAheadLeast = 16, kMergeAheadMost = 1 << 13;

// The same for a merge read in chunks: chunks for all the inputs together
// and for each at least and at most, and the bytes of all of them, which
// the chunks' size shares out (down to the smallest chunk) so that a merge
// of many files holds little.
constexpr size_t kMergeAheadChunks = 64;
constexpr size_t kMergeAheadChunksLeast = 2, kMergeAheadChunksMost = 16;
constexpr size_t kMergeAheadBytes = size_t{8} << 20;
constexpr size_t kMergeChunkLeast = 4096;

}  // namespace

size_t MergeWindow::linesFor(size_t inputs) {
    return std::clamp(kMergeAheadLines / std::max<size_t>(inputs, 1), kMergeAheadLeast, kMergeAheadMost);
}

size_t MergeWindow::chunksFor(size_t inputs) {
    return std::clamp(kMergeAheadChunks / std::max<size_t>(inputs, 1), kMergeAheadChunksLeast, kMergeAheadChunksMost);
}

size_t MergeWindow::chunkBytesFor(size_t inputs, size_t chunkBytes) {
    const size_t share = kMergeAheadBytes / (std::max<size_t>(inputs, 1) * chunksFor(inputs));
    return std::max(std::min(share, chunkBytes), std::min(kMergeChunkLeast, chunkBytes));
}

void MergeWindow::limit(size_t ahead) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_ = ahead;
}

size_t MergeWindow::add(size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const size_t first = ahead_.size();
    ahead_.resize(first + count, 0);
    return first;
}

bool MergeWindow::hasRoom(size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ahead_[input] < lines_;
}

void MergeWindow::read(size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++ahead_[input];
}

bool MergeWindow::waitForRoom(size_t first, size_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto room = [&] {
        return stopped_ || std::any_of(ahead_.begin() + static_cast<ptrdiff_t>(first),
                                       ahead_.begin() + static_cast<ptrdiff_t>(end),
                                       [this](size_t ahead) { return ahead < lines_; });
    };
    waiting_ = true;
    room_.wait(lock, room);
    waiting_ = false;
    return !stopped_;
}

void MergeWindow::merged(size_t input) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wake = ahead_[input]-- == lines_ && waiting_;
    }
    if (wake) room_.notify_one();
}

void MergeWindow::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
}

// An input of a feed: its source. At its end the feed is told, once.
class Feed::Input {
public:
    Input(Feed &feed, size_t named) : source(feed.maxLine_), named(named), feed_(feed) {}
    Source source;
    const size_t named;  // its place among the feed's names
    size_t place = 0;    // merged: its place among the inputs merged
    bool ended = false;
    bool endTold = false;  // merged: its kInputEnds was handed out
    bool waitTold = false;  // merged: its kInputWaits was handed out, and no line since
    std::shared_ptr<ChunkedFile> chunked;  // a merge read in chunks: the file (source is not opened)
    uint64_t chunkedBytes = 0;             // ... and its bytes planned so far

    LineStatus next(std::string_view *line) {
        const LineStatus status = source.next(line);
        if (status == LineStatus::kEnd && !ended) {
            ended = true;
            if (!feed_.merge_) feed_.ended(source);
        }
        return status;
    }

private:
    Feed &feed_;
};

Feed::Feed(const std::vector<std::string> &inputs, const Options &options, InputFault fault)
    : names_(inputs), maxLine_(options.maxRecordSize),
      chunkBytes_(options.merge && !options.follow ? options.chunkBytes : 0), fault_(std::move(fault)),
      merge_(options.merge),
      window_(options.window) {
    const uint64_t openLimit = options.follow || options.merge ? platform::raiseOpenFileLimit() : 0;
    if (options.follow && options.rotated) {
        std::vector<std::string> siblings;
        for (size_t named = 0; named < names_.size(); ++named) {
            const std::vector<std::string> own = rotatedSiblings(names_[named]);
            siblings.insert(siblings.end(), own.begin(), own.end());
            siblingOf_.insert(siblingOf_.end(), own.size(), named);
        }
        if (!siblings.empty()) {
            Options read = options;
            read.follow = read.rotated = false;
            read.chunkBytes = 0;  // merged line by line, as the followed files after them
            rotated_ = std::make_unique<Feed>(siblings, read, fault_);
        }
    }
    if (options.follow) {
        follower_ = std::make_unique<Follower>(names_, options.followOptions);
        for (size_t i = 0; i < follower_->size(); ++i) {
            inputs_.push_back(std::make_unique<Input>(*this, i));
            inputs_.back()->source.follow(follower_->file(i));
        }
    } else if (options.merge) {
        openMerged(openLimit);
    }
    for (size_t place = 0; place < inputs_.size(); ++place) inputs_[place]->place = place;
    if (window_ != nullptr && merge_) mergeBase_ = window_->add(inputs_.size());
    if (window_ != nullptr && chunkBytes_ != 0) window_->limit(MergeWindow::chunksFor(inputs_.size()));
}

Feed::~Feed() = default;

void Feed::openMerged(uint64_t openLimit) {
    // The libraries open files of their own while the records are formatted
    // (ICU's data, a localization library): a few descriptors are held while
    // the inputs are opened, and so stay free for them. They go back first
    // when the inputs cannot all be opened: what is closed then may need one
    // (the sanitizers' checks do).
    constexpr size_t kSpareFiles = 8;
    std::vector<int> spare;
    const auto holdSpare = [&spare] {
        for (int fd = 0; spare.size() < kSpareFiles && (fd = ::dup(STDERR_FILENO)) >= 0;) spare.push_back(fd);
    };
    const auto releaseSpare = [&spare] {
        for (const int fd : spare) ::close(fd);
        spare.clear();
    };
    holdSpare();
    if (chunkBytes_ != 0) {
        if (openChunked(releaseSpare)) {
            releaseSpare();
            return;
        }
        holdSpare();
    }
    chunkBytes_ = 0;
    for (size_t named = 0; named < names_.size(); ++named) {
        const std::string &name = names_[named];
        auto input = std::make_unique<Input>(*this, named);
        std::string error;
        if (input->source.open(name, &error)) {
            inputs_.push_back(std::move(input));
            continue;
        }
        if (errno != EMFILE && errno != ENFILE) {
            fault_(error);
            continue;
        }
        const std::string why = std::strerror(errno);
        releaseSpare();
        fault_("cannot open all " + std::to_string(names_.size()) + " files to merge at once: " + why + " after " +
               std::to_string(inputs_.size()) +
               (openLimit != 0 ? " (this process may have " + std::to_string(openLimit) + " open; see ulimit -n)" : ""));
        inputs_.clear();
        complete_ = false;
        break;
    }
    releaseSpare();
}

bool Feed::openChunked(const std::function<void()> &releaseSpare) {
    for (size_t named = 0; named < names_.size(); ++named) {
        auto input = std::make_unique<Input>(*this, named);
        input->chunked = ChunkedFile::open(names_[named]);
        if (input->chunked == nullptr) {
            // Read line by line instead, which tells what is wrong with it
            // (the spare descriptors go back before the files are closed).
            releaseSpare();
            inputs_.clear();
            return false;
        }
        inputs_.push_back(std::move(input));
    }
    chunkBytes_ = MergeWindow::chunkBytesFor(inputs_.size(), chunkBytes_);
    return true;
}

void Feed::ended(const Source &source) {
    if (const std::string failure = source.failure(); !failure.empty()) fault_(failure);
}

LineStatus Feed::next(FedLine *line) {
    line->kind = FedLine::Kind::kLine;
    if (rotated_ != nullptr) {
        const LineStatus status = rotated_->next(line);
        if (status == LineStatus::kLine && line->kind == FedLine::Kind::kLine) line->input = siblingOf_[line->input];
        if (status != LineStatus::kEnd) return status;
        endedBytes_ += rotated_->bytesRead();
        rotated_.reset();
    }
    if (merge_) return nextMerged(line);
    return follower_ != nullptr ? nextRound(line) : nextInTurn(line);
}

// Each input to its end, then the next; only the one read now is open.
LineStatus Feed::nextInTurn(FedLine *line) {
    for (; current_ < names_.size(); ++current_) {
        if (inputs_.empty()) {
            auto input = std::make_unique<Input>(*this, current_);
            std::string error;
            if (!input->source.open(names_[current_], &error)) {
                fault_(error);
                continue;
            }
            inputs_.push_back(std::move(input));
        }
        Input &input = *inputs_.front();
        const LineStatus status = input.next(&line->line);
        if (status != LineStatus::kEnd) {
            line->source = &input.source;
            line->input = input.named;
            return status;
        }
        endedBytes_ += input.source.bytesRead();
        inputs_.clear();
    }
    return LineStatus::kEnd;
}

// The followed files, each read on while it has lines, so what one file
// holds comes together; the first file first again once all are at their
// end.
LineStatus Feed::nextRound(FedLine *line) {
    bool open = false;
    for (size_t asked = 0; asked < inputs_.size(); ++asked) {
        const size_t index = (current_ + asked) % inputs_.size();
        Input &input = *inputs_[index];
        if (input.ended) continue;
        switch (input.next(&line->line)) {
        case LineStatus::kLine:
            current_ = index;
            line->source = &input.source;
            line->input = input.named;
            return LineStatus::kLine;
        case LineStatus::kWouldBlock:
            open = true;
            break;
        case LineStatus::kEnd:
            break;
        }
    }
    current_ = 0;
    return open ? LineStatus::kWouldBlock : LineStatus::kEnd;
}

// Every input of the merge on its own: the one read last on while it has
// lines and room, then the next; each input's wait (when followed) and end
// told once. A followed input with nothing now does not hold the others
// back, but the feed waits for room rather than say that nothing has
// arrived while an input has more to read.
LineStatus Feed::nextMerged(FedLine *line) {
    if (!began_) {
        began_ = true;
        line->kind = FedLine::Kind::kMergeBegins;
        line->mergeInput = mergeBase_;
        line->count = inputs_.size();
        return LineStatus::kLine;
    }
    for (;;) {
        bool open = false, full = false;
        for (size_t asked = 0; asked < inputs_.size(); ++asked) {
            const size_t index = (current_ + asked) % inputs_.size();
            Input &input = *inputs_[index];
            if (input.endTold) continue;
            open = true;
            if (!roomFor(input)) {
                full = true;
            } else if (nextOfInput(input, line)) {
                current_ = index;
                line->mergeInput = mergeBase_ + input.place;
                return LineStatus::kLine;
            }
        }
        if (!open) return LineStatus::kEnd;
        if (!full) return LineStatus::kWouldBlock;
        if (!window_->waitForRoom(mergeBase_, mergeBase_ + inputs_.size())) return LineStatus::kEnd;
    }
}

bool Feed::nextOfInput(Input &input, FedLine *line) {
    if (input.chunked != nullptr) {
        std::string fault;
        if (input.chunked->nextChunk(chunkBytes_, maxLine_, &line->chunk, &fault)) {
            line->kind = FedLine::Kind::kChunk;
            line->file = input.chunked;
            line->source = nullptr;
            line->input = input.named;
            input.chunkedBytes = line->chunk.offset + line->chunk.length + line->chunk.tooLong;
            if (window_ != nullptr) window_->read(mergeBase_ + input.place);
            return true;
        }
        input.endTold = true;
        line->kind = FedLine::Kind::kInputEnds;
        line->failure = fault;
        return true;
    }
    switch (input.next(&line->line)) {
    case LineStatus::kLine:
        input.waitTold = false;
        line->kind = FedLine::Kind::kLine;
        line->source = &input.source;
        line->input = input.named;
        if (window_ != nullptr) window_->read(mergeBase_ + input.place);
        return true;
    case LineStatus::kWouldBlock:
        if (input.waitTold) return false;
        input.waitTold = true;
        line->kind = FedLine::Kind::kInputWaits;
        return true;
    case LineStatus::kEnd:
        input.endTold = true;
        line->kind = FedLine::Kind::kInputEnds;
        line->failure = input.source.failure();
        return true;
    }
    return false;
}

bool Feed::roomFor(const Input &input) const {
    return window_ == nullptr || window_->hasRoom(mergeBase_ + input.place);
}

bool Feed::ready() {
    if (rotated_ != nullptr) return rotated_->ready();
    if (follower_ != nullptr) return true;
    if (merge_) {
        // The input next() asks first.
        for (size_t asked = 0; began_ && asked < inputs_.size(); ++asked) {
            Input &input = *inputs_[(current_ + asked) % inputs_.size()];
            if (!input.endTold && roomFor(input))
                return input.chunked != nullptr || input.ended || input.source.ready();
        }
        return true;
    }
    return inputs_.empty() || inputs_.front()->source.ready();
}

bool Feed::hasRoom() {
    if (rotated_ != nullptr) return rotated_->hasRoom();
    if (!merge_ || !began_) return true;
    bool open = false;
    for (const std::unique_ptr<Input> &input : inputs_) {
        if (input->endTold) continue;
        if (roomFor(*input)) return true;
        open = true;
    }
    return !open;
}

void Feed::wait() {
    if (follower_ != nullptr) follower_->wait();
}

uint64_t Feed::bytesRead() const {
    uint64_t bytes = endedBytes_ + (rotated_ != nullptr ? rotated_->bytesRead() : 0);
    for (const std::unique_ptr<Input> &input : inputs_) bytes += input->source.bytesRead() + input->chunkedBytes;
    return bytes;
}

}  // namespace orvolog::tool
