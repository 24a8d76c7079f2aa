// fuzz_records: a block of any bytes through the records library's block
// call, as a program using orvoLogRecords.h gives it. The first two bytes of
// the input choose the session: its output form (line, json, json-seq,
// csv), time format (legacy, iso, iso-utc, epoch), zone (UTC, a fixed
// offset each way, a named zone with summer time), the default fields or
// all of them, the block padded or copied, raw texts, colour, the locale
// and whether the session has a handle; the rest is the block. The result
// must hold together (its output ends in a NUL where it says, its reports
// and shown records are in line order within the block, its counts add up);
// each record's output must be what its form promises whatever the record
// holds (one line, escaped; one valid UTF-8 JSON object a line, after a
// record separator in json-seq; one well-formed CSV row of the header's
// cells); and, once the result is freed and the session closed, nothing may
// leak.
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <langinfo.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "orvoLogRecords.h"
#include "simdjson.h"

namespace {

using namespace orvolog;

constexpr const char *kForms[] = {"line", "json", "json-seq", "csv"};
constexpr const char *kTimeFormats[] = {"legacy", "iso", "iso-utc", "epoch"};
constexpr const char *kZones[] = {"UTC", "UTC+05:30", "GMT-8", "Europe/Berlin"};
constexpr const char kAllFields[] = "all";

// The session the two leading bytes choose.
struct Choice {
    uint8_t first, second;
    const char *form() const { return kForms[first & 3u]; }
    bool raw() const { return (second & 0x01u) != 0; }
    bool color() const { return (second & 0x02u) != 0; }
};

std::vector<orvoLogRecordsOption> optionsOf(const Choice &choice) {
    const uint8_t first = choice.first, second = choice.second;
    std::vector<orvoLogRecordsOption> options = {
        {"output-format", choice.form()},
        {"time-format", kTimeFormats[(first >> 2) & 3u]},
        {"tz", kZones[(first >> 4) & 3u]},
    };
    if ((first & 0x40u) != 0) options.push_back({"fields", kAllFields});
    if (choice.raw()) options.push_back({"raw", nullptr});
    if (choice.color()) options.push_back({"color", nullptr});
    if ((second & 0x04u) != 0) options.push_back({"locale", "de"});
    if ((second & 0x08u) != 0) options.push_back({"no-handle", nullptr});
    return options;
}

// What shows a text otherwise than it is, or splits its line, in a UTF-8
// output: a C0 control character but the tab, DEL, a C1 control character,
// the bidirectional controls, the line and paragraph separators and U+FEFF.
bool hidesOrSplits(char32_t point) {
    return (point < 0x20 && point != '\t') || (point >= 0x7F && point <= 0x9F) || point == 0x061C ||
           point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x2028 || point == 0x2029 || point == 0xFEFF;
}

bool nativeIsUtf8() {
#if defined(_WIN32)
    return GetACP() == CP_UTF8;
#else
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
#endif
}

// The first character of valid UTF-8 text and its length.
char32_t firstPoint(std::string_view text, size_t *length) {
    const auto lead = static_cast<unsigned char>(text[0]);
    *length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = *length == 1 ? lead : lead & (0x7Fu >> *length);
    for (size_t k = 1; k < *length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
    return point;
}

void checkUtf8WithoutHiding(std::string_view text, const char *what) {
    if (!simdjson::validate_utf8(text.data(), text.size())) fuzz::fail(what);
    for (size_t at = 0, length = 0; at < text.size(); at += length)
        if (hidesOrSplits(firstPoint(text.substr(at), &length))) fuzz::fail(what);
}

// The cells of one CSV row (RFC 4180, its CRLF taken off), or -1 when it is
// not well formed. Without raw, no cell holds a line break.
long csvCells(std::string_view row, bool raw) {
    long cells = 1;
    for (size_t at = 0; at <= row.size();) {
        if (at < row.size() && row[at] == '"') {
            for (++at;; ++at) {
                if (at >= row.size()) return -1;
                if (row[at] == '"' && (at + 1 == row.size() || row[at + 1] != '"')) break;
                if (row[at] == '"') ++at;
                if (!raw && (row[at] == '\r' || row[at] == '\n')) return -1;
            }
            ++at;
            if (at < row.size() && row[at] != ',') return -1;
        } else {
            while (at < row.size() && row[at] != ',') {
                if (row[at] == '"' || row[at] == '\r' || row[at] == '\n') return -1;
                ++at;
            }
        }
        if (at == row.size()) break;
        ++cells;
        ++at;
    }
    return cells;
}

// One record's output as its form promises it.
void checkRecordOutput(const Choice &choice, std::string_view output, long headerCells,
                       simdjson::dom::parser &parser) {
    const std::string_view form = choice.form();
    if (form == "csv") {
        if (output.size() < 2 || output.substr(output.size() - 2) != "\r\n") fuzz::fail("a CSV row without its CRLF");
        if (!simdjson::validate_utf8(output.data(), output.size())) fuzz::fail("a CSV row that is not UTF-8");
        if (csvCells(output.substr(0, output.size() - 2), choice.raw()) != headerCells)
            fuzz::fail("a CSV row that is not well formed or has other cells than the header");
        return;
    }
    if (output.empty() || output.back() != '\n') fuzz::fail("a record's output that does not end its line");
    std::string_view line = output.substr(0, output.size() - 1);
    // Raw lines are the library's, newlines and all.
    if (form == "line" && choice.raw()) return;
    if (line.find('\n') != std::string_view::npos) fuzz::fail("a record's output that is not one line");
    if (form == "line") {
        if (choice.color()) return;  // its colours are escape sequences
        // Lines are in the native character set: in UTF-8 every character
        // that hides or splits is escaped; in any set the C0 controls but
        // the tab, and DEL.
        if (nativeIsUtf8()) {
            checkUtf8WithoutHiding(line, "a line that hides or splits a character");
            return;
        }
        for (const char byte : line)
            if ((static_cast<unsigned char>(byte) < 0x20 && byte != '\t') || byte == '\x7f')
                fuzz::fail("a line with a control character");
        return;
    }
    if (form == "json-seq") {
        if (line.empty() || line.front() != '\x1e') fuzz::fail("a JSON text without its record separator");
        line.remove_prefix(1);
    }
    checkUtf8WithoutHiding(line, "a JSON object with a character it does not escape");
    simdjson::dom::object object;
    if (parser.parse(line.data(), line.size()).get(object) != simdjson::SUCCESS)
        fuzz::fail("a record's JSON output that is not a JSON object");
}

// The cells of the header row (CRLF and all), or 0 when there is none.
long headerCellsOf(const char *header) {
    const std::string_view row(header);
    if (row.empty()) return 0;
    if (row.size() < 2 || row.substr(row.size() - 2) != "\r\n") fuzz::fail("a header without its CRLF");
    return csvCells(row.substr(0, row.size() - 2), false);
}

// A result that holds together for a block of its lines.
void checkResult(const Choice &choice, const orvoLogRecordsResult &result, long headerCells) {
    if (result.output == nullptr || result.output[result.outputLength] != '\0')
        fuzz::fail("the output does not end in a NUL where its length says");
    const orvoLogRecordsCounts &counts = result.counts;
    uint64_t line = 0;
    for (uint64_t k = 0; k < result.reportCount; ++k) {
        const orvoLogRecordsReport &report = result.reports[k];
        if (report.line < line || report.line == 0 || report.line > counts.lines)
            fuzz::fail("a report out of line order or outside the block");
        line = report.line;
        // The messages lie in the result's block, which the sanitizer
        // bounds: the NUL of each must be inside it.
        if (report.message == nullptr) fuzz::fail("a report without its message");
        (void)std::strlen(report.message);
    }
    line = 0;
    uint64_t end = 0;
    simdjson::dom::parser parser;
    for (uint64_t k = 0; k < result.shownCount; ++k) {
        const orvoLogRecordsShown &shown = result.shown[k];
        if (shown.line <= line || shown.line > counts.lines) fuzz::fail("a shown record out of line order");
        if (shown.end < end || shown.end > result.outputLength) fuzz::fail("a shown record's output out of place");
        checkRecordOutput(choice, std::string_view(result.output + end, shown.end - end), headerCells, parser);
        line = shown.line;
        end = shown.end;
    }
    if (end != result.outputLength) fuzz::fail("output after the last shown record");
    if (result.shownCount != counts.shown) fuzz::fail("the shown records and their count differ");
    if (counts.read > counts.lines || counts.parseFailed > counts.read ||
        counts.shown + counts.filteredOut > counts.read)
        fuzz::fail("the counts of the block do not add up");
    uint64_t byType = 0;
    for (uint64_t count : counts.byType) byType += count;
    uint64_t bySeverity = counts.withoutSeverity + counts.otherSeverity;
    for (uint64_t count : counts.bySeverity) bySeverity += count;
    if (byType != counts.read - counts.parseFailed || bySeverity != byType)
        fuzz::fail("the records by type or severity are not the records that parsed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    fuzz::runInput([&] {
        const Choice choice{data[0], data[1]};
        const std::vector<orvoLogRecordsOption> options = optionsOf(choice);
        orvoLogRecordsSession *session = nullptr;
        char *message = nullptr;
        if (orvoLogRecordsOpenSession(options.data(), static_cast<uint32_t>(options.size()), &session, &message) !=
            ORVOLOG_RECORDS_OK)
            fuzz::fail("a session of known good options cannot be made");
        orvoLogRecordsFree(message);

        char *header = nullptr;
        if (orvoLogRecordsHeader(session, &header) != ORVOLOG_RECORDS_OK) fuzz::fail("no header");
        fuzz::checkLine(header);
        const long headerCells = headerCellsOf(header);
        if ((std::string_view(choice.form()) == "csv") != (headerCells > 0)) fuzz::fail("a header but for CSV");
        orvoLogRecordsFree(header);

        // Padded: the block in a buffer with the readable bytes after it the
        // reader may read ahead; otherwise exactly the block's bytes, which
        // the library copies.
        const auto *block = reinterpret_cast<const char *>(data + 2);
        const size_t length = size - 2;
        const bool padded = (data[0] & 0x80u) != 0;
        std::vector<char> buffer(length + (padded ? ORVOLOG_RECORDS_PADDING : 0), '\0');
        if (length != 0) std::memcpy(buffer.data(), block, length);

        orvoLogRecordsResult *result = nullptr;
        if (orvoLogRecordsFormat(session, buffer.data(), length, padded ? ORVOLOG_RECORDS_PADDED : 0u, &result) !=
            ORVOLOG_RECORDS_OK)
            fuzz::fail("a block refused");
        checkResult(choice, *result, headerCells);
        orvoLogRecordsFreeResult(result);
        orvoLogRecordsCloseSession(session);
    });
    return 0;
}
