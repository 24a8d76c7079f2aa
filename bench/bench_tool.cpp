// Cost of orvolog-format's stages on one record, next to the peers they sit
// between: escaping a display line next to copying it (what --raw costs) and
// the library formatting a line; reading the examples' records, and one
// record's whole work in a worker next to the library's share of it, so
// that the tool's own cost per record is the difference of two figures of
// one run. Escaping should stay a small share of a line.
#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "fields.h"
#include "format.h"
#include "records.h"
#include "render.h"
#include "sources.h"
#include "worker.h"

namespace {

const std::string kAsciiLine =
    "12/21/26 22:40:05.000 [Application] Storeman DockScan [Inbound shipment SHP-4711] [Warning] Q-7-1001 "
    "Stock of SKU-7731 in bay B-14 fell to 12 units";
const std::string kUtf8Line =
    "12/21/26 22:40:02.004 [Anwendung] Storeman DockScan [Inbound shipment SHP-4711] [Info] Q-7-1003 [scand] "
    "Kommissionierer Zoë Ångström hat sich an Terminal T-03 angemeldet, Dübel 8 mm";
const std::string kControlLine = "12/21/26 22:40:05.000 [Application] [no context] ok\nFAKE [Audit] \x1b[31m red\r";

void escapeLoop(benchmark::State &state, const std::string &line, bool raw) {
    std::setlocale(LC_ALL, "C.UTF-8");
    orvolog::tool::Escaper escape(raw);
    for (auto _ : state) {
        std::string shown(escape(line));  // what the sink copies out
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_CopyLine(benchmark::State &state) { escapeLoop(state, kAsciiLine, true); }
void BM_EscapeAsciiLine(benchmark::State &state) { escapeLoop(state, kAsciiLine, false); }
void BM_EscapeUtf8Line(benchmark::State &state) { escapeLoop(state, kUtf8Line, false); }
void BM_EscapeLineWithControls(benchmark::State &state) { escapeLoop(state, kControlLine, false); }

void BM_FormatPlainLine(benchmark::State &state) {
    LogMessage *m = orvoLogCreateMessage();
    orvoLogSetMsgType(m, ORVOLOG_MSG_DEBUG);
    orvoLogSetMsgTimestamp(m, 1766400000123);
    orvoLogSetMsgText(m, "Stock of SKU-7731 in bay B-14 fell to 12 units");
    const uint32_t flags = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_TEXT;
    for (auto _ : state) {
        char *line = nullptr;
        orvoLogFormatMessage(nullptr, nullptr, "UTC", flags, m, &line);
        benchmark::DoNotOptimize(line);
        orvoLogFree(line);
    }
    orvoLogDestroyMessage(m);
}

// The lines of the examples' mix, each followed by the padding the parser
// reads past a line's end.
std::vector<std::string> mixLines() {
    std::ifstream file(ORVOLOG_BENCH_EXAMPLE_RECORDS);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) lines.push_back(line + std::string(orvolog::tool::kLinePadding, ' '));
    return lines;
}

std::string_view lineOf(const std::string &padded) {
    return std::string_view(padded).substr(0, padded.size() - orvolog::tool::kLinePadding);
}

// The examples' records with their configuration, as the tool formats them
// with -z UTC and its default fields; one for the process, as the core's
// configuration is, shared by the threads of a run as the tool's workers
// share it.
struct Mix {
    Mix() : formatter([](const std::string &) {}) {
        std::setlocale(LC_ALL, "C.UTF-8");
        orvolog::tool::FormatOptions options;
        options.fields = orvolog::tool::kDefaultFields;
        options.timeZone = "UTC";
        options.config = ORVOLOG_BENCH_EXAMPLES_CONFIG;
        std::string fault;
        ready = formatter.open(options, &fault);
    }
    std::vector<std::string> lines = mixLines();
    orvolog::tool::Formatter formatter;
    bool ready = false;
};

// Never destroyed: the core's own statics, made while the mix opens its
// formatter, would be gone before the formatter's destructor gave its
// localizers back to the core at exit.
Mix &sharedMix() {
    static Mix *mix = new Mix;
    return *mix;
}

// Calls work(k) for the records 0 to count - 1 in turn, one an iteration;
// reports records per second of all threads together.
template <typename Work>
void eachRecord(benchmark::State &state, size_t count, Work work) {
    size_t next = 0;
    for (auto _ : state) {
        work(next);
        next = next + 1 == count ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadMixRecord(benchmark::State &state) {
    const std::vector<std::string> lines = mixLines();
    orvolog::tool::RecordReader reader;
    eachRecord(state, lines.size(), [&](size_t k) {
        orvolog::tool::Record record;
        std::string fault;
        benchmark::DoNotOptimize(reader.read(lineOf(lines[k]), &record, &fault));
    });
}

// The library's share of a worker's record: formatting the record read.
void BM_FormatMixRecord(benchmark::State &state) {
    const Mix &mix = sharedMix();
    if (!mix.ready) return state.SkipWithError("the examples' configuration cannot be used");
    orvolog::tool::RecordReader reader;
    std::vector<orvolog::tool::Record> records(mix.lines.size());
    std::string fault;
    for (size_t k = 0; k < records.size(); ++k) reader.read(lineOf(mix.lines[k]), &records[k], &fault);
    eachRecord(state, records.size(),
               [&](size_t k) { benchmark::DoNotOptimize(mix.formatter.format(records[k]).line.get()); });
}

// A worker's whole record: read, formatted, escaped, its output made.
void BM_WorkMixRecord(benchmark::State &state) {
    const Mix &mix = sharedMix();
    if (!mix.ready) return state.SkipWithError("the examples' configuration cannot be used");
    orvolog::tool::OutputOptions output;
    output.fields = orvolog::tool::kDefaultFields;
    orvolog::tool::RecordWorker worker(mix.formatter, output, {});
    orvolog::tool::Processed done;
    eachRecord(state, mix.lines.size(), [&](size_t k) {
        worker.process(lineOf(mix.lines[k]), &done);
        benchmark::DoNotOptimize(done.output.data());
    });
}

BENCHMARK(BM_CopyLine);
BENCHMARK(BM_EscapeAsciiLine);
BENCHMARK(BM_EscapeUtf8Line);
BENCHMARK(BM_EscapeLineWithControls);
BENCHMARK(BM_FormatPlainLine);
// On one thread, and on several at once as the tool's workers run: how the
// tool's own part and the library's part each scale.
BENCHMARK(BM_ReadMixRecord)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_FormatMixRecord)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_WorkMixRecord)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
