// orvolog-format's records: one JSON object a line made into the core's log
// message, with what the later stages need to know of the record.
#ifndef ORVOLOG_TOOL_RECORDS_H
#define ORVOLOG_TOOL_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvoLogHost.h"
#include "record_view.h"

namespace simdjson::dom {
class object;
class parser;
}

namespace orvolog::tool {

struct MessageDeleter {
    void operator()(LogMessage *message) const { orvoLogDestroyMessage(message); }
};
using MessagePtr = std::unique_ptr<LogMessage, MessageDeleter>;

// One record read from its line: the core's message made of it, and what
// the later stages read of it, filled while its JSON was walked, so that
// none of them reads the record again.
struct Record {
    MessagePtr message;
    RecordView view;
    uint32_t textId = 0;  // the LIS text id (an audit record's audit number); 0 without one
    // Its strings held invalid UTF-8, read with U+FFFD for each ill-formed
    // sequence (a warning, not a fault).
    bool repairedUtf8 = false;
    // The record's own members as the reader parsed them (for -O json):
    // valid until the reader reads its next line.
    const simdjson::dom::object *members = nullptr;
    // The JSON text they were parsed from (the line, or its repair), valid
    // as long as they are.
    std::string_view membersText;
};

// Reads records through one JSON parser that keeps its buffers from line to
// line, and gives them back after a long line, so memory stays flat.
class RecordReader {
public:
    RecordReader();
    ~RecordReader();
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;

    // The record of one JSON line (followed by kLinePadding readable bytes);
    // false with a message saying what is wrong. The parser that read a
    // long line is given back when the next line is read.
    bool read(std::string_view line, Record *record, std::string *error);
    // The "time" member of a JSON line (followed by kLinePadding readable
    // bytes; of several, the last, as read() takes it), or none when the
    // line is no object or has no integer time.
    std::optional<int64_t> timeOf(std::string_view line);
    // The largest line the parser now holds room for.
    size_t capacity() const;
    // The members of the record read last are done with: the parser of a
    // long line goes back now, not at the next line, so a huge record's
    // strings are not held while its output is made.
    void doneWithMembers() { giveBackLarge(); }

private:
    // After a long line the parser is made anew, so its memory goes back.
    void giveBackLarge();
    std::unique_ptr<simdjson::dom::parser> parser_;
    std::unique_ptr<simdjson::dom::object> members_;  // of the last record read
    std::string repaired_;  // a line whose strings held invalid UTF-8, repaired
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_RECORDS_H
