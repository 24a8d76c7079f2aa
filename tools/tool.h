// orvolog-format's parts: the field names of the flag word, the reader of
// input lines and the maker of log messages out of JSON records.
#ifndef ORVOLOG_TOOL_H
#define ORVOLOG_TOOL_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvoLogHost.h"

namespace orvolog::tool {

// ---- Fields -----------------------------------------------------------------

// The flag word a reader wants to see when --fields is not given.
extern const uint32_t kDefaultFields;

// The flag word of a --fields value: comma-separated field names (or "all"),
// or a number, decimal or 0x hex. false with a message saying what is wrong.
bool parseFields(std::string_view text, uint32_t *flags, std::string *error);

// The names of the fields set in flags, comma-separated, in bit order.
std::string fieldNames(uint32_t flags);

// ---- Lines ------------------------------------------------------------------

// Reads a file line by line through one buffer that grows to the longest
// line, so memory stays flat however many lines the file holds. Each line
// handed out is followed by at least kLinePadding readable bytes, which the
// JSON parser needs.
class LineReader {
public:
    explicit LineReader(std::FILE *file);
    // true with the next line (without its newline); false at the end of
    // the file or on a read error (then failed() tells).
    bool next(std::string_view *line);
    bool failed() const { return failed_; }

private:
    std::FILE *file_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the bytes read but not yet handed out
    bool eof_ = false, failed_ = false;
};

extern const size_t kLinePadding;

// ---- Records ----------------------------------------------------------------

struct MessageDeleter {
    void operator()(LogMessage *message) const { orvoLogDestroyMessage(message); }
};
using MessagePtr = std::unique_ptr<LogMessage, MessageDeleter>;

// The log message of one JSON record (line followed by kLinePadding
// readable bytes), or null with a message saying what is wrong.
MessagePtr parseRecord(std::string_view line, std::string *error);

// Texts of the input are UTF-8; the library takes native multibyte text, the
// character set of the process's locale. Characters that it cannot hold
// become '?'.
std::string toNative(std::string_view utf8);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_H
