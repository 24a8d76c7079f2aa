// Cost of orvolog-format's render stage on one display line, next to the
// peers it sits between: copying the line (what --raw costs) and the
// library formatting a line. Escaping should stay a small share of a line.
#include <clocale>
#include <string>

#include <benchmark/benchmark.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "render.h"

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

BENCHMARK(BM_CopyLine);
BENCHMARK(BM_EscapeAsciiLine);
BENCHMARK(BM_EscapeUtf8Line);
BENCHMARK(BM_EscapeLineWithControls);
BENCHMARK(BM_FormatPlainLine);

}  // namespace

BENCHMARK_MAIN();
