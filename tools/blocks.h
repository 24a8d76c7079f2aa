// orvolog-format's blocks of a stream with -j N: an input read in turn that
// is not a plain file (standard input, a pipe, a compressed file) is read,
// and decoded, on the reader's thread into blocks that each end just after
// a newline, and each worker cuts its block into lines, as it does a plain
// file's chunk (chunks.h). So the reading thread only reads and decodes,
// and no line passes through it one by one.
#ifndef ORVOLOG_TOOL_BLOCKS_H
#define ORVOLOG_TOOL_BLOCKS_H

#include <cstddef>
#include <string>

#include "chunks.h"
#include "decompress.h"
#include "sources.h"

namespace orvolog::tool {

// Cuts a byte stream into blocks of whole lines, as LineReader cuts it into
// lines: the lines of the blocks are the lines it hands out, a line longer
// than maxLine is never held (its bytes are dropped as they arrive, and the
// block before it ends with it as its tooLong), and after an error of the
// stream an unfinished line is dropped. The bytes are read straight into
// the block that is handed out; only the unfinished line at its end is
// copied, into the next one.
class BlockReader {
public:
    // The stream is not owned; it outlives the reader. blockBytes: the size
    // a block is handed out at once it holds a whole line there; maxLine:
    // the longest line held (at least 1).
    BlockReader(ByteStream &stream, size_t blockBytes, size_t maxLine);

    // kLine with the next block in *block, followed by at least
    // kLinePadding readable bytes (the storage *block had is used again),
    // and *span its place in the stream (ChunkSpan's offset, length and
    // tooLong; a block of the stream's first bytes has offset 0). A block
    // holds the whole lines among the first blockBytes read of it (a line
    // that crosses them ends it, or begins the next block when it is not
    // the first), or fewer when the stream would wait (what has arrived of
    // live input is not held back) or ends. kWouldBlock when the stream has no whole line now (a
    // non-blocking descriptor); kEnd at the end of the stream or after an
    // error (its error() says what).
    LineStatus next(std::string *block, ChunkSpan *span);
    // Whether next() answers without waiting for the stream.
    bool ready() const;

private:
    // Reads what the stream has behind the bytes held; false when it has
    // nothing now.
    bool fill();
    // Hands out the first length bytes held, with a line too long to hold
    // of tooLong bytes behind them; the bytes from rest on are kept for the
    // next block, at the stream offset restOffset.
    LineStatus handOut(size_t length, uint64_t tooLong, size_t rest, uint64_t restOffset, std::string *block,
                       ChunkSpan *span);

    ByteStream &stream_;
    size_t blockBytes_, maxLine_;
    std::string buffer_;  // [0, end_): the bytes read and not yet handed out
    size_t end_ = 0;
    size_t lines_ = 0;    // the end of the last whole line held (after its newline); 0: none
    uint64_t offset_ = 0;  // the stream offset of buffer_'s first byte
    // A line too long to hold begins at lines_: its bytes so far, dropped;
    // once its newline came (at end_ - the bytes behind it), finished.
    bool dropping_ = false, finished_ = false;
    uint64_t dropped_ = 0;
    size_t behind_ = 0;   // finished: where the bytes behind its newline begin
    bool ended_ = false;  // the stream has ended (or failed)
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_BLOCKS_H
