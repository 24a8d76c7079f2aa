// orvolog-format: formats stored log records, one JSON object a line, into
// display lines through the formatting library, one line a record, in input
// order; or chooses records, follows and merges files, and writes JSON or
// CSV. This file parses the options and wires the stages: sources and
// their feed (the lines of the inputs, decoded, followed), the worker
// (records, select, format and render for one record), the merge of the
// formatted records by time, the whole-stream steps (--lines, --reverse,
// the summary and its timeline) and sink (the output and the messages), on
// a terminal through the pager.
// A plain file is read in chunks, each cut into its lines by the one who
// works on it; standard input and compressed files are read in blocks of
// whole lines, cut likewise; followed inputs line by line, merged ones in
// chunks when all are plain files, else line by line. With
// -j N the feed is read on a thread of its own, N workers take each line,
// chunk or block through the worker, and the whole-stream steps take the
// outcomes in input order, on the worker that finishes the oldest one
// outstanding (jobs). The options are
// options.h's, the task feed tasks.h's, the workers' work and the session
// block_work.h's, the merge merge.h's, the ordered taking taking.h's and the held outputs
// held_output.h's, the pager pager.h's and the records over time
// timeline.h's; this file joins them.
//
// Exit status: 0 when every record gave a line; 1 when any record was
// reported on standard error; 2 for a usage error, an input, output or
// configuration file that cannot be used (a damaged compressed file too),
// an unknown field name, or memory that cannot be had. Output into a pipe
// that closes early, or into a pager that ends, ends the tool quietly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "block_work.h"
#include "held_output.h"
#include "orvoLogRecords.h"
#include "feed.h"
#include "jobs.h"
#include "merge.h"
#include "options.h"
#include "output_forms.h"
#include "pager.h"
#include "product_names.h"
#include "rotated.h"
#include "sink.h"
#include "sources.h"
#include "taking.h"
#include "tasks.h"
#include "timeline.h"
#include "tool_platform.h"
#include "zone.h"

namespace {

using namespace orvolog::tool;

constexpr int kExitOutOfMemory = 2;  // as for any run that cannot do all it was asked

// How often a followed file at its end is looked at again.
constexpr std::chrono::milliseconds kFollowInterval{100};

// How many of what each followed file holds at first are shown without
// --lines, as tail -F and journalctl -f show.
constexpr size_t kFollowedLines = 10;

// The size of the inputs that are regular files, for the progress line; 0
// when any is not (a pipe), whose size is not known.
uint64_t totalSize(const std::vector<std::string> &inputs) {
    uint64_t total = 0;
    for (const std::string &name : inputs) {
        struct stat status {};
        if ((name == kStdinName ? ::fstat(STDIN_FILENO, &status) : ::stat(name.c_str(), &status)) != 0 ||
            !S_ISREG(status.st_mode))
            return 0;
        total += static_cast<uint64_t>(status.st_size);
    }
    return total;
}

// How the feed reads the inputs.
Feed::Options feedOptionsOf(const Options &options, const std::vector<std::string> &inputs) {
    Feed::Options feedOptions;
    feedOptions.follow = options.follow && inputs != std::vector<std::string>{kStdinName};
    feedOptions.merge = options.merge;
    feedOptions.rotated = options.rotated;
    feedOptions.followOptions.interval = kFollowInterval;
    feedOptions.maxRecordSize = options.maxRecordSize;
    feedOptions.chunkBytes = kChunkBytes;  // a merge of plain files read to their end
    return feedOptions;
}

// The tasks through the workers (runOrdered of jobs.h), with --merge
// through the merge of their records, into the ordered taking; false when
// the output took no more. The bytes of the lines and chunks in flight stay
// within what the batches hold of ordinary records and one record at the
// limit more, so that records at the limit are not worked on by every
// worker at once (each may take several times its size to work on). When
// the run stops (the output takes no more, or a thread failed), a reader
// waiting for the merge's window is let go.
bool runTasks(const Options &options, FeedTasks &tasks, orvoLogRecordsSession *session, OrderedTaking &taking,
              MergeWindow &window) {
    JobLimits limits;
    limits.weight = options.maxRecordSize + limits.batchesFor(options.jobs) * uint64_t{kChunkBytes};
    const auto weigh = [](const Task &task) -> uint64_t {
        return task.kind == Task::Kind::kChunk ? task.chunk.length : task.length;
    };
    RecordMerge merge(window, [&taking](const Outcome &outcome) { return taking.take(outcome); });
    // A part of the run whose exception stops it.
    const auto stopping = [&window](auto part) {
        return [&window, part](auto &&...arguments) {
            try {
                return part(std::forward<decltype(arguments)>(arguments)...);
            } catch (...) {
                window.stop();
                throw;
            }
        };
    };
    bool open = true;
    const auto take = [&](Outcome &outcome) {
        open = options.merge ? merge.take(outcome) : taking.take(outcome);
        if (!open) window.stop();
        return open;
    };
    runOrdered<Task, Outcome>(
        options.jobs, [&](Task *task) { return tasks.next(task); }, [&] { return tasks.ready(); },
        [&] { return WorkerState{session, {}}; }, stopping(work), stopping(take), weigh, limits);
    return open;
}

// What --summary writes: JSON when asked, bars of the records over time
// under the counts when standard error is a terminal, else the counts.
std::string summaryText(const Options &options, const Summary &summary, const Timeline &timeline) {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::optional<Zone> zone = Zone::local();
    for (const auto &[name, value] : options.session)
        if (std::string unused; name == "tz") zone = Zone::named(value, &unused);  // the session took it already
    if (!zone) zone = Zone::local();
    if (options.summary == SummaryForm::kJson) return summaryJson(summary, timeline, *zone);
    if (options.summary == SummaryForm::kText || !terminal) return summary.text(kProgram);
    return timelineBars(kProgram, summary, timeline, *zone,
                        colorWanted(options.color, terminal, std::getenv("NO_COLOR"), std::getenv("TERM")),
                        platform::characterSet() == "UTF-8", platform::terminalColumns(STDERR_FILENO));
}

// The pager is for lines that end: not for a followed run, not for
// records typed on the terminal it would read its keys from.
void startPagerIfWanted(const Options &options, Pager *pager) {
    const bool stdinRead = options.files.empty() ||
                           std::find(options.files.begin(), options.files.end(), kStdinName) != options.files.end();
    if (!options.noPager && !options.outputFile && !options.follow && ::isatty(STDOUT_FILENO) != 0 &&
        !(stdinRead && ::isatty(STDIN_FILENO) != 0))
        pager->start(pagerCommand(std::getenv("ORVOLOG_PAGER"), std::getenv("PAGER")));
}

// The end of a run that took its outcomes: the output closed, the pager
// ended, then the summary.
void finishRun(const Options &options, const OrderedTaking &taking, const Output &output, Sink &sink, Pager &pager,
               Reports &reports) {
    reports.endProgress();
    std::string fault;
    if (!sink.close(&fault) && !fault.empty()) reports.fault(fault);
    pager.finish();  // the summary comes after the pager, on the terminal
    if (options.summary != SummaryForm::kNone) {
        Summary summary = taking.summary();
        summary.shown = output.shown();
        summary.filteredOut += output.dropped();
        reports.text(summaryText(options, summary, taking.timeline()));
    }
}

int run(Options &options) {
    Reports reports;
    int exit = 0;
    Session session = openSession(options.session, nullptr, reports, &exit);
    if (!session) return exit;
    const std::vector<std::string> named = inputNames(options.files);
    const std::vector<std::string> inputs = options.rotated ? withRotatedSiblings(named) : named;
    Pager pager;
    startPagerIfWanted(options, &pager);
    Sink sink;
    std::string fault;
    if (!sink.open(options.outputFile ? &*options.outputFile : nullptr, inputs, options.lineBuffered, &fault)) {
        reports.fault(fault);
        return reports.exitStatus();
    }
    if (options.files.empty() && ::isatty(STDIN_FILENO) != 0)
        reports.note("reads records from standard input, one JSON object a line; Ctrl-D ends them");
    // Colour is for a terminal (the pager's too): known once the output is
    // open.
    const bool screen = sink.isTerminal() || pager.running();
    if (colorWanted(options.color, screen, std::getenv("NO_COLOR"), std::getenv("TERM"))) {
        session = openSession({{"color", "1"}}, session.get(), reports, &exit);
        if (!session) return exit;
    }
    MergeWindow window(MergeWindow::linesFor(inputs.size()));
    Feed::Options feedOptions = feedOptionsOf(options, named);
    if (options.merge) feedOptions.window = &window;
    // Plain files are read in chunks (with several workers, each worker
    // reads its own), other inputs in blocks; a followed run reads every
    // input line by line, and a merged one too unless all its inputs are
    // plain files, which its feed reads in chunks. Chunks and blocks also spare one thread
    // copying each line out of the reader's buffer.
    const bool chunks = !feedOptions.follow && !feedOptions.merge;
    // Newest first, a run in turn reads each input from its end, the last
    // input first, and writes its records as they come: a merge's are held
    // and given back from the last.
    const bool fromEnd = options.reverse && chunks;
    platform::prepareAllocator();
    FeedTasks tasks(feedOptions.follow ? named : inputs, feedOptions, chunks ? kChunkBytes : 0, fromEnd);
    if (!options.noProgress && !feedOptions.follow && ::isatty(STDERR_FILENO) != 0 && !screen)
        reports.startProgress(totalSize(inputs));
    const bool firstLines = !options.lines && !options.allLines && feedOptions.follow;
    Output output(sink, reports, firstLines ? kFollowedLines : fromEnd ? std::nullopt : options.lines,
                  options.reverse && !fromEnd);
    if (fromEnd && options.lines) output.showFirst(*options.lines, options.summary != SummaryForm::kNone);
    // A merge that could not open all its files writes nothing, not even
    // the header; its fault is told.
    char *headerText = nullptr;
    if (orvoLogRecordsHeader(session.get(), &headerText) != ORVOLOG_RECORDS_OK) throw std::bad_alloc();
    const Text header(headerText);
    bool open = *header == '\0' || !tasks.complete() || output.header(header.get());
    OrderedTaking taking(reports, output, options.maxRecordSize, options.summary != SummaryForm::kNone);
    try {
        if (open) open = runTasks(options, tasks, session.get(), taking, window);
    } catch (const std::bad_alloc &) {
        // The run ends (main says why); the lines made before go out first.
        reports.endProgress();
        sink.close(&fault);
        throw;
    }
    if (open) output.release();
    finishRun(options, taking, output, sink, pager, reports);
    return reports.exitStatus();
}

}  // namespace

int main(int argc, char **argv) {
    useUserLocale();  // before any text is read or converted
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as EPIPE, and ends the run quietly
#endif
    // Memory that cannot be had ends the run with one message and exit
    // status 2, wherever it was asked for: a worker's failure comes here
    // too (jobs.h).
    try {
        Options options;
        if (const std::optional<int> exit = parseOptions(argc, argv, &options)) return *exit;
        if (options.completeProducts) return printProductNames(options);
        return run(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return kExitOutOfMemory;
    }
}
