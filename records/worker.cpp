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

bool machineReadable(OutputForm form) { return form == OutputForm::Json || form == OutputForm::JsonSeq; }

// The columns of CSV: the library's fields, the tool's timestamp first
// where it stands for the date and time.
std::vector<uint32_t> columnsOf(const OutputOptions &options) {
    std::vector<uint32_t> columns = csvColumns(libraryFields(options));
    if (ownTime(options)) columns.insert(columns.begin(), ORVOLOG_FMT_TIME);
    return columns;
}

}  // namespace

uint32_t libraryFields(const OutputOptions &options) {
    return ownTime(options) ? options.fields & ~kDateAndTime : options.fields;
}

std::string csvHeader(const OutputOptions &options) {
    std::vector<std::string> names;
    for (const uint32_t column : columnsOf(options))
        names.push_back(column == ORVOLOG_FMT_TIME && ownTime(options) ? "time" : fieldNames(column));
    return CsvForm({}, options.raw).render(std::vector<std::string_view>(names.begin(), names.end()));
}

RecordWorker::RecordWorker(const Formatter &formatter, const OutputOptions &options, Selection selection)
    : formatter_(formatter),
      options_(options),
      libraryFields_(libraryFields(options)),
      selection_(std::move(selection)),
      escape_(options.raw) {
    if (machineReadable(options.form)) json_.emplace(options.zone, utf8FromLibraryText, options.form == OutputForm::JsonSeq);
    if (options.form == OutputForm::Csv) {
        csvColumns_ = columnsOf(options);
        csv_.emplace(utf8FromLibraryText, options.raw);
    }
}

std::string RecordWorker::timestamp(const RecordView &view) const {
    if (!ownTime(options_) || !view.time) return {};
    return formattedTime(options_.timeFormat, *view.time, options_.zone);
}

void Processed::clear() {
    blank = parsed = filteredOut = renderFailed = false;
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
    const RecordView &view = done->view.emplace(record.view);
    if (!selection_.passesMembers(view)) {
        done->filteredOut = true;
        return;
    }
    Formatted formatted = format(record, libraryFields_, done);
    std::optional<std::string> body;
    if (selection_.needsBody() || machineReadable(options_.form)) {
        if (libraryFields_ == ORVOLOG_FMT_TEXT) {
            if (formatted.line) body = formatted.line.get();
        } else if (const Formatted text = format(record, ORVOLOG_FMT_TEXT, done); text.line) {
            body = text.line.get();
        }
    }
    std::string gaveUp;
    if (selection_.needsBody() && !selection_.passesBody(utf8FromLibraryText(body.value_or(std::string())), &gaveUp)) {
        done->filteredOut = true;
        if (!gaveUp.empty()) done->faults.push_back(std::move(gaveUp));
        return;
    }
    done->renderFailed = !formatted.fault.empty() || formatted.failureText;
    done->status = formatted.status;
    if (!formatted.fault.empty()) done->faults.push_back(std::move(formatted.fault));
    render(record, view, formatted, body, output);
}

void RecordWorker::render(const Record &record, const RecordView &view,
                          const Formatted &formatted, const std::optional<std::string> &body, std::string *output) {
    if (options_.form == OutputForm::Csv) {
        if (formatted.line) *output += csvRow(record, view);
        return;
    }
    // The line as shown: the library's, after the tool's timestamp if any.
    std::optional<std::string_view> shown;
    std::string stamped;
    if (formatted.line) {
        const std::string_view libraryLine = formatted.line.get();
        stamped = timestamp(view);
        if (!stamped.empty() && !libraryLine.empty()) stamped.append(" ").append(libraryLine);
        shown = stamped.empty() ? libraryLine : std::string_view(stamped);
    }
    if (json_) {
        OutputRecord out;
        out.members = record.members;
        out.view = &view;
        out.line = shown;
        out.body = body;
        const std::optional<std::string> typeLabel = formatter_.typeLabel(view.type);
        const std::optional<std::string> severityLabel =
            view.severity ? formatter_.severityLabel(*view.severity) : std::nullopt;
        out.typeLabel = typeLabel;
        out.severityLabel = severityLabel;
        const std::string umi =
            view.originator && record.textId != 0 ? uniqueMessageId(*view.originator, record.textId) : std::string();
        out.umi = umi;
        out.status = formatted.status;
        *output += json_->render(out);
        return;
    }
    if (!shown) return;
    const std::string_view escaped = escape_(*shown);
    if (options_.color) *output += colored(escaped, view);
    else output->append(escaped);
    *output += '\n';
}

std::string RecordWorker::csvRow(const Record &record, const RecordView &view) {
    std::vector<std::string> texts;
    texts.reserve(csvColumns_.size());
    for (const uint32_t column : csvColumns_) {
        if (column == ORVOLOG_FMT_TIME && ownTime(options_)) {
            texts.push_back(timestamp(view));
            continue;
        }
        // One of the record's fields: any warning came with its whole line.
        const Formatted field = formatter_.format(record, column);
        const std::string_view text = field.line ? std::string_view(field.line.get()) : std::string_view();
        texts.emplace_back(column == ORVOLOG_FMT_TEXT ? text : line_grammar::fieldText(text));
    }
    return csv_->render(std::vector<std::string_view>(texts.begin(), texts.end()));
}

}  // namespace orvolog::tool
