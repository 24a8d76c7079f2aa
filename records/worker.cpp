// One record from its line to its output.
#include "worker.h"

#include "fields.h"
#include "orvoLogFormatMsg.h"
#include "line_grammar.h"
#include "lines.h"
#include "text.h"

namespace orvolog::tool {

namespace {

constexpr uint32_t kDateAndTime = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME;

// Whether the tool writes its own timestamp in place of the library's date
// and time fields.
bool ownTime(const OutputOptions &options) {
    return options.timeFormat != TimeFormat::Legacy && (options.fields & kDateAndTime) != 0;
}

// The columns of CSV: the library's fields, the tool's timestamp first
// where it stands for the date and time.
std::vector<uint32_t> columnsOf(const OutputOptions &options) {
    std::vector<uint32_t> columns = csvColumns(libraryFields(options));
    if (ownTime(options)) columns.insert(columns.begin(), ORVOLOG_FMT_TIME);
    return columns;
}

// The place of a column's one bit, without a loop: the powers of two
// below 2^32 leave 32 different remainders by 37.
size_t bitIndex(uint32_t column) {
    static constexpr auto kPlaces = [] {
        std::array<unsigned char, 37> places{};
        for (unsigned char place = 0; place < 32; ++place) places[(uint64_t{1} << place) % 37] = place;
        return places;
    }();
    return kPlaces[column % 37];
}

}  // namespace

uint32_t libraryFields(const OutputOptions &options) {
    return ownTime(options) ? options.fields & ~kDateAndTime : options.fields;
}

std::string csvHeader(const OutputOptions &options) {
    std::vector<std::string> names;
    for (const uint32_t column : columnsOf(options))
        names.push_back(column == ORVOLOG_FMT_TIME && ownTime(options) ? "time" : fieldNames(column));
    std::string header;
    CsvForm({}, options.raw).render(std::vector<std::string_view>(names.begin(), names.end()), &header);
    return header;
}

RecordWorker::RecordWorker(const Formatter &formatter, const OutputOptions &options, Selection selection)
    : formatter_(formatter),
      options_(options),
      libraryFields_(libraryFields(options)),
      selection_(std::move(selection)),
      form_(outputFormRow(options.form)),
      // Texts already in UTF-8 are shown without a copy.
      writers_(options.form, options.zone, libraryTextIsUtf8() ? NativeToUtf8() : utf8FromLibraryText, options.raw,
               options.color) {
    if (form_.needsCells) csvColumns_ = columnsOf(options);
}

std::string RecordWorker::timestamp(const RecordView &view) const {
    if (!ownTime(options_) || !view.time) return {};
    return formattedTime(options_.timeFormat, *view.time, options_.zone);
}

DayDate *RecordWorker::dayOf(const Record &record) {
    if ((libraryFields_ & ORVOLOG_FMT_DATE) == 0) return nullptr;
    int64_t time = 0;
    orvoLogGetMsgTimestamp(record.message.get(), &time);
    if (time >= day_.firstMs && time < day_.endMs) return &day_;
    // The local day of the time, from its first instant to the next day's
    // (the first after a gap where a change of offset skips midnight); a
    // time without such a day keeps none, and its date is formatted alone.
    day_.date.clear();
    day_.firstMs = day_.endMs = 0;
    CivilTime civil = options_.zone.civilAt(time);
    if (civil.year < 1 || civil.year > 9999) return &day_;
    civil.hour = civil.minute = civil.second = civil.millisecond = 0;
    int64_t first = 0, end = 0;
    if (!options_.zone.epochMsOf(civil, &first)) return &day_;
    ++civil.day;
    if (!options_.zone.epochMsOf(civil, &end) || time < first || time >= end) return &day_;
    day_.firstMs = first;
    day_.endMs = end;
    return &day_;
}

void Processed::clear() {
    blank = parsed = repairedUtf8 = filteredOut = renderFailed = false;
    status = 0;
    view.reset();
    faults.clear();
    warning = nullptr;
    giveBackLarge(&output);
    output.clear();
}

Formatted RecordWorker::format(const Record &record, uint32_t fields, Processed *done) const {
    Formatted formatted = formatter_.format(record, fields);
    if (formatted.warning != nullptr) done->warning = formatted.warning;
    return formatted;
}

std::optional<std::string_view> RecordWorker::bodyOf(const Record &record, const Formatted &formatted, Formatted *alone,
                                                     Processed *done) {
    // A line with the text among its fields holds the body after its
    // header: cut from it as the CSV cells are, the text is formatted once
    // (the date's length, when the line has the date, still takes a
    // formatting of the date alone once a day). A line whose header passed
    // its room, or one without the text, leaves the body to a formatting of
    // the text alone.
    umiInLine_ = {};
    if (libraryFields_ == ORVOLOG_FMT_TEXT)
        return formatted.line ? std::optional<std::string_view>(formatted.text()) : std::nullopt;
    if (formatted.line && (libraryFields_ & ORVOLOG_FMT_TEXT) != 0) {
        std::string_view body;
        if (formatter_.cut(record, libraryFields_, formatted.text(), &header_, &body, &cutStore_, dayOf(record))) {
            for (const HeaderField &part : header_)
                if (part.bits == ORVOLOG_FMT_UMI) umiInLine_ = line_grammar::withoutFieldEnd(part.text);
            return body;
        }
    }
    *alone = format(record, ORVOLOG_FMT_TEXT, done);
    if (!alone->line) return std::nullopt;
    return alone->text();
}

void RecordWorker::process(std::string_view line, Processed *done) { process(line, done, &done->output); }

void RecordWorker::process(std::string_view line, Processed *done, std::string *output) {
    done->clear();
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
        done->blank = true;
        return;
    }
    Record record;
    std::string fault;
    if (!records_.read(line, &record, &fault)) {
        done->faults.push_back(std::move(fault));
        return;
    }
    done->parsed = true;
    // Only the JSON forms show the parsed members: the others let the
    // parser go before the record is formatted, so that a huge record is
    // held in as few places as it can be.
    if (!form_.needsBody) {
        record.members = nullptr;
        records_.doneWithMembers();
    }
    done->repairedUtf8 = record.repairedUtf8;
    const RecordView &view = done->view.emplace(record.view);
    if (!selection_.passesMembers(view)) {
        done->filteredOut = true;
        return;
    }
    Formatted formatted = format(record, libraryFields_, done);
    Formatted alone;
    std::optional<std::string_view> body;
    if (selection_.needsBody() || form_.needsBody) body = bodyOf(record, formatted, &alone, done);
    std::string gaveUp, utf8Body;
    const auto utf8 = [&](std::string_view text) {
        return libraryTextIsUtf8() ? text : std::string_view(utf8Body = utf8FromLibraryText(text));
    };
    if (selection_.needsBody() && !selection_.passesBody(utf8(body.value_or(std::string_view())), &gaveUp)) {
        done->filteredOut = true;
        if (!gaveUp.empty()) done->faults.push_back(std::move(gaveUp));
        return;
    }
    done->renderFailed = !formatted.fault.empty() || formatted.failureText;
    done->status = formatted.status;
    if (!formatted.fault.empty()) done->faults.push_back(std::move(formatted.fault));
    render(record, view, formatted, body, output);
    records_.doneWithMembers();  // shown: the output is handed on without them
}

void RecordWorker::render(Record &record, const RecordView &view,
                          const Formatted &formatted, std::optional<std::string_view> body, std::string *output) {
    OutputRecord out;
    out.view = &view;
    out.status = formatted.status;
    // The line as shown: the library's, after the tool's timestamp if any.
    std::string stamped;
    if (formatted.line) {
        const std::string_view libraryLine = formatted.text();
        if (!form_.needsCells) stamped = timestamp(view);
        if (!stamped.empty() && !libraryLine.empty()) stamped.append(" ").append(libraryLine);
        out.line = stamped.empty() ? libraryLine : std::string_view(stamped);
    }
    std::vector<std::string> cellTexts;
    // The row's cells go to the form in the worker's own vector, and come
    // back with their room for the next record.
    cells_.swap(out.cells);
    if (form_.needsCells && formatted.line) csvCells(record, view, formatted.text(), &cellTexts, &out.cells);
    // The message is done with once its line and cells are made: the output
    // is made without it, so a huge record is held in one place less.
    record.message.reset();
    std::string umi;
    if (form_.needsBody) {
        out.members = record.members;
        out.membersText = record.membersText;
        out.body = body;
        out.typeLabel = formatter_.typeLabel(view.type, &typeLabel_);
        if (view.severity) out.severityLabel = formatter_.severityLabel(*view.severity, &severityLabel_);
        // The line's UMI is the one the library writes of the same
        // originator and text id (none for an audit record, whose text id
        // is its audit number, and so written here).
        if (!umiInLine_.empty())
            out.umi = umiInLine_;
        else if (view.originator && record.textId != 0)
            out.umi = umi = uniqueMessageId(*view.originator, record.textId);
    }
    form_.render(writers_, out, output);
    cells_.swap(out.cells);
}

void RecordWorker::csvCells(const Record &record, const RecordView &view, std::string_view line,
                            std::vector<std::string> *texts, std::vector<std::string_view> *cells) {
    // A cell a column: each written in its place (the room stays from row
    // to row), not made whole and copied, which reads it back before its
    // parts are stored.
    cells->resize(csvColumns_.size());
    // The line is cut into its fields; a line whose header was cut short
    // shows each field whole only when the field is formatted alone.
    std::string_view body;
    const bool cut = formatter_.cut(record, libraryFields_, line, &header_, &body, &cutStore_, dayOf(record));
    // Every text made has its place before the first is viewed, so that no
    // view moves.
    if (!cut || ownTime(options_)) texts->reserve(csvColumns_.size());
    // Each column's field, by the column's bit, in one pass over the cut:
    // a view of the line where its parts lie side by side (the file id
    // after the PID), else joined in the worker's own text; found holds
    // the bits of the fields this line gave.
    uint32_t found = 0;
    if (cut) {
        for (const HeaderField &part : header_) {
            for (uint32_t bits = part.bits; bits != 0; bits &= bits - 1) {
                const uint32_t one = bits & (0u - bits);
                const size_t bit = bitIndex(one);
                std::string_view &field = fields_[bit];
                if ((found & one) == 0) {
                    found |= one;
                    field = part.text;
                    continue;
                }
                if (field.data() + field.size() == part.text.data()) {
                    field = std::string_view(field.data(), field.size() + part.text.size());
                    continue;
                }
                std::string &joined = joinedFields_[bit];
                if (field.data() != joined.data()) joined.assign(field);
                field = joined.append(part.text);
            }
        }
    }
    for (size_t i = 0; i < csvColumns_.size(); ++i) {
        const uint32_t column = csvColumns_[i];
        std::string_view &cell = (*cells)[i];
        if (column == ORVOLOG_FMT_TIME && ownTime(options_)) {
            cell = texts->emplace_back(timestamp(view));
        } else if (!cut) {
            // Any warning came with the whole line.
            const Formatted field = formatter_.format(record, column);
            const std::string_view text = field.text();
            cell = texts->emplace_back(column == ORVOLOG_FMT_TEXT ? text : line_grammar::fieldText(text));
        } else if (column == ORVOLOG_FMT_TEXT) {
            cell = body;
        } else {
            cell = (found & column) != 0 ? line_grammar::fieldText(fields_[bitIndex(column)]) : std::string_view();
        }
    }
}

}  // namespace orvolog::tool
