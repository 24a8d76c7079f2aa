// orvolog-format's work on one record, from its line to its output: the
// records stage reads it, the select stage's member filters judge it, the
// format stage makes its line (and its body where grep or the machine-
// readable forms need it), the grep judges the body, and the render stage
// makes its output in the chosen form. A worker keeps what a thread must
// not share (the JSON parsers, the grep's matcher, the converters) and
// shares only the formatter, whose handle is read-only once open; so
// several workers can run on several threads (jobs.h). A warning of the
// run travels with the record that gives cause for it, for the caller to
// say once, in input order. What spans the stream
// (--lines, --reverse, the merge, the summary's totals, the output itself)
// is the caller's.
#ifndef ORVOLOG_TOOL_WORKER_H
#define ORVOLOG_TOOL_WORKER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "output_forms.h"
#include "records.h"
#include "render.h"
#include "select.h"
#include "zone.h"

namespace orvolog::tool {

// How each record is shown.
struct OutputOptions {
    uint32_t fields = 0;  // as chosen with --fields
    OutputForm form = OutputForm::Line;
    TimeFormat timeFormat = TimeFormat::Legacy;
    bool raw = false, color = false;
    Zone zone = Zone::local();
};

// The fields the library is asked for: the chosen ones, but for the date
// and time where the tool writes its own timestamp.
uint32_t libraryFields(const OutputOptions &options);

// The CSV header row of a run: the column names, "time" for the tool's own
// timestamp.
std::string csvHeader(const OutputOptions &options);

// What became of one line. A caller that keeps one for every line keeps
// its buffers too.
struct Processed {
    bool blank = false;                  // no record at all: skipped, not counted
    bool parsed = false;                 // the line was a record
    bool repairedUtf8 = false;           // its strings held invalid UTF-8, shown with U+FFFD
    std::optional<RecordView> view;      // its members, when it parsed
    bool filteredOut = false;            // a filter rejected it
    bool renderFailed = false;           // the library refused it, or its line lacks what it needs
    int status = 0;                      // the status the library refused it with, or 0
    std::vector<std::string> faults;     // what to report for the record, in order
    const char *warning = nullptr;       // a warning of the run it gives cause for (Formatted::warning)
    std::string output;                  // its whole output, line end included; empty: none
    // Ready for the next line, keeping the buffers (but for a long line's).
    void clear();
};

class RecordWorker {
public:
    // The formatter is shared and outlives the worker; the selection is the
    // worker's own copy (its grep's matcher is not shared).
    RecordWorker(const Formatter &formatter, const OutputOptions &options, Selection selection);
    RecordWorker(const RecordWorker &) = delete;
    RecordWorker &operator=(const RecordWorker &) = delete;

    // One line of the input (followed by kLinePadding readable bytes); what
    // became of it replaces what done held.
    void process(std::string_view line, Processed *done);
    // The same, but its output is appended to *output and done->output
    // stays empty: the outputs of many lines one after the other.
    void process(std::string_view line, Processed *done, std::string *output);

private:
    // The record's line with these fields; its warning goes to done.
    Formatted format(const Record &record, uint32_t fields, Processed *done) const;
    // The record's body (its text alone), from its line where the line
    // holds it whole, else from its text formatted alone, kept in *alone.
    std::optional<std::string_view> bodyOf(const Record &record, const Formatted &formatted, Formatted *alone,
                                           Processed *done);
    // Appends the record's output to *output; the record's message goes
    // once it is no longer needed.
    void render(Record &record, const RecordView &view, const Formatted &formatted,
                std::optional<std::string_view> body, std::string *output);
    // The CSV cells of a record whose line is made, in *cells: views of the
    // line, of the fields the worker joins, and of the texts made for them
    // in *texts.
    void csvCells(const Record &record, const RecordView &view, std::string_view line,
                  std::vector<std::string> *texts, std::vector<std::string_view> *cells);
    std::string timestamp(const RecordView &view) const;
    // What the cuts keep of the day of the record's time (none without the
    // date among the library's fields).
    DayDate *dayOf(const Record &record);

    const Formatter &formatter_;
    OutputOptions options_;
    uint32_t libraryFields_;
    Selection selection_;
    RecordReader records_;
    const OutputFormRow &form_;
    OutputWriters writers_;
    std::vector<uint32_t> csvColumns_;
    HeaderFields header_;  // the cut of the last line cut
    CutStore cutStore_;    // the library's answers the cuts keep for the run
    // The labels of the last record of a type or severity open() did not
    // ask for, as the JSON forms view them.
    std::string typeLabel_, severityLabel_;
    // The UMI as the record's line shows it, when the body was cut from a
    // line with one: the JSON forms' "umi" without writing it again.
    std::string_view umiInLine_;
    // The fields' bits, one a column; the fields whose parts the line does
    // not hold side by side, joined (the PID and the file id with the TID
    // between them); the last row's cells, kept for their room.
    static constexpr size_t kColumnBits = 16;
    std::array<std::string, kColumnBits> joinedFields_;
    std::array<std::string_view, kColumnBits> fields_;  // each column's field in the last row, by its bit
    std::vector<std::string_view> cells_;
    DayDate day_;                      // the date of the last line cut, and its day
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_WORKER_H
