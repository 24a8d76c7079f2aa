// orvolog-format's sources: the files and standard input that records come
// from, as byte streams cut into whole lines, each handed out as soon as it
// has arrived.
#ifndef ORVOLOG_TOOL_SOURCES_H
#define ORVOLOG_TOOL_SOURCES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace orvolog::tool {

// Every line handed out is followed by at least this many readable bytes,
// which the record stage's JSON parser reads ahead.
inline constexpr size_t kLinePadding = 64;

// The buffer a reader starts with and returns to after a long line.
inline constexpr size_t kLineBufferSize = 64 * 1024;

// The name that means standard input, and how messages call it.
extern const char kStdinName[];
extern const char kStdinLabel[];

// Reads a file descriptor line by line through one buffer that grows to the
// longest line and shrinks back after it, so memory stays flat however
// long the input and its lines are. It reads what the descriptor has
// (read(2), not a full block), so a line from a pipe or a terminal is
// handed out as soon as its newline arrives.
class LineReader {
public:
    explicit LineReader(int fd);
    // true with the next line (without its newline), valid until the next
    // call; false at the end of the input or on a read error (then error()
    // is the errno).
    bool next(std::string_view *line);
    // Whether next() can answer without waiting for the input: a whole
    // line has arrived (what the descriptor has is read to see), or the
    // end has.
    bool ready();
    int error() const { return error_; }
    // The buffer's size, to see that it returns after a long line.
    size_t capacity() const { return buffer_.size(); }

private:
    // Whether the bytes read hold a whole line; at: its newline.
    bool buffered(size_t *at);
    // Reads what the descriptor has behind the bytes not yet handed out;
    // false on a read error, which ends the input.
    bool fill();
    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the bytes read but not yet handed out
    size_t scanned_ = 0;          // from begin_ to here they hold no newline
    bool eof_ = false;
    int error_ = 0;
};

// One input of the run: a file opened for reading, or standard input.
class Source {
public:
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();

    // Opens name (kStdinName: standard input). false with what is wrong.
    bool open(const std::string &name, std::string *error);
    // The name messages give the input: the file's name, or kStdinLabel.
    const std::string &label() const { return label_; }
    // The next whole line, and its number (from 1).
    bool next(std::string_view *line, unsigned long *number);
    // Whether next() can answer without waiting for the input.
    bool ready() { return reader_->ready(); }
    // After next() gave false: the read error, or empty at the end.
    std::string failure() const;

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string label_;
    std::optional<LineReader> reader_;
    unsigned long number_ = 0;
};

// The names of the inputs of a run: the files given, or standard input.
std::vector<std::string> inputNames(const std::vector<std::string> &files);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_SOURCES_H
