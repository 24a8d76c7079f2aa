// Planning and reading the chunks of a plain file.
#include "chunks.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "decompress.h"
#include "sources.h"
#include "quote.h"
#include "tool_platform.h"

namespace orvolog::tool {

namespace {

// How much is read at a time to find the newline that ends a chunk: at
// first a little (it is mostly near), then twice as much each time up to
// the largest window, so that a line of gigabytes takes a few thousand
// reads.
constexpr size_t kEdgeWindow = 4096;
constexpr size_t kLargestWindow = 1024 * 1024;

// A worker's chunk buffer is kept up to this size.
constexpr size_t kKeptChunkBuffer = 4 * kChunkBytes;

// How much is read at a time to count a file's lines, or decoded at a time
// into the temporary file of an input read from its end.
constexpr size_t kPassBlock = size_t{1} << 20;

// The newlines of bytes.
uint64_t newlinesIn(const char *bytes, size_t size) {
    uint64_t count = 0;
    for (const char *at = bytes, *end = bytes + size;
         (at = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at)
        ++count;
    return count;
}

}  // namespace

std::shared_ptr<ChunkedFile> ChunkedFile::open(const std::string &name) {
    // A FIFO is not opened here: the open would wait for its writer, and
    // closing it again could end the writer's pipe.
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
    const int fd = platform::openForReading(name, false);
    if (fd < 0) return nullptr;
    uint64_t size = 0;
    bool plain = platform::regularFileSize(fd, &size);
    if (plain) {
        // The first bytes go through the decoding stream, which recognizes
        // compressed and binary input; what it passes as plain is read in
        // chunks from the start.
        const std::unique_ptr<DecodedStream> decoded = decodeFd(fd);
        std::vector<char> scratch(kBinaryCheckBytes);
        uint64_t seen = 0;
        size_t got = 0;
        ByteStream::Status read = ByteStream::Status::kData;
        while (seen < kBinaryCheckBytes &&
               (read = decoded->read(scratch.data(), scratch.size(), &got)) == ByteStream::Status::kData)
            seen += got;
        plain = decoded->encoding() == Encoding::kPlain && read != ByteStream::Status::kError;
    }
    if (!plain) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<ChunkedFile>(new ChunkedFile(fd, name, size));
}

std::shared_ptr<ChunkedFile> ChunkedFile::spooled(const std::string &name, std::string *fault) {
    Source source;
    if (!source.open(name, fault)) return nullptr;
    std::string folder;
    const int fd = platform::openTemporaryFile(&folder);
    if (fd < 0) {
        *fault = spoolFault("make", folder);
        return nullptr;
    }
    std::shared_ptr<ChunkedFile> file(new ChunkedFile(fd, source.label(), 0));
    // A line cut short by a failed decoding is dropped, as when it is read
    // line by line: where the next record would start is not known.
    uint64_t newlines = 0, wholeLines = 0;
    char last = '\n';
    std::vector<char> block(kPassBlock);
    ByteStream &stream = source.stream();
    ByteStream::Status status = ByteStream::Status::kData;
    for (size_t got = 0; (status = stream.read(block.data(), block.size(), &got)) != ByteStream::Status::kEnd;) {
        if (status == ByteStream::Status::kError) break;
        if (got == 0) continue;
        if (!platform::writeAll(fd, block.data(), got)) {
            *fault = spoolFault("write", folder);
            return nullptr;
        }
        const char *newline = static_cast<const char *>(platform::lastByte(block.data(), '\n', got));
        newlines += newlinesIn(block.data(), got);
        if (newline != nullptr) wholeLines = file->size_ + static_cast<uint64_t>(newline - block.data()) + 1;
        file->size_ += got;
        last = block[got - 1];
    }
    if (status == ByteStream::Status::kError) {
        *fault = source.failure();
        file->size_ = wholeLines;
        last = '\n';
    }
    file->fromEndWith(newlines + (last != '\n' ? 1 : 0));
    return file;
}

ChunkedFile::~ChunkedFile() { ::close(fd_); }

bool ChunkedFile::planFromEnd(std::string *error) {
    uint64_t newlines = 0;
    char last = '\n';
    std::vector<char> block(kPassBlock);
    for (uint64_t at = 0; at < size_;) {
        const size_t wanted = size_ - at < block.size() ? static_cast<size_t>(size_ - at) : block.size();
        const long long got = platform::readAt(fd_, block.data(), wanted, at);
        if (got < 0) {
            *error = readFault();
            return false;
        }
        if (got == 0) {
            size_ = at;  // the file has shrunk: its lines are those still there
            break;
        }
        newlines += newlinesIn(block.data(), static_cast<size_t>(got));
        last = block[static_cast<size_t>(got) - 1];
        at += static_cast<uint64_t>(got);
    }
    fromEndWith(newlines + (last != '\n' ? 1 : 0));
    return true;
}

void ChunkedFile::fromEndWith(uint64_t lines) {
    fromEnd_ = true;
    lines_ = lines;
    unplanned_ = size_;
}

bool ChunkedFile::previousChunk(size_t chunkBytes, size_t maxLine, ChunkSpan *chunk, std::string *error) {
    const auto failed = [&] {
        unplanned_ = 0;
        tooLongEnd_.reset();
        return false;
    };
    chunk->tooLong = 0;
    if (tooLongEnd_) {
        const uint64_t end = *tooLongEnd_;
        tooLongEnd_.reset();
        uint64_t start = 0;
        if (!lineStart(end, 0, &start, error)) return failed();
        chunk->offset = unplanned_ = start;
        chunk->length = 0;
        chunk->tooLong = end - start;
        return true;
    }
    if (unplanned_ == 0) return false;
    const uint64_t end = unplanned_;
    uint64_t start = 0;
    if (end > chunkBytes) {
        // The chunk begins at the start of the line that holds its planned
        // first byte, looked for up to maxLine bytes before it.
        const uint64_t edge = end - chunkBytes;
        const uint64_t floor = edge > maxLine + uint64_t{1} ? edge - maxLine - 1 : 0;
        if (!lineStart(edge, floor, &start, error)) return failed();
        if (start == floor && floor > 0) {
            // No newline there: that line is too long to hold. The chunk is
            // the lines behind it, and the line itself the next chunk.
            uint64_t lineEnd = 0;
            bool newline = false;
            if (!this->lineEnd(edge, end, &lineEnd, &newline, error)) return failed();
            tooLongEnd_ = lineEnd;
            start = newline ? lineEnd + 1 : end;
            if (start >= end) return previousChunk(chunkBytes, maxLine, chunk, error);
        }
    }
    chunk->offset = unplanned_ = start;
    chunk->length = static_cast<size_t>(end - start);
    return true;
}

std::string spoolFault(const char *doing, const std::string &folder) {
    return std::string("cannot ") + doing + " the records held for --reverse in a temporary file in " +
           shownValue(folder) + ": " + std::strerror(errno);
}

std::string ChunkedFile::readFault() const {
    return "cannot read " + shownValue(name_) + ": " + std::strerror(errno);
}

bool ChunkedFile::nextChunk(size_t chunkBytes, size_t maxLine, ChunkSpan *chunk, std::string *error) {
    if (planned_ >= size_ || shrunk_) return false;
    uint64_t end = size_;
    bool newline = false;  // a newline ends the chunk
    if (size_ - planned_ > chunkBytes) {
        // The chunk ends just after the first newline from its planned last
        // byte on: a newline there ends it at its planned size.
        if (!lineEnd(planned_ + chunkBytes - 1, size_, &end, &newline, error)) {
            planned_ = size_;
            return false;
        }
        if (newline) ++end;
    }
    chunk->offset = planned_;
    chunk->length = static_cast<size_t>(end - planned_);
    chunk->tooLong = 0;
    // Past the planned end a line has no newline up to end: when that part
    // alone is longer than maxLine, the whole line is too long to hold.
    if (end - planned_ > chunkBytes && end - planned_ - chunkBytes > maxLine) {
        uint64_t start = 0;
        if (!lineStart(planned_ + chunkBytes - 1, &start, error)) {
            planned_ = size_;
            return false;
        }
        chunk->length = static_cast<size_t>(start - planned_);
        chunk->tooLong = end - start - (newline ? 1 : 0);
    }
    planned_ = end;
    return chunk->length > 0 || chunk->tooLong > 0;
}

bool ChunkedFile::lineEnd(uint64_t at, uint64_t to, uint64_t *end, bool *newline, std::string *error) {
    // At first a little is read (the newline is mostly near), then twice
    // as much each time up to the largest window.
    size_t windowSize = kEdgeWindow;
    *end = to;
    *newline = false;
    while (at < to) {
        if (window_.size() < windowSize) window_.resize(windowSize);
        char *const window = window_.data();
        const size_t wanted = to - at < windowSize ? static_cast<size_t>(to - at) : windowSize;
        const long long got = platform::readAt(fd_, window, wanted, at);
        if (got < 0) {
            *error = readFault();
            return false;
        }
        if (got == 0) {
            *end = at;  // the file has shrunk: nothing is planned behind where it ends now
            shrunk_ = true;
            return true;
        }
        if (const void *found = std::memchr(window, '\n', static_cast<size_t>(got))) {
            *end = at + static_cast<uint64_t>(static_cast<const char *>(found) - window);
            *newline = true;
            return true;
        }
        at += static_cast<uint64_t>(got);
        windowSize = std::min(2 * windowSize, kLargestWindow);
    }
    return true;
}

bool ChunkedFile::lineStart(uint64_t edge, uint64_t floor, uint64_t *start, std::string *error) {
    char window[kEdgeWindow];
    for (uint64_t before = edge; before > floor;) {
        const size_t wanted = before - floor < kEdgeWindow ? static_cast<size_t>(before - floor) : kEdgeWindow;
        const long long got = platform::readAt(fd_, window, wanted, before - wanted);
        if (got < 0) {
            *error = readFault();
            return false;
        }
        // A shorter read than asked for (the file has shrunk) leaves the
        // rest of the window unknown: no newline is taken from it.
        if (const void *found = platform::lastByte(window, '\n', static_cast<size_t>(got))) {
            *start = before - wanted + static_cast<uint64_t>(static_cast<const char *>(found) - window) + 1;
            return true;
        }
        before -= wanted;
    }
    *start = floor;
    return true;
}

bool ChunkedFile::read(const ChunkSpan &chunk, size_t padding, std::string *buffer, size_t *got,
                       std::string *error) const {
    // The padding need only be readable: the buffer grows to the largest
    // chunk and is then written over in place; after a long line's chunk
    // its memory goes back.
    if (buffer->size() > kKeptChunkBuffer && chunk.length + padding <= kKeptChunkBuffer) std::string().swap(*buffer);
    if (buffer->size() < chunk.length + padding) buffer->resize(chunk.length + padding);
    size_t done = 0;
    while (done < chunk.length) {
        const long long part = platform::readAt(fd_, buffer->data() + done, chunk.length - done, chunk.offset + done);
        if (part < 0) {
            *error = readFault();
            return false;
        }
        if (part == 0) break;  // the file has shrunk
        done += static_cast<size_t>(part);
    }
    *got = done;
    return true;
}

}  // namespace orvolog::tool
