// Cost of formatting one line: the plain header fields, the localized labels
// (after the first call opened the logging bundle), an audit text, and a LIS
// text rendered through the sample localization library with a handle (after
// the first call made its localizer and catalog).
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

void formatLoop(benchmark::State &state, const LogMessage *m, uint32_t flags, LogHandle *handle = nullptr) {
    for (auto _ : state) {
        char *line = nullptr;
        benchmark::DoNotOptimize(orvoLogFormatMessage(handle, "de", "UTC", flags, m, &line));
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

// The examples' catalog: text 1001 takes a UTF-8 and a native string and an
// integer.
void BM_LocalizedText(benchmark::State &state) {
    orvoLogCfgSetLocalizer(1001, 7, ORVOLOG_BENCH_SAMPLE_PLUGIN, "storeman", ORVOLOG_BENCH_EXAMPLES_L10N_DIR,
                           "Storeman", "DockScan");
    LogHandle *handle = orvoLogCreateHandle();
    LogMessage *m = makeMessage(2, 0);
    LIS *lis = orvoLisCreate(1001);
    orvoLisAddUtf8String(lis, "SKU-7731");
    orvoLisAddNativeString(lis, "B-14");
    orvoLisAddInt64(lis, 12);
    orvoLogSetMsgLis(m, lis);
    formatLoop(state, m, kPlainFields | ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME, handle);
    orvoLogDestroyMessage(m);
    RemoveAllLocalizers(&handle->registry);
    orvoLogDestroyHandle(handle);
    orvoLogCfgClear();
}
BENCHMARK(BM_LocalizedText);

}  // namespace

int main(int argc, char **argv) {
    setenv("ORVOLOG_RES_PATH", ORVOLOG_BENCH_RES_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orvoLog_cleanup(1);
    return 0;
}
