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
class ChunkedFile {
public:
    // The file name names, when it is a regular file of plain bytes; null
    // otherwise or when it cannot be opened or read (the reading in blocks
    // then opens it and tells what is wrong).
    static std::shared_ptr<ChunkedFile> open(const std::string &name);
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
    // Worker: reads the chunk into *buffer, followed by padding readable
    // bytes; *got: the bytes read, fewer than the span when the file has
    // shrunk. false on a read error, with what went wrong.
    bool read(const ChunkSpan &chunk, size_t padding, std::string *buffer, size_t *got, std::string *error) const;

private:
    ChunkedFile(int fd, std::string name, uint64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
    // The message of a failed read.
    std::string readFault() const;
    // Where the line that holds the byte before edge begins: after the last
    // newline from planned_ to edge, or at planned_; false on a read error.
    bool lineStart(uint64_t edge, uint64_t *start, std::string *error);

    int fd_;
    std::string name_;
    uint64_t size_;
    uint64_t planned_ = 0;  // where the next chunk begins
    bool shrunk_ = false;   // the file was found to end before its size
    std::vector<char> window_;  // where the end of a chunk is looked for
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_CHUNKS_H
