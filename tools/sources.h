// orvolog-format's sources: the files and standard input that records come
// from, as byte streams (plain, gzip or zstd, recognized by their first
// bytes; followed as they grow and rotate with --follow) cut into whole
// lines, each handed out as soon as it has arrived; and the feeds that
// hand the lines of all inputs to the run: in turn, round the followed
// files, or merged by record time.
#ifndef ORVOLOG_TOOL_SOURCES_H
#define ORVOLOG_TOOL_SOURCES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decompress.h"
#include "lines.h"
#include "follow.h"
#include "merge.h"

namespace orvolog::tool {

// The name that means standard input, and how messages call it.
extern const char kStdinName[];
extern const char kStdinLabel[];

// What a reader of lines has: a line, nothing whole yet (more may come),
// or the end. The same three as a merge's inputs give.
using LineStatus = MergeStatus;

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

// ---- Feeds ------------------------------------------------------------------

// One line of a feed, with the input it came from.
struct FedLine {
    std::string_view line;  // valid until the feed's next() is called again
    const Source *source = nullptr;
    // Which of the feed's inputs it came from, by its place among them; a
    // rotated sibling's line (--rotated with --follow) is its file's.
    size_t input = 0;
};

// The record time of a line (milliseconds since the epoch), or none when
// the line is no record or has no time; what the merge orders by.
using RecordTimeOf = std::function<std::optional<int64_t>(std::string_view line)>;

// Faults of inputs (one cannot be opened or read): told once each, and the
// feed goes on with the other inputs.
using InputFault = std::function<void(const std::string &what)>;

// The lines of every input of a run, as the run reads them:
// - in turn: each file to its end, then the next (opened when its turn
//   comes);
// - merged (--merge): all at once, by record time (see Merger);
// - followed (--follow): each file as it grows, round the files; merged
//   by time when merge is set, merging what has arrived. With rotated
//   (--rotated), the rotated siblings of every file (rotated.h) are read
//   first, to their end: each file's oldest first, file after file, or all
//   merged by time when merge is set; then the files are followed.
// next() gives kLine, kWouldBlock when no input has a whole line now
// (only when following: call wait()), or kEnd when every input has ended.
//
// Merged and followed files are all open at once: the feed first raises
// the process's limit of open files as far as it may go. When a merge of
// files read to their end still cannot open them all, it gives no line at
// all (complete() is false) and its fault says so once: a merge that lacks
// some of its files would look whole. Another file that cannot be opened
// (it is not there, it may not be read) is told and the others are merged.
// A merged file whose record times go back is warned of once, at the line
// where they first do: the merge keeps each file's order, so the stream is
// not in time order there.
class Feed {
public:
    struct Options {
        bool follow = false, merge = false;
        bool rotated = false;  // with follow: the files' rotated siblings first
        FollowOptions followOptions;
        // Told each warning of the merge; may be empty.
        std::function<void(const std::string &what)> warn;
        size_t maxRecordSize = kDefaultMaxRecordSize;  // the longest line held (LineReader)
    };
    Feed(const std::vector<std::string> &inputs, const Options &options, RecordTimeOf timeOf, InputFault fault);
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    LineStatus next(FedLine *line);
    // false when a merge could not open all its files at once (see above).
    bool complete() const { return complete_ && (rotated_ == nullptr || rotated_->complete()); }
    // Whether next() answers without waiting for an input (followed files
    // never wait: their next() says kWouldBlock instead).
    bool ready();
    // Pauses until the followed files may have grown.
    void wait();
    // The bytes read from every input so far.
    uint64_t bytesRead() const;

private:
    class Input;
    // Opens every input of a merge of files read to their end, or none when
    // they cannot all be open at once; openLimit: the limit of open files,
    // 0 when not known.
    void openMerged(uint64_t openLimit);
    LineStatus nextInTurn(FedLine *line);
    LineStatus nextRound(FedLine *line);
    LineStatus nextMerged(FedLine *line);
    // A source at its end: its failure, if any, is told.
    void ended(const Source &source);

    std::vector<std::string> names_;
    size_t maxLine_;
    RecordTimeOf timeOf_;
    InputFault fault_;
    std::function<void(const std::string &what)> warn_;
    bool complete_ = true;
    std::unique_ptr<Feed> rotated_;  // the followed files' rotated siblings, until their end
    std::vector<size_t> siblingOf_;  // for each of rotated_'s inputs, the input it was rotated from
    std::unique_ptr<Follower> follower_;
    std::vector<std::unique_ptr<Input>> inputs_;
    std::unique_ptr<Merger> merger_;
    size_t current_ = 0;  // in turn: the input read now; round: the one to ask first
    uint64_t endedBytes_ = 0;  // bytes of the inputs that were closed
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_SOURCES_H
