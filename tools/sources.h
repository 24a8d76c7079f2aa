// orvolog-format's sources: the files and standard input that records come
// from, as byte streams (plain, gzip or zstd, recognized by their first
// bytes; followed as they grow and rotate with --follow) cut into whole
// lines, each handed out as soon as it has arrived. The feeds that hand
// the lines of all inputs to the run are feed.h's.
#ifndef ORVOLOG_TOOL_SOURCES_H
#define ORVOLOG_TOOL_SOURCES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decompress.h"
#include "lines.h"
#include "follow.h"

namespace orvolog::tool {

// The name that means standard input, and how messages call it.
extern const char kStdinName[];
extern const char kStdinLabel[];

// What a reader of lines has: a line, nothing whole yet (more may come),
// or the end.
enum class LineStatus {
    kLine,        // a line is there
    kWouldBlock,  // nothing now; more may come (a followed file at its end)
    kEnd,         // nothing ever again
};

// Cuts a byte stream into lines through one buffer that grows to the
// longest line and shrinks back after it, so memory stays flat however
// long the input and its lines are. A line longer than the reader's
// maxLine is never held: once more than that many bytes of it have come,
// they are dropped as they arrive, up to its newline, so the buffer holds
// at most maxLine bytes and a read's worth more. The stream hands out what
// it has (never waiting for a full block), so a line from a pipe or a
// terminal is handed out as soon as its newline arrives.
class LineReader {
public:
    // The stream is not owned; it outlives the reader. maxLine: the longest
    // line held, without its newline (at least 1).
    explicit LineReader(ByteStream &stream, size_t maxLine = kDefaultMaxRecordSize);
    // kLine with the next line (without its newline), valid until the next
    // call; kWouldBlock when the stream has no whole line now (an unfinished
    // one is kept for later); kEnd at the end of the stream, after its last
    // line even without a newline, or on an error (then error() says what,
    // and an unfinished line before the error is dropped: where the next
    // record would start is not known). A line longer than maxLine comes
    // empty, and tooLong() gives its length.
    LineStatus next(std::string_view *line);
    const std::string &error() const { return stream_.error(); }
    // The length of the line last handed out when it was longer than
    // maxLine (its bytes were dropped); 0 when it was handed out whole.
    uint64_t tooLong() const { return tooLong_; }
    // Where the line last handed out begins in the stream (its first byte's
    // offset).
    uint64_t lineOffset() const { return lineOffset_; }
    // Whether next() answers without waiting for the stream: a whole line
    // has arrived (what the stream has now is read to see), or the end has.
    bool ready();
    // The buffer's size, to see that it returns after a long line.
    size_t capacity() const { return buffer_.size(); }

private:
    ByteStream &stream_;
    size_t maxLine_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the bytes read but not yet handed out
    size_t scanned_ = 0;          // bytes from begin_ known to hold no newline
    uint64_t bufferOffset_ = 0;   // the stream offset of the buffer's first byte
    uint64_t lineOffset_ = 0;
    uint64_t dropped_ = 0;        // the bytes of a line too long to hold dropped so far, just before begin_
    uint64_t tooLong_ = 0;
    bool ended_ = false;

    // Whether the bytes read hold a whole line; at: its newline.
    bool buffered(size_t *at);
    // Hands out the line that ends at end (its newline, or the end of the
    // stream).
    void handOut(size_t end, std::string_view *line);
    // Reads what the stream has behind the bytes not yet handed out, which
    // hold no newline (buffered() has looked); false when it has nothing
    // now.
    bool fill();
};

// One input of the run: a file, standard input or a followed file, with
// its lines numbered.
class Source {
public:
    // maxLine: the longest line held (LineReader).
    explicit Source(size_t maxLine = kDefaultMaxRecordSize) : maxLine_(maxLine) {}
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();

    // Opens name (kStdinName: standard input), decoded by its first bytes.
    // false with what is wrong (and errno set to why).
    bool open(const std::string &name, std::string *error);
    // Reads a followed file, which the caller keeps.
    void follow(FollowedFile &file);
    // The name messages give the input: the file's name, or kStdinLabel.
    const std::string &label() const { return label_; }
    // The stream of bytes, once open: for a reader of blocks of lines
    // (blocks.h) instead of next(), or to be read whole (--reverse decodes
    // it into a file of its own).
    ByteStream &stream() { return *stream_; }
    // The next whole line, as LineReader::next gives it (the first line of
    // each file without a byte-order mark); number() is then its number
    // (from 1; a followed path's lines are numbered afresh in each file it
    // names), and tooLong() what LineReader::tooLong says of it.
    LineStatus next(std::string_view *line);
    unsigned long number() const { return number_; }
    uint64_t tooLong() const { return reader_->tooLong(); }
    // Whether next() answers without waiting for the input.
    bool ready() { return reader_->ready(); }
    // After next() gave kEnd: what went wrong, or empty at a clean end.
    std::string failure() const;
    // The bytes taken from the file so far (compressed bytes for a
    // compressed file), for the progress line.
    uint64_t bytesRead() const;

private:
    size_t maxLine_;
    int fd_ = -1;
    bool owned_ = false;
    std::string label_;
    std::unique_ptr<DecodedStream> decoded_;
    ByteStream *stream_ = nullptr;
    const FollowedFile *followed_ = nullptr;
    std::optional<LineReader> reader_;
    unsigned long number_ = 0;
    uint64_t lastOffset_ = 0;  // where the line numbered last begins in the stream
};

// The names of the inputs of a run: the files given, or standard input.
std::vector<std::string> inputNames(const std::vector<std::string> &files);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_SOURCES_H
