// Reading the inputs line by line, holding no line longer than the limit,
// and handing each line out as soon as the bytes up to its newline are there;
// and the feeds that take the lines of all inputs in the order the run
// asks for.
#include "sources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "quote.h"
#include "rotated.h"
#include "tool_platform.h"

namespace orvolog::tool {

const char kStdinName[] = "-";
const char kStdinLabel[] = "<stdin>";

namespace {

// How a stream's read error begins; the source puts its name in.
constexpr std::string_view kReadFault = "cannot read: ";

}  // namespace

LineReader::LineReader(ByteStream &stream, size_t maxLine)
    : stream_(stream), maxLine_(maxLine), buffer_(kLineBufferSize + kLinePadding) {}

LineStatus LineReader::next(std::string_view *line) {
    // After a long line the buffer goes back to its first size as soon as
    // what is left of it fits there.
    if (buffer_.size() > kLineBufferSize + kLinePadding && end_ - begin_ <= kLineBufferSize / 2) {
        std::vector<char> small(kLineBufferSize + kLinePadding);
        std::memcpy(small.data(), buffer_.data() + begin_, end_ - begin_);
        buffer_.swap(small);
        bufferOffset_ += begin_;
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        size_t at = 0;
        if (buffered(&at)) {
            handOut(at, line);
            begin_ = scanned_ = at + 1;
            return LineStatus::kLine;
        }
        if (ended_) {
            // The last line of an input that does not end in a newline.
            if ((begin_ == end_ && dropped_ == 0) || !stream_.error().empty()) return LineStatus::kEnd;
            handOut(end_, line);
            begin_ = end_;
            return LineStatus::kLine;
        }
        if (!fill()) return LineStatus::kWouldBlock;
    }
}

void LineReader::handOut(size_t end, std::string_view *line) {
    const uint64_t length = dropped_ + (end - begin_);
    lineOffset_ = bufferOffset_ + begin_ - dropped_;
    tooLong_ = length > maxLine_ ? length : 0;
    *line = std::string_view(buffer_.data() + begin_, tooLong_ != 0 ? 0 : end - begin_);
    dropped_ = 0;
}

bool LineReader::ready() {
    for (;;) {
        size_t at = 0;
        if (ended_ || buffered(&at)) return true;
        if (!stream_.ready() || !fill()) return false;  // nothing has arrived: next() would wait
    }
}

bool LineReader::buffered(size_t *at) {
    const void *newline = std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_);
    if (newline == nullptr) {
        scanned_ = end_;
        return false;
    }
    // What ready() found, next() finds again at once.
    *at = scanned_ = static_cast<size_t>(static_cast<const char *>(newline) - buffer_.data());
    return true;
}

bool LineReader::fill() {
    // An unfinished line longer than a line may be is not kept: its bytes
    // are counted and dropped, and so is each byte of it that comes after
    // them, up to its newline.
    if (dropped_ > 0 || end_ - begin_ > maxLine_) {
        dropped_ += end_ - begin_;
        bufferOffset_ += end_;
        begin_ = end_ = scanned_ = 0;
    }
    // Make room behind the unfinished line: move it to the front, and grow
    // the buffer when the line alone fills it (never beyond what the
    // longest line held and a read need).
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        bufferOffset_ += begin_;
        scanned_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - kLinePadding - end_ < kLineBufferSize / 2)
        buffer_.resize(std::min(buffer_.size() * 2, maxLine_ + kLineBufferSize + kLinePadding));
    size_t got = 0;
    switch (stream_.read(buffer_.data() + end_, buffer_.size() - kLinePadding - end_, &got)) {
    case ByteStream::Status::kData:
        end_ += got;
        break;
    case ByteStream::Status::kWouldBlock:
        return false;
    case ByteStream::Status::kError:
    case ByteStream::Status::kEnd:
        ended_ = true;
        break;
    }
    return true;
}

Source::~Source() {
    reader_.reset();
    decoded_.reset();
    if (owned_) ::close(fd_);
}

bool Source::open(const std::string &name, std::string *error) {
    if (name == kStdinName) {
        fd_ = platform::standardInputAsBytes();
        label_ = kStdinLabel;
    } else {
        label_ = name;
        fd_ = platform::openForReading(name, false);
        if (fd_ < 0) {
            const int why = errno;
            *error = "cannot open " + shownValue(name) + ": " + std::strerror(why);
            errno = why;
            return false;
        }
        owned_ = true;
    }
    decoded_ = decodeFd(fd_);
    stream_ = decoded_.get();
    reader_.emplace(*stream_, maxLine_);
    return true;
}

void Source::follow(FollowedFile &file) {
    label_ = file.path();
    stream_ = &file;
    followed_ = &file;
    reader_.emplace(file, maxLine_);
}

LineStatus Source::next(std::string_view *line) {
    const LineStatus status = reader_->next(line);
    if (status != LineStatus::kLine) return status;
    // The first line of a file that a followed path names after a rotation
    // or truncation is its line 1.
    if (followed_ != nullptr && reader_->lineOffset() >= followed_->fileStart() && lastOffset_ < followed_->fileStart())
        number_ = 0;
    lastOffset_ = reader_->lineOffset();
    if (number_++ == 0) *line = withoutByteOrderMark(*line);
    return status;
}

std::string Source::failure() const {
    const std::string &error = reader_->error();
    if (error.empty()) return {};
    if (error.compare(0, kReadFault.size(), kReadFault) == 0)
        return "cannot read " + shownValue(label_) + ": " + error.substr(kReadFault.size());
    return shownValue(label_) + ": " + error;
}

uint64_t Source::bytesRead() const {
    if (decoded_ != nullptr) return decoded_->rawBytesRead();
    return stream_ != nullptr ? stream_->bytesRead() : 0;
}

std::vector<std::string> inputNames(const std::vector<std::string> &files) {
    return files.empty() ? std::vector<std::string>{kStdinName} : files;
}

// ---- Feeds ------------------------------------------------------------------

// An input of a feed: its source, which the merge reads with each line's
// record time. At its end the feed is told, once; so is the first time its
// record times go back.
class Feed::Input final : public MergeInput {
public:
    Input(Feed &feed, size_t named) : source(feed.maxLine_), named(named), feed_(feed) {}
    Source source;
    const size_t named;  // its place among the feed's names
    bool ended = false;

    LineStatus next(std::string_view *line) {
        const LineStatus status = source.next(line);
        if (status == LineStatus::kEnd && !ended) {
            ended = true;
            feed_.ended(source);
        }
        return status;
    }
    MergeStatus next(std::string_view *line, std::optional<int64_t> *time) override {
        const LineStatus status = next(line);
        if (status == LineStatus::kLine) *time = feed_.timeOf_(*line);
        if (status != LineStatus::kLine || !*time) return status;
        if (lastTime_ && **time < *lastTime_ && !wentBack_) {
            wentBack_ = true;
            if (feed_.warn_)
                feed_.warn_(source.label() + ":" + std::to_string(source.number()) +
                            ": record time goes back: --merge keeps each file's own order, so from here the merged "
                            "records are not all in time order");
        }
        lastTime_ = *time;
        return status;
    }
    bool ready() override { return source.ready(); }

private:
    Feed &feed_;
    std::optional<int64_t> lastTime_;  // of the last line with a time
    bool wentBack_ = false;
};

Feed::Feed(const std::vector<std::string> &inputs, const Options &options, RecordTimeOf timeOf, InputFault fault)
    : names_(inputs), maxLine_(options.maxRecordSize), timeOf_(std::move(timeOf)), fault_(std::move(fault)),
      warn_(options.warn) {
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
            rotated_ = std::make_unique<Feed>(siblings, read, timeOf_, fault_);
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
    if (options.merge) {
        std::vector<MergeInput *> merged;
        for (const std::unique_ptr<Input> &input : inputs_) merged.push_back(input.get());
        merger_ = std::make_unique<Merger>(std::move(merged));
    }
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
    for (int fd = 0; spare.size() < kSpareFiles && (fd = ::dup(STDERR_FILENO)) >= 0;) spare.push_back(fd);
    const auto releaseSpare = [&spare] {
        for (const int fd : spare) ::close(fd);
        spare.clear();
    };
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

void Feed::ended(const Source &source) {
    if (const std::string failure = source.failure(); !failure.empty()) fault_(failure);
}

LineStatus Feed::next(FedLine *line) {
    if (rotated_ != nullptr) {
        const LineStatus status = rotated_->next(line);
        if (status == LineStatus::kLine) line->input = siblingOf_[line->input];
        if (status != LineStatus::kEnd) return status;
        endedBytes_ += rotated_->bytesRead();
        rotated_.reset();
    }
    if (merger_ != nullptr) return nextMerged(line);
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

LineStatus Feed::nextMerged(FedLine *line) {
    MergedLine merged{};
    const MergeStatus status = merger_->next(&merged);
    if (status == MergeStatus::kLine) {
        line->line = merged.line;
        line->source = &inputs_[merged.input]->source;
        line->input = inputs_[merged.input]->named;
    }
    return status;
}

bool Feed::ready() {
    if (rotated_ != nullptr) return rotated_->ready();
    if (follower_ != nullptr) return true;
    if (merger_ != nullptr) return merger_->ready();
    return inputs_.empty() || inputs_.front()->source.ready();
}

void Feed::wait() {
    if (follower_ != nullptr) follower_->wait();
}

uint64_t Feed::bytesRead() const {
    uint64_t bytes = endedBytes_ + (rotated_ != nullptr ? rotated_->bytesRead() : 0);
    for (const std::unique_ptr<Input> &input : inputs_) bytes += input->source.bytesRead();
    return bytes;
}

}  // namespace orvolog::tool
