// Planning and reading the chunks of a plain file.
#include "chunks.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "decompress.h"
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

ChunkedFile::~ChunkedFile() { ::close(fd_); }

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
        size_t windowSize = kEdgeWindow;
        for (uint64_t at = planned_ + chunkBytes - 1; at < size_;) {
            if (window_.size() < windowSize) window_.resize(windowSize);
            char *const window = window_.data();
            const size_t wanted = size_ - at < windowSize ? static_cast<size_t>(size_ - at) : windowSize;
            const long long got = platform::readAt(fd_, window, wanted, at);
            if (got < 0) {
                *error = readFault();
                planned_ = size_;
                return false;
            }
            if (got == 0) {
                end = at;  // the file has shrunk: nothing is planned behind where it ends now
                shrunk_ = true;
                break;
            }
            if (const void *found = std::memchr(window, '\n', static_cast<size_t>(got))) {
                end = at + static_cast<uint64_t>(static_cast<const char *>(found) - window) + 1;
                newline = true;
                break;
            }
            at += static_cast<uint64_t>(got);
            windowSize = std::min(2 * windowSize, kLargestWindow);
        }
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

bool ChunkedFile::lineStart(uint64_t edge, uint64_t *start, std::string *error) {
    char window[kEdgeWindow];
    for (uint64_t before = edge; before > planned_;) {
        const size_t wanted = before - planned_ < kEdgeWindow ? static_cast<size_t>(before - planned_) : kEdgeWindow;
        const long long got = platform::readAt(fd_, window, wanted, before - wanted);
        if (got < 0) {
            *error = readFault();
            return false;
        }
        // A shorter read than asked for (the file has shrunk) leaves the
        // rest of the window unknown: no newline is taken from it.
        for (size_t k = static_cast<size_t>(got); k > 0; --k) {
            if (window[k - 1] == '\n') {
                *start = before - wanted + k;
                return true;
            }
        }
        before -= wanted;
    }
    *start = planned_;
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
