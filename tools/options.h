// orvolog-format's command line: the options of the tool, read with CLI11.
// The values that the records library reads (the record path's options)
// are passed on as its option texts, by its names, for the session to read
// and to tell what is wrong with them; the rest are the front end's.
#ifndef ORVOLOG_TOOL_OPTIONS_H
#define ORVOLOG_TOOL_OPTIONS_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lines.h"
#include "output_forms.h"

namespace orvolog::tool {

// What --summary writes at the end: nothing, the counts as text (or, on a
// terminal, bars of the records over time with them: kAuto), the text
// always, or one JSON object.
enum class SummaryForm { kNone, kAuto, kText, kJson };

struct Options {
    std::vector<std::pair<std::string, std::string>> session;  // the records library's options
    ColorMode color = ColorMode::Auto;
    std::optional<std::string> outputFile;
    std::optional<size_t> lines;  // --lines N
    bool allLines = false;        // --lines all: no limit, not even --follow's first one
    size_t maxRecordSize = kDefaultMaxRecordSize;
    bool lineBuffered = false, follow = false, reverse = false, merge = false, noProgress = false;
    bool rotated = false, noPager = false;
    bool completeProducts = false;  // only the configured product names, for the completions
    SummaryForm summary = SummaryForm::kNone;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

// The exit status when the options end the run (help, version, a usage
// error); nothing when the tool goes on to format.
std::optional<int> parseOptions(int argc, char **argv, Options *options);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_OPTIONS_H
