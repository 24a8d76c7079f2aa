// orvolog-format's chunked reading of a plain file with -j N: the reader
// cuts the file into chunks that each end just after a newline, and each
// worker reads its own chunk and cuts it into lines, so no line passes
// through the reader and its bytes are first touched on the core that
// works on them.
#ifndef ORVOLOG_TOOL_CHUNKS_H
#define ORVOLOG_TOOL_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"

namespace orvolog::tool {

// The size a chunk is planned at; it grows to the end of the line that
// crosses it. The smaller the chunks, the less the other workers wait for
// the oldest one to be taken, and the more often the reader and the jobs'
// slots are asked: with the examples' records 64 and 128 KiB did better
// than 32 KiB, 256 KiB or 1 MiB on 4 to 15 cores.
inline constexpr size_t kChunkBytes = 128 * 1024;

// What is said when the temporary file of what --reverse holds cannot be
// made, written or read back (doing: "make", "write", "read back") in
// folder, with errno's reason.
std::string spoolFault(const char *doing, const std::string &folder);

// The bytes [offset, offset + length) of a file; and when tooLong is not
// 0, a line of tooLong bytes behind them, too long to hold, which ends the
// chunk unread (its newline too).
struct ChunkSpan {
    uint64_t offset = 0;
    size_t length = 0;
    uint64_t tooLong = 0;
};

// A regular file of plain bytes (what the decoding stream recognizes as
// neither compressed nor binary), open for the reader and the workers at
// once: the reader plans its chunks one after the other, the workers read
// them in any order on their own threads.
//
// What is read: the bytes up to the file's size when it was opened. Bytes
// written later behind that size are not read. When the file shrinks, each
// chunk holds what is still there of its span; the lines are those of the
// bytes read, and each byte belongs to one chunk only, so no line is read
// twice, however the file changes.
//
// Newest first (--reverse), the chunks are planned from the end of the file
// back to its start (previousChunk), its lines counted first so that each
// chunk's lines keep their numbers; an input that is not a plain file is
// first decoded into a temporary file (spooled), which is then read the
// same way.
class ChunkedFile {
public:
    // The file name names, when it is a regular file of plain bytes; null
    // otherwise or when it cannot be opened or read (the reading in blocks
    // then opens it and tells what is wrong).
    static std::shared_ptr<ChunkedFile> open(const std::string &name);
    // The input name names (kStdinName: standard input), decoded into a
    // temporary file (platform::openTemporaryFile) and its lines counted,
    // planned from its end. Null with *fault when it cannot be opened or
    // the temporary file cannot be made or written; when its decoding
    // fails part way (a damaged compressed file), the whole lines before
    // the damage are kept and *fault says what went wrong.
    static std::shared_ptr<ChunkedFile> spooled(const std::string &name, std::string *fault);
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile &) = delete;
    ChunkedFile &operator=(const ChunkedFile &) = delete;

    const std::string &label() const { return name_; }
    uint64_t size() const { return size_; }
    // Reader: the next chunk, of about chunkBytes, ending just after a
    // newline or at the end of the file; false at the end, or on a read
    // error (then *error says what). When the line that crosses its planned
    // end goes on past it for more than maxLine bytes, the chunk's bytes end
    // before that line and the line is its tooLong: so no chunk is longer
    // than chunkBytes and maxLine together.
    bool nextChunk(size_t chunkBytes, size_t maxLine, ChunkSpan *chunk, std::string *error);
    // Reader: counts the file's lines (a pass of memchr over it), and from
    // now on its chunks are planned from its end; false on a read error.
    bool planFromEnd(std::string *error);
    bool fromEnd() const { return fromEnd_; }
    // The file's lines when planned from its end: its newlines, and a last
    // line without one.
    uint64_t lines() const { return lines_; }
    // Reader, planned from the end: the chunk before the one planned last,
    // of at least chunkBytes (or what is left), of whole lines, beginning
    // at a line's start; false at the start of the file or on a read error
    // (*error). A line of more than maxLine bytes that crosses the chunk's
    // planned start is never held: the chunk ends at its newline, and the
    // next one is that line alone as its tooLong (length 0, offset its
    // start). So no chunk is longer than chunkBytes and maxLine together.
    bool previousChunk(size_t chunkBytes, size_t maxLine, ChunkSpan *chunk, std::string *error);
    // Worker: reads the chunk into *buffer, followed by padding readable
    // bytes; *got: the bytes read, fewer than the span when the file has
    // shrunk. false on a read error, with what went wrong.
    bool read(const ChunkSpan &chunk, size_t padding, std::string *buffer, size_t *got, std::string *error) const;

private:
    ChunkedFile(int fd, std::string name, uint64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
    // Planned from the end, with what the file's lines are.
    void fromEndWith(uint64_t lines);
    // The message of a failed read.
    std::string readFault() const;
    // Where the line that holds the byte before edge begins: after the last
    // newline from planned_ to edge, or at planned_; false on a read error.
    bool lineStart(uint64_t edge, uint64_t *start, std::string *error) { return lineStart(edge, planned_, start, error); }
    // The same after the last newline from floor to edge, or at floor.
    bool lineStart(uint64_t edge, uint64_t floor, uint64_t *start, std::string *error);
    // The first newline from at up to to, or to when there is none (nor
    // any byte from where the file now ends); *newline says which. false
    // on a read error.
    bool lineEnd(uint64_t at, uint64_t to, uint64_t *end, bool *newline, std::string *error);

    int fd_;
    std::string name_;
    uint64_t size_;
    uint64_t planned_ = 0;  // where the next chunk begins
    bool shrunk_ = false;   // the file was found to end before its size
    std::vector<char> window_;  // where the end of a chunk is looked for
    bool fromEnd_ = false;      // planned from the end
    uint64_t lines_ = 0;        // planned from the end: the file's lines
    uint64_t unplanned_ = 0;    // planned from the end: where the chunk planned last begins
    // Planned from the end: where a line too long to hold ends (its newline,
    // or the end of the file), the next chunk.
    std::optional<uint64_t> tooLongEnd_;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_CHUNKS_H
