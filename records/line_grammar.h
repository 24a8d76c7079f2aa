// What the records library must know of the formatting library's line, in
// one place: every other stage takes a line as the library gave it. The
// formatter writes each header field followed by one blank; a label, a
// context's title or token and a who are framed in brackets ("[Warning] ");
// the UMI is "Q-7-42 " (the blank is the field's end, not the id's); a
// localized text that cannot be rendered becomes the failure text
// "[<status text> Locale=<locale>; TextId=<id>; DefaultMsg=<default>]" at
// the line's end. tests/records/test_line_grammar.cpp holds these rules
// against the formatter's own output for every field and message type.
#ifndef ORVOLOG_RECORDS_LINE_GRAMMAR_H
#define ORVOLOG_RECORDS_LINE_GRAMMAR_H

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "orvoLogFormatMsg.h"

namespace orvolog::tool::line_grammar {

// The header's fields in the order the line holds them, whatever the order
// of the bits; a field shows when any of its bits is chosen (the file id,
// "File ID:<fid> ", under the PID and under the TID).
inline constexpr uint32_t kHeaderFields[] = {
    ORVOLOG_FMT_DATE,          ORVOLOG_FMT_TIME,          ORVOLOG_FMT_MSGTYPE,     ORVOLOG_FMT_PRODUCT_NAME,
    ORVOLOG_FMT_PRODUCT_ID,    ORVOLOG_FMT_ORIGINATOR_NAME, ORVOLOG_FMT_ORIGINATOR_ID, ORVOLOG_FMT_PID,
    ORVOLOG_FMT_TID,           ORVOLOG_FMT_PID | ORVOLOG_FMT_TID, ORVOLOG_FMT_CONTEXT, ORVOLOG_FMT_CONTEXT_TOKEN,
    ORVOLOG_FMT_SEVERITY,      ORVOLOG_FMT_LEVEL,         ORVOLOG_FMT_UMI,         ORVOLOG_FMT_WHO};

// The header is cut when it would pass this many bytes (the body follows
// whole): a field that does not fit is cut, and those after it are left out.
inline constexpr size_t kHeaderRoom = 1023;

// What precedes the numbers of the process, thread and file ids.
inline constexpr std::string_view kPidPrefix = "PID:";
inline constexpr std::string_view kTidPrefix = "TID:";
inline constexpr std::string_view kFileIdPrefix = "File ID:";

// What ends every header field.
inline constexpr char kFieldEnd = ' ';
// What frames a label, a context's title or token, and a who.
inline constexpr char kLabelOpen = '[';
inline constexpr char kLabelClose = ']';

// A header field without the blank that ends it.
constexpr std::string_view withoutFieldEnd(std::string_view field) {
    while (!field.empty() && field.back() == kFieldEnd) field.remove_suffix(1);
    return field;
}

// A header field as its bare text, as a CSV cell holds it: without its
// blank, and without the brackets of a label ("[Warning] " is "Warning").
constexpr std::string_view fieldText(std::string_view field) {
    field = withoutFieldEnd(field);
    if (field.size() >= 2 && field.front() == kLabelOpen && field.back() == kLabelClose)
        field = field.substr(1, field.size() - 2);
    return field;
}

// The parts of the failure text that follow the locale.
inline constexpr std::string_view kFailureTextId = "; TextId=";
inline constexpr std::string_view kFailureDefaultText = "; DefaultMsg=";
inline constexpr std::string_view kFailureEnd = std::string_view(&kLabelClose, 1);

// Whether the line ends in the tail of the failure text of this text id
// and default text, "; TextId=<id>; DefaultMsg=<default>]", compared in
// place: most records with a localized text are checked, and few fail.
inline bool endsInFailureText(std::string_view line, uint32_t textId, std::string_view defaultText) {
    char digits[std::numeric_limits<uint32_t>::digits10 + 1];
    const char *digitsEnd = std::to_chars(std::begin(digits), std::end(digits), textId).ptr;
    const std::string_view parts[] = {kFailureTextId,
                                      std::string_view(digits, static_cast<size_t>(digitsEnd - digits)),
                                      kFailureDefaultText, defaultText, kFailureEnd};
    size_t length = 0;
    for (const std::string_view part : parts) length += part.size();
    if (line.size() < length) return false;
    size_t at = line.size() - length;
    for (const std::string_view part : parts) {
        if (line.compare(at, part.size(), part) != 0) return false;
        at += part.size();
    }
    return true;
}

}  // namespace orvolog::tool::line_grammar

#endif  // ORVOLOG_RECORDS_LINE_GRAMMAR_H
