// orvolog-format's input byte streams: a file descriptor read with read(2),
// and the decoding stream that recognizes plain, gzip, zstd, xz and bzip2
// input by its first bytes (never by a file name) and hands out the decoded
// bytes.
#ifndef ORVOLOG_TOOL_DECOMPRESS_H
#define ORVOLOG_TOOL_DECOMPRESS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvolog::tool {

// A source of bytes, read in pieces of whatever size is there.
//
// read() hands out what the stream can give now and never waits for a
// buffer to fill: a pipe that delivers a few bytes gives those few bytes.
// Its status says which of four things happened:
//   kData        *got > 0 bytes were written to into.
//   kWouldBlock  nothing is there now, but more may come (a non-blocking
//                descriptor, a followed file at its current end, a
//                compressed frame cut where the writer paused); ask again
//                later. *got is 0.
//   kError       the stream cannot go on; error() says what is wrong, in
//                words for the operator (without the file's name). *got is
//                0. Reported once: every later read() gives kEnd.
//   kEnd         no byte will ever come again; every later read() gives
//                kEnd too. *got is 0.
// capacity must be above 0. A stream is used by one thread at a time.
class ByteStream {
public:
    enum class Status { kData, kWouldBlock, kError, kEnd };

    virtual ~ByteStream() = default;
    ByteStream() = default;
    ByteStream(const ByteStream &) = delete;
    ByteStream &operator=(const ByteStream &) = delete;

    Status read(char *into, size_t capacity, size_t *got);
    // Whether read() answers now without waiting: bytes, the end or an
    // error are there, or the stream never waits (a followed file).
    virtual bool ready() const { return true; }
    const std::string &error() const { return error_; }
    // How many bytes read() has handed out so far.
    uint64_t bytesRead() const { return bytesRead_; }

protected:
    // One read of the stream as read() describes it. Implementations may
    // return kError (with *error set) or kEnd without thinking about what
    // comes after: read() keeps every later call at kEnd.
    virtual Status readSome(char *into, size_t capacity, size_t *got, std::string *error) = 0;

private:
    std::string error_;
    uint64_t bytesRead_ = 0;
    bool finished_ = false;
};

// A file descriptor read with read(2), which it does not own (the caller
// closes it after the stream is gone). A blocking descriptor blocks in
// read() until some bytes are there (a pipe: the bytes that have arrived,
// however few); a non-blocking one gives kWouldBlock instead. At the end of
// the file it gives kEnd, or kWouldBlock when told that the end is a pause
// (a followed file that may still grow).
class FdStream final : public ByteStream {
public:
    enum class AtEnd { kEnd, kWouldBlock };

    explicit FdStream(int fd, AtEnd atEnd = AtEnd::kEnd) : fd_(fd), atEnd_(atEnd) {}
    void setAtEnd(AtEnd atEnd) { atEnd_ = atEnd; }
    // Asks the descriptor whether it has bytes (or its end) without
    // reading them.
    bool ready() const override;

private:
    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override;

    int fd_;
    AtEnd atEnd_;
};

// What a decoding stream has recognized its input to be.
enum class Encoding { kUndecided, kPlain, kGzip, kZstd, kXz, kBzip2 };

// The decoded bytes of a raw stream, recognized by its first bytes:
// - gzip (1f 8b), read through zlib; several members one after the other
//   (as `gzip -c a b` writes them) decode to their contents one after the
//   other; zero bytes after a member (padding) are skipped, as gzip skips
//   them.
// - zstd (a frame or a skippable frame), read through libzstd's streaming
//   decoder; concatenated frames decode one after the other.
// - xz (fd 37 7a 58 5a 00), read through liblzma; streams one after the
//   other decode one after the other, with zero bytes between and after
//   them in fours (stream padding, as xz reads it).
// - bzip2 ("BZh" and a digit), read through libbz2; streams one after the
//   other (as `bzip2 -c a b` writes them) decode one after the other.
// - anything else is plain bytes, passed through unchanged.
//
// Memory stays flat whatever the data decodes to (a small file of many
// gigabytes' worth): every decoder hands out what fits the reader's piece
// and holds nothing else but its window. zstd windows above 128 MiB (zstd
// --long) and xz dictionaries above 128 MiB are refused, as libzstd's
// default limit refuses them; bzip2's blocks need at most about 3.6 MiB.
//
// Live input: the decision waits only while the bytes seen so far could
// still be the start of a known magic number (a first byte 1f waits for the
// second; a first byte '{' decides at once), and the decoders hand out
// whatever the compressed bytes so far decode to, so a writer that flushes
// its compressor after each record is seen record by record (a bzip2
// stream cannot be flushed: a block's last bits wait for what follows it,
// so a bzip2 writer is seen stream by stream).
//
// Errors, each reported once and followed by the end:
// - damaged compressed data ("damaged gzip data: invalid block type"), or
//   compressed data whose raw stream ends inside a gzip member or a zstd
//   frame, xz or bzip2 stream ("truncated gzip data: ..."); the bytes
//   decoded before the damage are handed out first. After the end of a
//   member, frame or stream only another one may come (or, for gzip and
//   xz, zero bytes of padding): other bytes are damage.
// - input that is recognizably not log records: other compressions ("lz4-
//   compressed data (not supported: ...)"), known binary formats ("looks
//   like an ELF binary, ..."), UTF-16 text, and any NUL byte in the first
//   kBinaryCheckBytes bytes of the decoded data ("looks like binary data,
//   ...: a NUL byte at offset 12").
// - an error of the raw stream, with its message.
class DecodedStream final : public ByteStream {
public:
    explicit DecodedStream(std::unique_ptr<ByteStream> raw);
    ~DecodedStream() override;

    // kUndecided until enough first bytes have arrived.
    Encoding encoding() const { return encoding_; }
    // The bytes taken from the raw stream so far (for a progress display:
    // compressed bytes, comparable with the file's size).
    uint64_t rawBytesRead() const { return raw_->bytesRead(); }
    // Plain input read while recognizing it is there at once; otherwise the
    // stream is as ready as its raw bytes (compressed bytes that have
    // arrived may still end inside a block, which a writer that flushes
    // its compressor after each record does not leave).
    bool ready() const override;

    class Decoder;  // one compressed format's decoder (decompress.cpp)

private:
    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override;
    Status recognize(std::string *error);
    Status fillInput(std::string *error);
    bool checkBinary(const char *data, size_t size, std::string *error);

    std::unique_ptr<ByteStream> raw_;
    std::unique_ptr<Decoder> decoder_;  // null for plain input
    Encoding encoding_ = Encoding::kUndecided;
    std::vector<char> input_;  // raw bytes read but not yet decoded
    size_t inputBegin_ = 0, inputEnd_ = 0;
    uint64_t checked_ = 0;  // decoded bytes searched for NUL so far
};

// How many decoded bytes are searched for NUL bytes.
extern const size_t kBinaryCheckBytes;

// The decoded stream of a file descriptor that the caller keeps open until
// the stream is gone (standard input, or a file the caller opened).
std::unique_ptr<DecodedStream> decodeFd(int fd);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_DECOMPRESS_H
