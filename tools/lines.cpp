// Reading input files line by line, with no limit on a line's length.
#include <cstring>

#include "tool.h"

namespace orvolog::tool {

namespace {

constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

LineReader::LineReader(std::FILE *file) : file_(file), buffer_(kReadBlock + kLinePadding) {}

bool LineReader::next(std::string_view *line) {
    size_t scanned = begin_;
    for (;;) {
        const void *newline = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
        if (newline != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char *>(newline) - buffer_.data());
            *line = std::string_view(buffer_.data() + begin_, at - begin_);
            begin_ = at + 1;
            return true;
        }
        if (eof_) {
            // The last line of a file that does not end in a newline.
            if (begin_ == end_) return false;
            *line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
        scanned = end_;
        // Make room behind the unfinished line: move it to the front, and
        // grow the buffer when the line alone fills it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            scanned -= begin_;
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - kLinePadding - end_ < kReadBlock / 2) buffer_.resize(buffer_.size() * 2);
        const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - kLinePadding - end_, file_);
        end_ += got;
        if (got == 0) {
            eof_ = true;
            failed_ = std::ferror(file_) != 0;
            if (failed_) return false;
        }
    }
}

}  // namespace orvolog::tool
