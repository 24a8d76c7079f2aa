// Cost of formatting one line: the plain header fields, the localized labels
// (after the first call opened the logging bundle) and an audit text.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"

namespace {

LogMessage *makeMessage(int32_t type, uint32_t textId) {
    LogMessage *m = orvoLogCreateMessage();
    orvoLogSetMsgType(m, type);
    orvoLogSetMsgTimestamp(m, 1766400000123);
    orvoLogSetMsgProductId(m, 1001);
    orvoLogSetMsgOriginatorId(m, 7);
    orvoLogSetMsgPid(m, 4242);
    orvoLogSetMsgTid(m, 17);
    orvoLogSetMsgFid(m, 3);
    orvoLogSetMsgDebugLevel(m, 2);
    orvoLogSetMsgAppAttrSeverity(m, 2);
    orvoLogSetMsgAppAttrWho(m, "backup-agent");
    orvoLogSetMsgText(m, "Backup of volume /srv/data finished in 93 seconds");
    orvoLogSetMsgAuditWho(m, "admin");
    if (textId != 0) {
        LIS *lis = orvoLisCreate(textId);
        orvoLisAddUtf8String(lis, "admin");
        orvoLisAddUtf8String(lis, "console");
        orvoLisAddUtf8String(lis, "10.0.0.5");
        orvoLogSetMsgLis(m, lis);
    }
    return m;
}

void formatLoop(benchmark::State &state, const LogMessage *m, uint32_t flags) {
    for (auto _ : state) {
        char *line = nullptr;
        benchmark::DoNotOptimize(orvoLogFormatMessage(nullptr, nullptr, "UTC", flags, m, &line));
        orvoLogFree(line);
    }
}

constexpr uint32_t kPlainFields = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_PRODUCT_ID |
                                  ORVOLOG_FMT_ORIGINATOR_ID | ORVOLOG_FMT_PID | ORVOLOG_FMT_TID |
                                  ORVOLOG_FMT_UMI | ORVOLOG_FMT_WHO | ORVOLOG_FMT_TEXT;

void BM_PlainFields(benchmark::State &state) {
    LogMessage *m = makeMessage(2, 0);
    formatLoop(state, m, kPlainFields);
    orvoLogDestroyMessage(m);
}
BENCHMARK(BM_PlainFields);

void BM_LocalizedLabels(benchmark::State &state) {
    LogMessage *m = makeMessage(2, 0);
    formatLoop(state, m, kPlainFields | ORVOLOG_FMT_MSGTYPE | ORVOLOG_FMT_SEVERITY | ORVOLOG_FMT_CONTEXT);
    orvoLogDestroyMessage(m);
}
BENCHMARK(BM_LocalizedLabels);

void BM_AuditText(benchmark::State &state) {
    LogMessage *m = makeMessage(4, 7);
    formatLoop(state, m, kPlainFields);
    orvoLogDestroyMessage(m);
}
BENCHMARK(BM_AuditText);

}  // namespace

int main(int argc, char **argv) {
    setenv("ORVOLOG_RES_PATH", ORVOLOG_BENCH_RES_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orvoLog_cleanup(1);
    return 0;
}
