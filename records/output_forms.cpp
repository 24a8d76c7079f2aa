// The output forms of the render stage: JSON, JSON text sequences, CSV,
// timestamps, colours and the summary.
#include "output_forms.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <new>

#include <simdjson.h>

#include "orvoLogFormatMsg.h"
#include "lines.h"
#include "quote.h"
#include "text.h"

namespace orvolog::tool {

namespace {

template <typename Value>
struct Choice {
    std::string_view name;
    Value value;
};

constexpr Choice<TimeFormat> kTimeFormats[] = {
    {"legacy", TimeFormat::Legacy}, {"iso", TimeFormat::Iso}, {"iso-utc", TimeFormat::IsoUtc}, {"epoch", TimeFormat::Epoch}};
constexpr Choice<ColorMode> kColorModes[] = {
    {"auto", ColorMode::Auto}, {"always", ColorMode::Always}, {"never", ColorMode::Never}};

template <typename Row, size_t N, typename Value>
bool parseChoice(std::string_view text, const Row (&choices)[N], Value *value, std::string *error) {
    std::string known;
    for (const Row &choice : choices) {
        if (choice.name == text) {
            *value = choice.value;
            return true;
        }
        known += (known.empty() ? "" : ", ") + std::string(choice.name);
    }
    *error = quotedValue(text) + " is not one of " + known;
    return false;
}

// ---- Colours ----------------------------------------------------------------

constexpr std::string_view kBoldRed = "\x1b[1;31m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kSeverityColors[] = {"", kYellow, kRed, kBoldRed, kBoldRed};

constexpr int32_t kAuditType = 4;
constexpr int32_t kDebugType = 0;

// ---- JSON -------------------------------------------------------------------

// The names the JSON form adds to a record's own members.
constexpr std::string_view kAddedMembers[] = {"line", "time_iso", "type_label", "severity_label", "umi", "body",
                                              "status"};

bool isAddedMember(std::string_view name) {
    for (std::string_view added : kAddedMembers)
        if (added == name) return true;
    return false;
}

// A JSON string of valid UTF-8 text, escaped so that it holds no control
// character of any kind.
// Whether a byte goes into a JSON string as it is, whatever follows it
// (the leads of C1 controls and of U+2028/U+2029 depend on what follows).
constexpr bool plainInJson(unsigned char byte) {
    return byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && byte != 0xC2 && byte != 0xE2;
}

void appendJsonString(std::string &out, std::string_view utf8) {
    makeRoom(&out, utf8.size() + 2);
    out += '"';
    for (size_t i = 0; i < utf8.size(); ++i) {
        // A run of plain bytes in one piece.
        size_t plain = i;
        while (plain < utf8.size() && plainInJson(static_cast<unsigned char>(utf8[plain]))) ++plain;
        if (plain != i) {
            out.append(utf8.data() + i, plain - i);
            i = plain;
            if (i == utf8.size()) break;
        }
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const auto third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
        unsigned escaped = 0x110000;  // none
        switch (byte) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            escaped = byte;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls
            escaped = next;
            i += 1;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // line and paragraph separators
            escaped = 0x2000u + third - 0x80u;
            i += 2;
        }
        if (escaped == 0x110000) {
            out += static_cast<char>(byte);
            continue;
        }
        char code[12];
        std::snprintf(code, sizeof code, "\\u%04x", escaped);
        out += code;
    }
    out += '"';
}

void appendJsonText(std::string &out, std::string_view utf8) {
    std::string repaired;
    appendJsonString(out, validUtf8(utf8, &repaired));
}

// The items of an object or array between its brackets, comma-separated:
// each that forEachItem hands to the function it is given (an array's
// item, or a member's name and value).
template <typename ForEachItem, typename AppendItem>
void appendItems(std::string &out, char open, char close, ForEachItem forEachItem, AppendItem appendItem) {
    out += open;
    bool first = true;
    forEachItem([&](const auto... item) {
        if (!first) out += ',';
        first = false;
        appendItem(item...);
    });
    out += close;
}

// Each member of an object of the input that the output gives again, in
// order, as use(name, value): of a name given more than once only the
// last, the one the records stage reads (records.cpp), so that whichever
// occurrence a reader of the output would take, it sees the values the
// line was made of.
template <typename Use>
void forEachCountedMember(simdjson::dom::object object, Use use) {
    // Up to this many members, comparing each name with those after it
    // costs less than a table of the names.
    constexpr size_t kScanned = 16;
    if (object.size() <= kScanned) {
        std::string_view names[kScanned];
        simdjson::dom::element values[kScanned];
        size_t count = 0;
        for (const simdjson::dom::key_value_pair member : object) {
            names[count] = member.key;
            values[count++] = member.value;
        }
        for (size_t i = 0; i < count; ++i)
            if (std::find(names + i + 1, names + count, names[i]) == names + count) use(names[i], values[i]);
        return;
    }
    std::unordered_map<std::string_view, size_t> last;
    size_t index = 0;
    for (const simdjson::dom::key_value_pair member : object) last[member.key] = index++;
    index = 0;
    for (const simdjson::dom::key_value_pair member : object)
        if (last.find(member.key)->second == index++) use(member.key, member.value);
}

// A value of the input again, its strings escaped as every string here is,
// each name of an object once.
void appendJsonValue(std::string &out, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::OBJECT: {
        const simdjson::dom::object object = value.get_object().value_unsafe();
        const auto members = [object](auto use) { forEachCountedMember(object, use); };
        appendItems(out, '{', '}', members, [&out](std::string_view name, simdjson::dom::element member) {
            appendJsonText(out, name);
            out += ':';
            appendJsonValue(out, member);
        });
        return;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array array = value.get_array().value_unsafe();
        const auto items = [array](auto use) { for (const simdjson::dom::element item : array) use(item); };
        appendItems(out, '[', ']', items, [&out](simdjson::dom::element item) { appendJsonValue(out, item); });
        return;
    }
    case element_type::STRING: appendJsonText(out, value.get_string().value_unsafe()); return;
    default: out += simdjson::to_string(value); return;  // numbers, true, false, null
    }
}

// The name of a member of the object that out holds so far.
void appendMember(std::string &out, std::string_view name) {
    if (out.back() != '{') out += ',';  // no value ends in a brace that opens
    appendJsonString(out, name);
    out += ':';
}

void appendCsvCell(std::string &out, std::string_view prefix, std::string_view utf8) {
    if (utf8.find_first_of(",\"\t\r\n") == std::string_view::npos) {
        makeRoom(&out, prefix.size() + utf8.size());
        out.append(prefix).append(utf8);
        return;
    }
    makeRoom(&out, prefix.size() + utf8.size() + 2);
    out += '"';
    out += prefix;
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A cell that is a number to a spreadsheet and nothing else: an optional
// sign, digits, and an optional fraction.
bool isPlainNumber(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    const auto digitsEnd = [text](size_t from) { return std::min(text.find_first_not_of("0123456789", from), text.size()); };
    const size_t whole = digitsEnd(0);
    if (whole == 0 || whole == text.size()) return whole != 0;
    return text[whole] == '.' && whole + 1 < text.size() && digitsEnd(whole + 1) == text.size();
}

// Whether a spreadsheet would take the cell for a formula (the characters
// OWASP names for CSV injection).
bool startsAFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
           !isPlainNumber(text);
}

std::string formatOffset(int32_t offset) {
    const char sign = offset < 0 ? '-' : '+';
    const int32_t magnitude = offset < 0 ? -offset : offset;
    char text[48];
    if (magnitude % 60 != 0)
        std::snprintf(text, sizeof text, "%c%02d:%02d:%02d", sign, magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
    else
        std::snprintf(text, sizeof text, "%c%02d:%02d", sign, magnitude / 3600, magnitude / 60 % 60);
    return text;
}

// The ISO form of an instant at an offset, with the offset's own suffix; a
// time whose year is outside 1 to 9999 there shows as "@" and its seconds
// since the epoch (rounded down), as the library shows its date then.
std::string isoForm(int64_t epochMs, int32_t offset, std::string_view suffix) {
    const CivilTime civil = utcFromEpochMs(epochMs, offset);
    char text[128];
    if (civil.year < 1 || civil.year > 9999)
        std::snprintf(text, sizeof text, "@%" PRId64, epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
    else
        std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02d.%03d%.*s", civil.year, civil.month,
                      civil.day, civil.hour, civil.minute, civil.second, civil.millisecond,
                      static_cast<int>(suffix.size()), suffix.data());
    return text;
}

}  // namespace

bool parseOutputForm(std::string_view text, OutputForm *form, std::string *error) {
    return parseChoice(text, kOutputFormRows, form, error);
}
bool parseTimeFormat(std::string_view text, TimeFormat *format, std::string *error) {
    return parseChoice(text, kTimeFormats, format, error);
}
bool parseColorMode(std::string_view text, ColorMode *mode, std::string *error) {
    return parseChoice(text, kColorModes, mode, error);
}

// ---- Times ------------------------------------------------------------------

std::string isoTime(int64_t epochMs, const Zone &zone) {
    const int32_t offset = zone.offsetAt(epochMs);
    return isoForm(epochMs, offset, formatOffset(offset));
}

std::string isoTimeUtc(int64_t epochMs) { return isoForm(epochMs, 0, "Z"); }

std::string formattedTime(TimeFormat format, int64_t epochMs, const Zone &zone) {
    switch (format) {
    case TimeFormat::Iso: return isoTime(epochMs, zone);
    case TimeFormat::IsoUtc: return isoTimeUtc(epochMs);
    case TimeFormat::Epoch: return std::to_string(epochMs);
    case TimeFormat::Legacy: break;
    }
    return {};
}

// ---- JSON -------------------------------------------------------------------

JsonForm::JsonForm(Zone zone, NativeToUtf8 toUtf8, bool sequence)
    : zone_(std::move(zone)), toUtf8_(std::move(toUtf8)), sequence_(sequence) {}

void JsonForm::render(const OutputRecord &record, std::string *output) const {
    std::string &out = *output;
    if (sequence_) out += '\x1e';
    out += '{';
    if (record.members != nullptr) {
        forEachCountedMember(*record.members, [&](std::string_view name, simdjson::dom::element value) {
            if (isAddedMember(name)) return;
            appendMember(out, name);  // the parser has checked that names are UTF-8
            appendJsonValue(out, value);
        });
    }
    std::string converted;
    const auto native = [&](const char *name, std::optional<std::string_view> text) {
        appendMember(out, name);
        if (!text)
            out += "null";
        else
            appendJsonText(out, toUtf8_ ? std::string_view(converted = toUtf8_(*text)) : *text);
    };
    native("line", record.line);
    appendMember(out, "time_iso");
    if (record.view != nullptr && record.view->time)
        appendJsonString(out, isoTime(*record.view->time, zone_));
    else
        out += "null";
    native("type_label", record.typeLabel);
    native("severity_label", record.severityLabel);
    appendMember(out, "umi");
    if (record.umi.empty())
        out += "null";
    else
        appendJsonText(out, record.umi);
    native("body", record.body);
    appendMember(out, "status");
    out += std::to_string(record.status);
    out += "}\n";
}

// ---- CSV --------------------------------------------------------------------

std::vector<uint32_t> csvColumns(uint32_t fields) {
    std::vector<uint32_t> columns;
    for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1)
        if ((fields & bit) != 0 && bit != ORVOLOG_FMT_TEXT) columns.push_back(bit);
    if ((fields & ORVOLOG_FMT_TEXT) != 0) columns.push_back(ORVOLOG_FMT_TEXT);
    return columns;
}

CsvForm::CsvForm(NativeToUtf8 toUtf8, bool raw)
    : toUtf8_(std::move(toUtf8)), raw_(raw), escape_(raw, TextKind::Utf8) {}

void CsvForm::render(const std::vector<std::string_view> &cells, std::string *out) {
    std::string converted, repaired;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) *out += ',';
        std::string_view utf8 = cells[i];
        if (toUtf8_) utf8 = converted = toUtf8_(cells[i]);
        const bool formula = !raw_ && startsAFormula(utf8);
        appendCsvCell(*out, formula ? "'" : "", validUtf8(escape_(utf8), &repaired));
    }
    *out += "\r\n";
}

// ---- Colour -----------------------------------------------------------------

bool colorWanted(ColorMode mode, bool outputIsTerminal, const char *noColor, const char *term) {
    switch (mode) {
    case ColorMode::Always: return true;
    case ColorMode::Never: return false;
    case ColorMode::Auto: break;
    }
    const bool noColorSet = noColor != nullptr && *noColor != '\0';
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    return outputIsTerminal && !noColorSet && !dumb;
}

std::string_view colorOf(const RecordView &record) {
    if (record.type == kAuditType) return record.auditOutcome == 0 ? kGreen : kRed;
    if (record.severity && *record.severity >= 0 && *record.severity < 5) {
        const std::string_view color = kSeverityColors[*record.severity];
        if (!color.empty()) return color;
    }
    return record.type == kDebugType ? kDim : std::string_view();
}

std::string colored(std::string_view text, const RecordView &record) {
    const std::string_view color = colorOf(record);
    if (color.empty()) return std::string(text);
    std::string out;
    out.reserve(color.size() + text.size() + kReset.size());
    out.append(color).append(text).append(kReset);
    return out;
}

// ---- The forms ----------------------------------------------------------------

namespace {

// The line, escaped for the output and coloured as asked.
void renderLine(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    if (!record.line) return;
    const std::string_view escaped = writers.escape(*record.line);
    if (writers.color) {
        *output += colored(escaped, *record.view);
    } else {
        makeRoom(output, escaped.size());
        output->append(escaped);
    }
    *output += '\n';
}

void renderJson(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    writers.json->render(record, output);
}

void renderCsv(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    if (record.line) writers.csv->render(record.cells, output);
}

}  // namespace

const OutputFormRow kOutputFormRows[4] = {
    {"line", OutputForm::Line, false, false, renderLine},
    {"json", OutputForm::Json, true, false, renderJson},
    {"json-seq", OutputForm::JsonSeq, true, false, renderJson},
    {"csv", OutputForm::Csv, false, true, renderCsv},
};

const OutputFormRow &outputFormRow(OutputForm form) {
    for (const OutputFormRow &row : kOutputFormRows)
        if (row.value == form) return row;
    return kOutputFormRows[0];
}

OutputWriters::OutputWriters(OutputForm form, Zone zone, NativeToUtf8 toUtf8, bool raw, bool color)
    : escape(raw), color(color) {
    if (outputFormRow(form).needsBody) json.emplace(std::move(zone), toUtf8, form == OutputForm::JsonSeq);
    if (outputFormRow(form).needsCells) csv.emplace(std::move(toUtf8), raw);
}

// ---- Summary ----------------------------------------------------------------

void Summary::countParsed(const RecordView &record) {
    if (record.type >= 0 && record.type < 6) ++byType[record.type];
    if (!record.severity)
        ++withoutSeverity;
    else if (*record.severity >= 0 && *record.severity < 5)
        ++bySeverity[*record.severity];
    else
        ++otherSeverity;
}

std::string Summary::text(std::string_view program) const {
    const std::string head = std::string(program) + ": ";
    std::string out = head + "records: " + std::to_string(read) + " read, " + std::to_string(shown) + " shown, " +
                      std::to_string(filteredOut) + " filtered out, " + std::to_string(parseFailed) +
                      " failed to parse, " + std::to_string(renderFailed) + " failed to render\n";
    out += head + "by type:";
    for (int32_t type = 0; type < 6; ++type) {
        const std::string_view name = typeName(type);
        out += std::string(type == 0 ? " " : ", ") + std::string(name.empty() ? "unlabelled" : name) + " " +
               std::to_string(byType[type]);
    }
    out += "\n" + head + "by severity:";
    for (int32_t severity = 0; severity < 5; ++severity)
        out += std::string(severity == 0 ? " " : ", ") + std::string(severityName(severity)) + " " +
               std::to_string(bySeverity[severity]);
    if (otherSeverity != 0) out += ", other " + std::to_string(otherSeverity);
    out += ", none " + std::to_string(withoutSeverity) + "\n";
    return out;
}

}  // namespace orvolog::tool
