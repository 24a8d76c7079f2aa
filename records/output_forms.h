// The output forms of orvolog-format's render stage: the forms of --output-
// format (line, json, json-seq, csv), the timestamps of --time-format, the
// colours of --color and the counters of --summary. They take what the
// format stage produced (the library's line, the rendered body, the labels)
// and never call the library themselves.
//
// Machine-readable forms are always valid UTF-8, whatever the texts hold:
// native texts go through the caller's converter first, bytes that are not
// UTF-8 become U+FFFD (but for escaped CSV, which shows them as \xHH as
// the line does), and JSON escapes every control character.
#ifndef ORVOLOG_TOOL_OUTPUT_FORMS_H
#define ORVOLOG_TOOL_OUTPUT_FORMS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render.h"
#include "record_view.h"
#include "zone.h"

namespace simdjson::dom {
class object;
}

namespace orvolog::tool {

// ---- Choices ----------------------------------------------------------------

enum class OutputForm { Line, Json, JsonSeq, Csv };      // line json json-seq csv
enum class TimeFormat { Legacy, Iso, IsoUtc, Epoch };    // legacy iso iso-utc epoch
enum class ColorMode { Auto, Always, Never };            // auto always never

// The value of --output-format, --time-format and --color; false with a
// message naming the known values.
bool parseOutputForm(std::string_view text, OutputForm *form, std::string *error);
bool parseTimeFormat(std::string_view text, TimeFormat *format, std::string *error);
bool parseColorMode(std::string_view text, ColorMode *mode, std::string *error);

// ---- Texts ------------------------------------------------------------------

// Turns a library text (text.h: the library's code page) into UTF-8; empty
// where library text already is UTF-8 (the tool passes utf8FromLibraryText
// of text.h).
using NativeToUtf8 = std::function<std::string(std::string_view native)>;

// ---- Times ------------------------------------------------------------------

// "2026-12-21T22:40:00.000+01:00": the instant in zone with the offset in
// force then (with seconds, "+00:53:28", only for the old local mean times
// of some zones). An instant whose year in the zone is outside 1 to 9999
// shows as the library shows its date then: "@" and the seconds since the
// epoch, rounded down ("@253402300800" for 10000-01-01T00:00:00Z).
std::string isoTime(int64_t epochMs, const Zone &zone);
// "2026-12-21T21:40:00.000Z"; "@SECONDS" as above for a year in UTC
// outside 1 to 9999.
std::string isoTimeUtc(int64_t epochMs);

// The tool's timestamp of a record under a time format: iso in zone,
// iso-utc, or epoch milliseconds (every 64-bit time, as it is: a count
// has no year to fall outside). Empty for legacy, where the library's own
// date and time fields stand; with any other format the caller clears the
// library's ORVOLOG_FMT_DATE and ORVOLOG_FMT_TIME bits and puts this text
// and a blank where they were, at the head of the line.
std::string formattedTime(TimeFormat format, int64_t epochMs, const Zone &zone);

// ---- JSON and JSON text sequences -------------------------------------------

// What the render stage knows of one record. Texts marked native are in
// the library's code page; the record's own members are UTF-8, as the
// records stage parsed them from the input line. Each form reads what its
// row of the table below says it needs.
struct OutputRecord {
    const simdjson::dom::object *members = nullptr;  // the record's own members; none: no object
    std::string_view membersText;  // the JSON text they were parsed from (valid UTF-8, valid JSON)
    const RecordView *view = nullptr;     // its members (time for time_iso, colour)
    std::optional<std::string_view> line;  // native: the formatted line; none when formatting failed
    std::optional<std::string_view> body;  // native: the rendered text
    std::optional<std::string_view> typeLabel, severityLabel;  // native
    std::string_view umi;                 // "Q-7-42", empty for none
    int status = 0;                       // 0, or the status the library failed with
    std::vector<std::string_view> cells;  // native: the CSV row's cells, in csvColumns order
};

// One JSON object a line (RFC 8259), or with sequence set a JSON text
// sequence (RFC 7464: RS 0x1E before each text, LF after it).
//
// Each object holds the record's own members first, as the input had them
// (none without members; of a name an object of the
// record gives twice only the last, the one the records stage reads, at
// every level; a member named like one of the added ones is left out, so
// no name appears twice), then the added
// ones: "line", "time_iso" (the record's time as isoTime in the zone),
// "type_label", "severity_label", "umi", "body" (each null when the record
// has none) and "status" (a number).
// Strings escape '"', '\', every C0 control, DEL, C1 controls U+0080 to
// U+009F and U+2028/U+2029, so no output can reach a terminal as a control.
//
// Not thread-safe (it keeps the buffers of its texts): one per thread.
class JsonForm {
public:
    JsonForm(Zone zone, NativeToUtf8 toUtf8, bool sequence);

    // The whole output of one record, its framing included, appended to
    // *output.
    void render(const OutputRecord &record, std::string *output);

private:
    // A native text as a JSON string, UTF-8 and with each ill-formed
    // sequence as U+FFFD; null for none.
    void appendText(std::string &out, std::optional<std::string_view> native);
    // The line as appendText writes it; where the body is the line's end,
    // escaped as the line's end is, the place of the body's escaped text
    // in out, [first, second).
    std::optional<std::pair<size_t, size_t>> appendLine(std::string &out, std::optional<std::string_view> line,
                                                        std::optional<std::string_view> body);
    // A type or severity label as appendText writes it, made once for each
    // label text (a run shows few) and kept.
    void appendLabel(std::string &out, std::optional<std::string_view> native);

    // The "time_iso" member, after a comma: the record's time as isoTime
    // writes it in the zone. The member of a local day (at one offset) is
    // kept, and only the time of day written again for each record.
    void appendIsoTime(std::string &out, int64_t epochMs);

    static constexpr size_t kLabelsKept = 32;
    static constexpr std::string_view kIsoTimeName = R"(,"time_iso":")";
    static constexpr size_t kIsoDateLength = 11;  // "2026-12-21T", before the time of day
    Zone zone_;
    NativeToUtf8 toUtf8_;
    bool sequence_;
    std::string converted_, valid_;  // a native text as UTF-8, and made valid
    std::vector<std::pair<std::string, std::string>> labels_;  // label texts and their JSON strings
    struct IsoDay {
        int32_t offset = 0;
        int64_t firstMs = 0, endMs = 0;  // its instants at the offset, [firstMs, endMs); none when equal
        std::string member;              // the member as written for a time of the day
    } isoDay_;
    std::vector<std::string_view> names_;  // the names of a record's objects, while its members are copied
};

// ---- CSV --------------------------------------------------------------------

// The columns of a flag word: each chosen field in bit order, with the body
// (ORVOLOG_FMT_TEXT) moved last.
std::vector<uint32_t> csvColumns(uint32_t fields);

// CSV records (RFC 4180): cells joined by commas, a cell that holds a
// comma, a quote, a tab, CR or LF quoted with its quotes doubled, and CRLF
// at the end. Cells go through toUtf8 when it is set; then each is escaped
// as the line form escapes the same text in a UTF-8 locale (render.h), so
// one record is always one physical row, and a text cell that begins with
// '=', '+', '-', '@', a tab or CR (a spreadsheet would take it for a
// formula) gets a leading "'", unless it is a plain number (an optional
// sign, digits, and an optional fraction: "-12", "+3.5"). With raw, cells
// keep their bytes and their first character (quoting only). Either way
// each ill-formed UTF-8 sequence left becomes U+FFFD. The header row is a
// record of the column names.
//
// Not thread-safe (it keeps an Escaper and its buffers): one per thread.
class CsvForm {
public:
    CsvForm(NativeToUtf8 toUtf8, bool raw);

    // One record, its CRLF included, appended to *output.
    void render(const std::vector<std::string_view> &cells, std::string *output);

private:
    NativeToUtf8 toUtf8_;
    bool raw_;
    Escaper escape_;
    std::string converted_, valid_;  // a cell as UTF-8, and made valid
};

// ---- Colour -----------------------------------------------------------------

// Whether lines are coloured: always or never as asked; with auto only when
// standard output is a terminal, NO_COLOR is unset or empty and TERM is not
// "dumb". noColor and term are the variables' values, null when unset.
bool colorWanted(ColorMode mode, bool outputIsTerminal, const char *noColor, const char *term);

// The SGR sequence that starts a record's colour, or "" for none: an audit
// record by its outcome (FAIL red, SUCCESS green); else by its severity
// (emergency and critical bold red, error red, warning yellow); else a
// debug record dim.
std::string_view colorOf(const RecordView &record);

// The text wrapped in the record's colour and a reset; the text itself is
// unchanged, and stays bare when the record has no colour. Wrap the line
// without its line end, so the reset comes before the newline.
std::string colored(std::string_view text, const RecordView &record);

// ---- The forms ----------------------------------------------------------------

// What the forms keep from record to record (converters, the CSV form's
// escaper): one per thread.
struct OutputWriters {
    OutputWriters(OutputForm form, Zone zone, NativeToUtf8 toUtf8, bool raw, bool color);
    Escaper escape;  // the line form's
    std::optional<JsonForm> json;
    std::optional<CsvForm> csv;
    bool color;
};

// The output forms, one row each, dispatched through this table: the value
// of --output-format, what the form needs of a record beyond its line and
// view, and the function that appends a record's output (nothing for a
// record without a line, but in the JSON forms, which show it with a null
// line).
struct OutputFormRow {
    std::string_view name;
    OutputForm value;
    bool needsBody;   // the body, the labels and the UMI (the JSON forms)
    bool needsCells;  // the CSV cells
    void (*render)(OutputWriters &writers, const OutputRecord &record, std::string *output);
};
extern const OutputFormRow kOutputFormRows[4];

// The row of a form.
const OutputFormRow &outputFormRow(OutputForm form);

// ---- Summary ----------------------------------------------------------------

// The counters of --summary. read counts every record line; of those,
// parseFailed did not parse, filteredOut a filter rejected, shown were
// written, and renderFailed the library failed to render (with a failure
// text as its body, or with no line at all). byType and bySeverity count the
// records that parsed.
struct Summary {
    uint64_t read = 0, shown = 0, filteredOut = 0, parseFailed = 0, renderFailed = 0;
    uint64_t byType[6] = {};
    uint64_t bySeverity[5] = {};
    uint64_t withoutSeverity = 0, otherSeverity = 0;

    // Counts a record that parsed by its type and severity.
    void countParsed(const RecordView &record);

    // Three lines for standard error, each starting with "program: ":
    //   records: 9 read, 6 shown, 2 filtered out, 1 failed to parse, 0 failed to render
    //   by type: debug 1, diagnostic 0, application 6, context 0, audit 1, unlabelled 0
    //   by severity: info 3, warning 2, error 1, critical 0, emergency 0, none 2
    // ("other N" joins the severities when a record had one above 4).
    std::string text(std::string_view program) const;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_OUTPUT_FORMS_H
