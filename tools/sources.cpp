// Reading the inputs line by line, with no limit on a line's length, and
// handing each line out as soon as the bytes up to its newline are there.
#include "sources.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvolog::tool {

const char kStdinName[] = "-";
const char kStdinLabel[] = "<stdin>";

LineReader::LineReader(int fd) : fd_(fd), buffer_(kLineBufferSize + kLinePadding) {}

bool LineReader::next(std::string_view *line) {
    // After a long line the buffer goes back to its first size as soon as
    // what is left of it fits there.
    if (buffer_.size() > kLineBufferSize + kLinePadding && end_ - begin_ <= kLineBufferSize / 2) {
        std::vector<char> small(kLineBufferSize + kLinePadding);
        std::memcpy(small.data(), buffer_.data() + begin_, end_ - begin_);
        buffer_.swap(small);
        scanned_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        size_t at = 0;
        if (buffered(&at)) {
            *line = std::string_view(buffer_.data() + begin_, at - begin_);
            begin_ = scanned_ = at + 1;
            return true;
        }
        if (eof_) {
            // The last line of an input that does not end in a newline.
            if (begin_ == end_) return false;
            *line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
        if (!fill()) return false;
    }
}

bool LineReader::ready() {
    for (;;) {
        size_t at = 0;
        if (eof_ || buffered(&at)) return true;
        pollfd input{fd_, POLLIN, 0};
        if (::poll(&input, 1, 0) == 0) return false;  // nothing has arrived: next() would wait
        if (!fill()) return true;  // a read error, which next() reports at once
    }
}

bool LineReader::buffered(size_t *at) {
    const void *newline = std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_);
    if (newline == nullptr) {
        scanned_ = end_;
        return false;
    }
    *at = static_cast<size_t>(static_cast<const char *>(newline) - buffer_.data());
    return true;
}

bool LineReader::fill() {
    // Make room behind the unfinished line: move it to the front, and grow
    // the buffer when the line alone fills it.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        scanned_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - kLinePadding - end_ < kLineBufferSize / 2) buffer_.resize(buffer_.size() * 2);
    ssize_t got;
    do got = ::read(fd_, buffer_.data() + end_, buffer_.size() - kLinePadding - end_);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        eof_ = true;
        return false;
    }
    if (got == 0) eof_ = true;
    end_ += static_cast<size_t>(got);
    return true;
}

Source::~Source() {
    if (owned_) ::close(fd_);
}

bool Source::open(const std::string &name, std::string *error) {
    if (name == kStdinName) {
        fd_ = STDIN_FILENO;
        label_ = kStdinLabel;
    } else {
        label_ = name;
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            *error = "cannot open " + name + ": " + std::strerror(errno);
            return false;
        }
        owned_ = true;
    }
    reader_.emplace(fd_);
    return true;
}

bool Source::next(std::string_view *line, unsigned long *number) {
    if (!reader_->next(line)) return false;
    *number = ++number_;
    return true;
}

std::string Source::failure() const {
    if (reader_->error() == 0) return {};
    return "cannot read " + label_ + ": " + std::strerror(reader_->error());
}

std::vector<std::string> inputNames(const std::vector<std::string> &files) {
    return files.empty() ? std::vector<std::string>{kStdinName} : files;
}

}  // namespace orvolog::tool
