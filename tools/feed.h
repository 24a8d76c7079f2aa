// orvolog-format's feeds: the lines of all inputs of a run, as the run
// reads them: in turn, round the followed files, or for a merge each input
// on its own, as far ahead as the merge of their formatted records
// (merge.h) lets it.
#ifndef ORVOLOG_TOOL_FEED_H
#define ORVOLOG_TOOL_FEED_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chunks.h"
#include "follow.h"
#include "lines.h"
#include "sources.h"

namespace orvolog::tool {

// How far ahead of the merge each of its inputs is read: the lines (or,
// for a merge read in chunks, the chunks) of an input read and not yet
// merged stay below a bound, so that memory stays flat however far apart
// the inputs' times lie. The reader counts each line or chunk it reads and
// waits while no input it may read has room; the merge counts each one it
// is done with. Waits end when the run stops.
class MergeWindow {
public:
    // The lines of each input that may be read ahead, for a merge of this
    // many inputs: a share of a bound for all of them, within limits.
    static size_t linesFor(size_t inputs);
    // The same in chunks, for a merge of this many inputs read in chunks,
    // and the size those chunks are planned at (at most chunkBytes): so
    // that what is read ahead of all the inputs stays within a bound.
    static size_t chunksFor(size_t inputs);
    static size_t chunkBytesFor(size_t inputs, size_t chunkBytes);

    // lines: linesFor's, for each input.
    explicit MergeWindow(size_t lines) : lines_(lines) {}
    // From now on each input may be read ahead by this many (a merge read
    // in chunks counts chunks: chunksFor's).
    void limit(size_t ahead);
    // A merge's inputs join, count of them: the first one's number among
    // all the window has (each merge of a run after those before it).
    size_t add(size_t count);
    // Reader: whether a line of the input may be read now.
    bool hasRoom(size_t input);
    // Reader: a line of the input was read.
    void read(size_t input);
    // Reader: waits until some input of [first, end) has room, or the run
    // stops; false when it stopped.
    bool waitForRoom(size_t first, size_t end);
    // Merge: a line of the input was merged.
    void merged(size_t input);
    // The run stops: the reader waits no more.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<size_t> ahead_;  // per input: the lines (or chunks) read and not merged
    size_t lines_;               // the bound of ahead_
    bool waiting_ = false, stopped_ = false;
};

// One line of a feed, with the input it came from, or for a merge what
// else one of its inputs has to say.
struct FedLine {
    enum class Kind {
        kLine,
        kMergeBegins,  // a merge of the inputs [mergeInput, mergeInput + count) begins
        kInputWaits,   // the merge's input has no whole line now (a followed file at its end)
        kInputEnds,    // the merge's input has ended; failure says what went wrong, if anything
        kChunk,        // a chunk of a merge's input read in chunks (Options::chunkBytes)
    };
    Kind kind = Kind::kLine;
    std::string_view line;  // valid until the feed's next() is called again
    const Source *source = nullptr;
    // Which of the feed's inputs it came from, by its place among them; a
    // rotated sibling's line (--rotated with --follow) is its file's.
    size_t input = 0;
    // A merge's input by its place among every input the run merges (the
    // rotated siblings first): MergeWindow's.
    size_t mergeInput = 0;
    size_t count = 0;     // kMergeBegins: the inputs merged
    std::string failure;  // kInputEnds
    std::shared_ptr<ChunkedFile> file;  // kChunk: the input's file, and the chunk's span of it
    ChunkSpan chunk;
};

// Faults of inputs (one cannot be opened or read): told once each, and the
// feed goes on with the other inputs.
using InputFault = std::function<void(const std::string &what)>;

// The lines of every input of a run, as the run reads them:
// - in turn: each file to its end, then the next (opened when its turn
//   comes);
// - merged (--merge): all at once, each read on its own (kMergeBegins
//   first, then each input's lines, a kInputEnds at its end), the lines of
//   one input together as long as its window has room; the merge orders
//   them by time once they are formatted. With chunkBytes, when every
//   input is a plain file (chunks.h), each is read in chunks (kChunk)
//   rather than lines, which the workers cut into lines, and the window
//   counts chunks; otherwise (a compressed file, standard input) every
//   input is read line by line;
// - followed (--follow): each file as it grows, round the files; when
//   merge is set, each with a kInputWaits when it has no whole line. With
//   rotated (--rotated), the rotated siblings of every file (rotated.h) are
//   read first, to their end: each file's oldest first, file after file, or
//   all merged when merge is set; then the files are followed.
// next() gives kLine (with one of FedLine's kinds), kWouldBlock when no
// input has a whole line now (only when following: call wait()), or kEnd
// when every input has ended (or the run stopped while a merge waited for
// room).
//
// Merged and followed files are all open at once: the feed first raises
// the process's limit of open files as far as it may go. When a merge of
// files read to their end still cannot open them all, it gives no line at
// all (complete() is false) and its fault says so once: a merge that lacks
// some of its files would look whole. Another file that cannot be opened
// (it is not there, it may not be read) is told and the others are merged.
class Feed {
public:
    struct Options {
        bool follow = false, merge = false;
        bool rotated = false;  // with follow: the files' rotated siblings first
        FollowOptions followOptions;
        size_t maxRecordSize = kDefaultMaxRecordSize;  // the longest line held (LineReader)
        // With merge: how far ahead each input is read; null: no bound.
        MergeWindow *window = nullptr;
        // With merge and not follow: the size chunks are planned at when
        // every input is a plain file (MergeWindow::chunkBytesFor takes a
        // share of it); 0: line by line.
        size_t chunkBytes = 0;
    };
    Feed(const std::vector<std::string> &inputs, const Options &options, InputFault fault);
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    LineStatus next(FedLine *line);
    // false when a merge could not open all its files at once (see above).
    bool complete() const { return complete_ && (rotated_ == nullptr || rotated_->complete()); }
    // Whether next() answers without waiting for an input (followed files
    // never wait: their next() says kWouldBlock instead).
    bool ready();
    // Whether next() answers without waiting for a merge's window.
    bool hasRoom();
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
    // Opens every input of such a merge as a chunked file; false, with none
    // open, when one is not a plain file or cannot be opened (then
    // releaseSpare is called first).
    bool openChunked(const std::function<void()> &releaseSpare);
    LineStatus nextInTurn(FedLine *line);
    LineStatus nextRound(FedLine *line);
    LineStatus nextMerged(FedLine *line);
    // A merge's input that has a line, its end or its wait to tell, and
    // room in its window (or none); line is then filled.
    bool nextOfInput(Input &input, FedLine *line);
    // Whether the merge's input may be read now.
    bool roomFor(const Input &input) const;
    // A source at its end: its failure, if any, is told.
    void ended(const Source &source);

    std::vector<std::string> names_;
    size_t maxLine_;
    size_t chunkBytes_ = 0;  // a merge read in chunks: their planned size; 0: lines
    InputFault fault_;
    bool merge_ = false;
    MergeWindow *window_ = nullptr;
    size_t mergeBase_ = 0;  // the merge's first input among all the run merges
    bool began_ = false;    // the merge's kMergeBegins was handed out
    bool complete_ = true;
    std::unique_ptr<Feed> rotated_;  // the followed files' rotated siblings, until their end
    std::vector<size_t> siblingOf_;  // for each of rotated_'s inputs, the input it was rotated from
    std::unique_ptr<Follower> follower_;
    std::vector<std::unique_ptr<Input>> inputs_;
    size_t current_ = 0;  // in turn: the input read now; round and merged: the one to ask first
    uint64_t endedBytes_ = 0;  // bytes of the inputs that were closed
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FEED_H
