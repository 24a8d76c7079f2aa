// Reading a stream into blocks of whole lines.
#include "blocks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "lines.h"

namespace orvolog::tool {

namespace {

// The least a read of the stream asks for: a block that is nearly full
// still reads this much, and a long line grows by this much at a time.
constexpr size_t kLeastRead = 64 * 1024;

// Where the last whole line of the bytes from at on ends (after its
// newline); at when they hold no newline.
size_t lastLineEnd(const char *bytes, size_t at, size_t end) {
    const size_t newline = std::string_view(bytes + at, end - at).rfind('\n');
    return newline == std::string_view::npos ? at : at + newline + 1;
}

}  // namespace

BlockReader::BlockReader(ByteStream &stream, size_t blockBytes, size_t maxLine)
    : stream_(stream), blockBytes_(blockBytes), maxLine_(maxLine) {}

bool BlockReader::ready() const {
    return ended_ || finished_ || (lines_ > 0 && !dropping_) || stream_.ready();
}

LineStatus BlockReader::next(std::string *block, ChunkSpan *span) {
    for (;;) {
        if (finished_) {
            finished_ = false;
            return handOut(lines_, dropped_, behind_, offset_ + lines_ + dropped_ + 1, block, span);
        }
        if (ended_) {
            // The rest: the last line even without a newline, unless the
            // stream failed, which leaves where it would end unknown.
            const bool clean = stream_.error().empty();
            const size_t length = clean && !dropping_ ? end_ : lines_;
            const uint64_t tooLong = clean && dropping_ ? dropped_ : 0;
            dropping_ = false;
            if (length == 0 && tooLong == 0) return LineStatus::kEnd;
            return handOut(length, tooLong, end_, offset_ + end_ + tooLong, block, span);
        }
        // Whole lines go out once a block's bytes are there (before a long
        // line that crosses its end is read on), or as soon as the stream
        // would wait: live input is not held back.
        if (!dropping_ && lines_ > 0 && (end_ >= blockBytes_ || !stream_.ready()))
            return handOut(lines_, 0, lines_, offset_ + lines_, block, span);
        if (!fill()) {
            if (!dropping_ && lines_ > 0) return handOut(lines_, 0, lines_, offset_ + lines_, block, span);
            return LineStatus::kWouldBlock;
        }
    }
}

bool BlockReader::fill() {
    // An unfinished line longer than a line may be is not kept: its bytes
    // are counted and dropped, and so is each byte of it that comes after
    // them, up to its newline.
    if (!dropping_ && end_ - lines_ > maxLine_) {
        dropping_ = true;
        dropped_ = end_ - lines_;
        end_ = lines_;
    }
    const size_t wanted = std::max(kLeastRead, blockBytes_ > end_ ? blockBytes_ - end_ : 0);
    if (buffer_.size() < end_ + wanted + kLinePadding) buffer_.resize(end_ + wanted + kLinePadding);
    char *const fresh = buffer_.data() + end_;
    size_t got = 0;
    switch (stream_.read(fresh, wanted, &got)) {
    case ByteStream::Status::kData:
        break;
    case ByteStream::Status::kWouldBlock:
        return false;
    case ByteStream::Status::kError:
    case ByteStream::Status::kEnd:
        ended_ = true;
        return true;
    }
    if (!dropping_) {
        const size_t fromLine = lastLineEnd(buffer_.data(), end_, end_ + got);
        if (fromLine > end_) lines_ = fromLine;
        end_ += got;
        return true;
    }
    const void *newline = std::memchr(fresh, '\n', got);
    if (newline == nullptr) {
        dropped_ += got;
        return true;
    }
    // The line too long to hold ends here; the bytes behind it are kept.
    const auto length = static_cast<size_t>(static_cast<const char *>(newline) - fresh);
    dropped_ += length;
    behind_ = end_ + length + 1;
    end_ += got;
    dropping_ = false;
    finished_ = true;
    return true;
}

LineStatus BlockReader::handOut(size_t length, uint64_t tooLong, size_t rest, uint64_t restOffset,
                                std::string *block, ChunkSpan *span) {
    span->offset = offset_;
    span->length = length;
    span->tooLong = tooLong;
    // The block is the buffer as it is; the storage the block had becomes
    // the buffer, and takes the bytes kept. A long block's storage goes
    // back rather than stay with the buffer for the rest of the run.
    block->swap(buffer_);
    const size_t kept = end_ - rest;
    giveBackLarge(&buffer_, kept + kLeastRead + kLinePadding);
    const size_t least = std::max(kept, blockBytes_) + kLeastRead + kLinePadding;
    if (buffer_.size() < least) buffer_.resize(least);
    std::memcpy(buffer_.data(), block->data() + rest, kept);
    end_ = kept;
    offset_ = restOffset;
    lines_ = lastLineEnd(buffer_.data(), 0, kept);
    dropped_ = 0;
    return LineStatus::kLine;
}

}  // namespace orvolog::tool
