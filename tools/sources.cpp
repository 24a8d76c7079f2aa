// Reading the inputs line by line, holding no line longer than the limit,
// and handing each line out as soon as the bytes up to its newline are there.
#include "sources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "quote.h"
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

}  // namespace orvolog::tool
