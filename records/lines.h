// The lines of records as every stage sees them: the padding the JSON reader
// reads past a line's end, the longest record held, the cutting of a block
// into lines, and the giving back of a long line's memory. Below every
// stage: the sources hand out lines, the records library reads them.
#ifndef ORVOLOG_RECORDS_LINES_H
#define ORVOLOG_RECORDS_LINES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvolog::tool {

// Every line handed out is followed by at least this many readable bytes,
// which the record stage's JSON parser reads ahead.
inline constexpr size_t kLinePadding = 64;

// The buffer a reader starts with and returns to after a long line.
inline constexpr size_t kLineBufferSize = 64 * 1024;

// The longest record (its line without the newline) that is held whole
// by default (--max-record-size); a longer one is reported and skipped.
inline constexpr size_t kDefaultMaxRecordSize = 64 * 1024 * 1024;

// The value of --max-record-size: a whole number of bytes from 1, with K,
// M or G (binary multiples, also as KiB, MiB, GiB; any case) after it;
// false with what is wrong.
bool parseRecordSize(std::string_view text, size_t *size, std::string *error);

// What a record that was too long to hold is reported as: its size and
// the limit.
std::string tooLongFault(uint64_t size, size_t limit);

// A UTF-8 byte-order mark that begins an input is no part of its first
// line: the line without it.
std::string_view withoutByteOrderMark(std::string_view firstLine);

// A text that held a long line gives its memory back before it is used
// for needed bytes, so that a huge line is not kept for the rest of the run
// in each place it went through (a slot of the jobs, a worker's output):
// up to this size it is kept.
inline constexpr size_t kKeptTextCapacity = 4 * kLineBufferSize;
inline void giveBackLarge(std::string *text, size_t needed = 0) {
    if (text->capacity() > kKeptTextCapacity && needed <= kKeptTextCapacity) std::string().swap(*text);
}

// Makes room for more bytes at the end of a text: by doubling, but at
// least to the size needed and a line's end more, so that a long piece and
// what ends its record are copied in once, not again when the text
// outgrows its room.
inline void makeRoom(std::string *text, size_t more) {
    const size_t needed = text->size() + more;
    if (needed > text->capacity()) text->reserve(std::max(needed + kLinePadding, 2 * text->capacity()));
}

// Calls line(std::string_view) for each line of bytes, without its
// newline, cut as the line by line reading cuts them: empty lines are
// lines, a CR stays in its line, and bytes after the last newline are the
// last line.
template <typename Line>
void forEachLine(std::string_view bytes, Line line) {
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end) {
        const void *newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (newline == nullptr) {
            line(std::string_view(at, static_cast<size_t>(end - at)));
            return;
        }
        const char *stop = static_cast<const char *>(newline);
        line(std::string_view(at, static_cast<size_t>(stop - at)));
        at = stop + 1;
    }
}

}  // namespace orvolog::tool

#endif  // ORVOLOG_RECORDS_LINES_H
