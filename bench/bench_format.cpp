// Cost of formatting one line, next to peers in the same run that print
// the same line (checked at start-up: the benchmark does not run when a
// peer's line differs): spdlog's pattern formatter writing it into a memory
// buffer, and one snprintf of the whole line into a new block; and malloc +
// memcpy of a line's bytes (the floor). Cases: the header without and with
// labels, the tool's default fields through a handle (UTC and a named
// zone), the same with a LIS text through the sample localization library
// (and that library's entry point alone on the same LIS), an audit line,
// each label getter and status text, a first call after cleanup (folder
// search and bundle open), and a configuration of many contexts. Each line
// case reports per line the core's allocations, the whole process's
// mallocs and the line's length; scripts/bench.sh prints the ratios.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "orvoLogL10nPlugin.h"
#include "orvoLogTestHooks.h"
#include "process_allocations.h"

namespace {

constexpr int64_t kTimestamp = 1766400000123;  // 12/22/25 10:40:00.123 UTC
constexpr uint32_t kProduct = 1001;
constexpr uint32_t kOriginator = 7;
constexpr char kText[] = "Backup of volume /srv/data finished in 93 seconds, 18342 files copied to vault-03";

LogMessage *makeMessage(int32_t type) {
    LogMessage *m = orvoLogCreateMessage();
    orvoLogSetMsgType(m, type);
    orvoLogSetMsgTimestamp(m, kTimestamp);
    orvoLogSetMsgProductId(m, kProduct);
    orvoLogSetMsgOriginatorId(m, kOriginator);
    orvoLogSetMsgPid(m, 4242);
    orvoLogSetMsgTid(m, 17);
    orvoLogSetMsgFid(m, 3);
    orvoLogSetMsgAppAttrSeverity(m, 1);
    orvoLogSetMsgAppAttrWho(m, "backup-agent");
    orvoLogSetMsgText(m, kText);
    return m;
}

// A message whose LIS the sample library renders: the examples' text 1001
// takes a UTF-8 and a native string and an integer.
LogMessage *makeLisMessage() {
    LogMessage *m = makeMessage(ORVOLOG_MSG_APPLICATION);
    LIS *lis = orvoLisCreate(1001);
    orvoLisAddUtf8String(lis, "SKU-7731");
    orvoLisAddNativeString(lis, "B-14");
    orvoLisAddInt64(lis, 12);
    orvoLogSetMsgLis(m, lis);
    return m;
}

// An audit message of three arguments.
LogMessage *makeAuditMessage() {
    LogMessage *m = makeMessage(ORVOLOG_MSG_AUDIT);
    orvoLogSetMsgAuditWho(m, "admin");
    LIS *lis = orvoLisCreate(7);
    orvoLisAddUtf8String(lis, "admin");
    orvoLisAddUtf8String(lis, "console");
    orvoLisAddUtf8String(lis, "10.0.0.5");
    orvoLogSetMsgLis(m, lis);
    return m;
}

constexpr uint32_t kHeaderWithoutLabels = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_PRODUCT_ID |
                                          ORVOLOG_FMT_ORIGINATOR_ID | ORVOLOG_FMT_PID | ORVOLOG_FMT_TID |
                                          ORVOLOG_FMT_UMI | ORVOLOG_FMT_TEXT;
constexpr uint32_t kHeaderWithLabels = kHeaderWithoutLabels | ORVOLOG_FMT_MSGTYPE | ORVOLOG_FMT_SEVERITY;
// The tool's default fields.
constexpr uint32_t kDefaultFields = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_MSGTYPE |
                                    ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME |
                                    ORVOLOG_FMT_CONTEXT | ORVOLOG_FMT_SEVERITY | ORVOLOG_FMT_LEVEL |
                                    ORVOLOG_FMT_UMI | ORVOLOG_FMT_WHO | ORVOLOG_FMT_TEXT;

// A handle whose pair renders through the sample library, as the examples'.
class SampleHandle {
public:
    SampleHandle() {
        orvoLogCfgSetLocalizer(kProduct, kOriginator, ORVOLOG_BENCH_SAMPLE_PLUGIN, "storeman",
                               ORVOLOG_BENCH_EXAMPLES_L10N_DIR, "Storeman", "DockScan");
        handle_ = orvoLogCreateHandle();
    }
    ~SampleHandle() {
        RemoveAllLocalizers(&handle_->registry);
        orvoLogDestroyHandle(handle_);
        orvoLogCfgClear();
    }
    LogHandle *get() const { return handle_; }

private:
    LogHandle *handle_;
};

// The allocations of a loop: the core's allocator's (its counter) and the
// whole process's (every malloc, the plug-in's and ICU's too; -1 where they
// are not counted), reported per line.
class AllocationCounters {
public:
    AllocationCounters()
        : core_(orvoLogTestCount(ORVOLOG_COUNT_ALLOC)), process_(processAllocations()) {}
    void report(benchmark::State &state) const {
        const auto lines = static_cast<double>(state.iterations());
        state.counters["allocs/line"] =
            static_cast<double>(orvoLogTestCount(ORVOLOG_COUNT_ALLOC) - core_) / lines;
        if (process_ >= 0)
            state.counters["mallocs/line"] = static_cast<double>(processAllocations() - process_) / lines;
    }

private:
    long core_;
    long process_;
};

LogMessage *makeApplicationMessage() { return makeMessage(ORVOLOG_MSG_APPLICATION); }

// The named zone of the cases that show a zone's offset; the peers take it
// as the process's local time zone (TZ), set in main.
constexpr char kNamedZone[] = "Europe/Berlin";

// A line case and what its peers print: the date and time from the
// message's timestamp (the C locale's "%x", MM/DD/YY, then HH:MM:SS.mmm),
// then `between` and `text` as literals, which the peers have no fields
// for. The start-up check proves each peer's line equal to the library's.
struct LineCase {
    const char *name;
    LogMessage *(*make)();
    uint32_t flags;
    bool withHandle;
    const char *zone;
    const char *between;
    const char *text;
};

constexpr char kLisText[] = "Bestand von SKU-7731 in Lagerplatz B-14 auf 12 Stück gesunken";
constexpr char kAuditText[] = "Zugriff auf console für Benutzer admin verweigert (Vorgang: 10.0.0.5)";

const LineCase kLineCases[] = {
    {"BM_HeaderWithoutLabels", makeApplicationMessage, kHeaderWithoutLabels, false, "UTC", " 1001 7 PID:4242 TID:17 File ID:3 ", kText},
    {"BM_HeaderWithLabels", makeApplicationMessage, kHeaderWithLabels, false, "UTC", " [Anwendung] 1001 7 PID:4242 TID:17 File ID:3 [Warnung] ", kText},
    {"BM_DefaultFields", makeApplicationMessage, kDefaultFields, true, "UTC", " [Anwendung] Storeman DockScan [kein Kontext] [Warnung] [backup-agent] ", kText},
    {"BM_DefaultFieldsNamedZone", makeApplicationMessage, kDefaultFields, true, kNamedZone, " [Anwendung] Storeman DockScan [kein Kontext] [Warnung] [backup-agent] ", kText},
    {"BM_LisText", makeLisMessage, kDefaultFields, true, "UTC", " [Anwendung] Storeman DockScan [kein Kontext] [Warnung] Q-7-1001 [backup-agent] ", kLisText},
    {"BM_AuditLine", makeAuditMessage, kDefaultFields, true, "UTC", " [Audit] Storeman DockScan [kein Kontext] [admin] [SUCCESS] ", kAuditText},
};

bool inUtc(const LineCase &c) { return std::strcmp(c.zone, "UTC") == 0; }

// The library's line of a case, made as its loop makes it ("" if none).
std::string projectLine(const LineCase &c, LogHandle *handle, const LogMessage *m) {
    char *line = nullptr;
    if (orvoLogFormatMessage(handle, "de", c.zone, c.flags, m, &line) != ORVOLOG_OK) return "";
    std::string text(line);
    orvoLogFree(line);
    return text;
}

void lineCase(benchmark::State &state, const LineCase &c) {
    SampleHandle sample;
    LogHandle *handle = c.withHandle ? sample.get() : nullptr;
    LogMessage *m = c.make();
    // The first line, outside the timing, opens the bundle and makes the
    // localizer.
    const std::string first = projectLine(c, handle, m);
    if (first.empty()) {
        state.SkipWithError("no line");
    } else {
        state.SetLabel(std::to_string(first.size()) + " bytes");
        char *line = nullptr;
        const AllocationCounters counters;
        for (auto _ : state) {
            orvoLogFormatMessage(handle, "de", c.zone, c.flags, m, &line);
            benchmark::DoNotOptimize(line);
            orvoLogFree(line);
        }
        counters.report(state);
    }
    orvoLogDestroyMessage(m);
}

// ---- Peers ---------------------------------------------------------------

// spdlog's pattern formatter, formatter and message reused, no sink: %D and
// %T.%e from the message's time (UTC, or the local zone for a named zone),
// the rest as literals and the text as the message.
class SpdlogPeer {
public:
    explicit SpdlogPeer(const LineCase &c)
        : formatter_(pattern(c), inUtc(c) ? spdlog::pattern_time_type::utc : spdlog::pattern_time_type::local, ""),
          message_(spdlog::log_clock::time_point(std::chrono::milliseconds(kTimestamp)), spdlog::source_loc{}, "",
                   spdlog::level::warn, c.text) {}
    void format(spdlog::memory_buf_t &buffer) {
        buffer.clear();
        formatter_.format(message_, buffer);
    }

private:
    static std::string pattern(const LineCase &c) {
        std::string escaped;
        for (const char *p = c.between; *p != '\0'; ++p) escaped += *p == '%' ? std::string("%%") : std::string(1, *p);
        return "%D %T.%e" + escaped + "%v";
    }
    spdlog::pattern_formatter formatter_;
    spdlog::details::log_msg message_;
};

std::string spdlogLine(const LineCase &c) {
    SpdlogPeer peer(c);
    spdlog::memory_buf_t buffer;
    peer.format(buffer);
    return std::string(buffer.data(), buffer.size());
}

void BM_PeerSpdlog(benchmark::State &state, const LineCase &c) {
    SpdlogPeer peer(c);
    spdlog::memory_buf_t buffer;
    peer.format(buffer);
    state.SetLabel(std::to_string(buffer.size()) + " bytes");
    const AllocationCounters counters;
    for (auto _ : state) {
        peer.format(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    counters.report(state);
}

// The whole line by one snprintf into a new block, the time broken down by
// gmtime_r (localtime_r for a named zone) for each line.
char *snprintfLine(const LineCase &c) {
    const std::time_t seconds = static_cast<std::time_t>(kTimestamp / 1000);
    std::tm parts{};
    if (inUtc(c))
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char *line = static_cast<char *>(std::malloc(256));
    std::snprintf(line, 256, "%02d/%02d/%02d %02d:%02d:%02d.%03d%s%s", parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_year % 100, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(kTimestamp % 1000),
                  c.between, c.text);
    return line;
}

void BM_PeerSnprintf(benchmark::State &state, const LineCase &c) {
    const AllocationCounters counters;
    for (auto _ : state) {
        char *line = snprintfLine(c);
        benchmark::DoNotOptimize(line);
        std::free(line);
    }
    counters.report(state);
}

// The least any line of the header without labels costs through the core's
// C interface, whoever writes it: each field the line shows read by its
// accessor (the time, the pair, the PID, TID and file id, the LIS whose text
// id makes the UMI, the text), the numbers written, the date and time of a
// second kept from line to line (UTC, so no zone at all), and the line
// handed out in a new block of the core's allocator at its final size. It
// prints the library's line, and is the bound under that interface that no
// implementation can go below: spdlog copies one literal into a buffer it
// keeps, which the interface does not allow.
class InterfaceFloor {
public:
    char *line(const LogMessage *m) {
        int64_t ms = 0;
        orvoLogGetMsgTimestamp(m, &ms);
        char header[256];
        char *at = header;
        const int64_t seconds = ms / 1000;
        if (seconds != second_) {
            const std::time_t whole = static_cast<std::time_t>(seconds);
            std::tm parts{};
            gmtime_r(&whole, &parts);
            secondLength_ = std::strftime(secondText_, sizeof secondText_, "%x %H:%M:%S.", &parts);
            second_ = seconds;
        }
        at = std::copy_n(secondText_, secondLength_, at);
        const int millis = static_cast<int>(ms % 1000);
        *at++ = static_cast<char>('0' + millis / 100);
        *at++ = static_cast<char>('0' + millis / 10 % 10);
        *at++ = static_cast<char>('0' + millis % 10);
        uint32_t originator = 0;
        const auto id = [&](const char *label, size_t labelLength, uint32_t value) {
            *at++ = ' ';
            at = std::copy_n(label, labelLength, at);
            at = std::to_chars(at, header + sizeof header, value).ptr;
        };
        uint32_t value = 0;
        orvoLogGetMsgProductId(m, &value);
        id("", 0, value);
        orvoLogGetMsgOriginatorId(m, &originator);
        id("", 0, originator);
        orvoLogGetMsgPid(m, &value);
        id("PID:", 4, value);
        orvoLogGetMsgTid(m, &value);
        id("TID:", 4, value);
        orvoLogGetMsgFid(m, &value);
        id("File ID:", 8, value);
        *at++ = ' ';
        const LIS *lis = nullptr;
        uint32_t textId = 0;
        if (orvoLogGetMsgLis(m, &lis) == 0) orvoLisGetTextId(lis, &textId);
        if (originator != 0 && textId != 0) {
            char umi[kUmiCapacity];
            at = std::copy_n(umi, orvoLog_fstrncatumi(originator, textId, umi, sizeof umi), at);
            *at++ = ' ';
        }
        const char *text = "";
        orvoLogGetMsgText(m, &text);
        const size_t headerLength = static_cast<size_t>(at - header);
        const size_t textLength = std::strlen(text);
        auto *out = static_cast<char *>(orvoLogMalloc(headerLength + textLength + 1));
        std::memcpy(out, header, headerLength);
        std::memcpy(out + headerLength, text, textLength + 1);
        return out;
    }

private:
    static constexpr size_t kUmiCapacity = 32;
    int64_t second_ = INT64_MIN;
    char secondText_[64] = {};
    size_t secondLength_ = 0;
};

const LineCase &floorCase() { return kLineCases[0]; }

std::string floorLine() {
    LogMessage *m = floorCase().make();
    InterfaceFloor floor;
    char *line = floor.line(m);
    std::string text(line);
    orvoLogFree(line);
    orvoLogDestroyMessage(m);
    return text;
}

void BM_FloorOfTheInterface(benchmark::State &state) {
    LogMessage *m = floorCase().make();
    InterfaceFloor floor;
    const AllocationCounters counters;
    for (auto _ : state) {
        char *line = floor.line(m);
        benchmark::DoNotOptimize(line);
        orvoLogFree(line);
    }
    counters.report(state);
    orvoLogDestroyMessage(m);
}

// Each peer's line is the library's, or the benchmark does not run: both
// lines are printed and false returned.
bool peersPrintTheLines() {
    bool same = true;
    for (const LineCase &c : kLineCases) {
        SampleHandle sample;
        LogMessage *m = c.make();
        const std::string project = projectLine(c, c.withHandle ? sample.get() : nullptr, m);
        orvoLogDestroyMessage(m);
        char *line = snprintfLine(c);
        const std::pair<const char *, std::string> peers[] = {{"spdlog", spdlogLine(c)}, {"snprintf", line}};
        std::free(line);
        const std::string floor = &c == &floorCase() ? floorLine() : project;
        const std::pair<const char *, std::string> checked[] = {peers[0], peers[1], {"interface's floor", floor}};
        for (const auto &[peer, text] : checked) {
            if (text == project) continue;
            std::fprintf(stderr, "bench_format: the %s peer of %s prints another line\n  library: %s\n  %-8s %s\n",
                         peer, c.name + 3, project.c_str(), (std::string(peer) + ":").c_str(), text.c_str());
            same = false;
        }
    }
    return same;
}

// Calls that hand out one text, after a first call outside the timing.
template <typename Call>
void textLoop(benchmark::State &state, Call call) {
    char *text = nullptr;
    call(&text);
    orvoLogFree(text);
    for (auto _ : state) {
        call(&text);
        benchmark::DoNotOptimize(text);
        orvoLogFree(text);
    }
}

// The first call of a process, as far as one process can repeat it: the
// bundle slot emptied, so the call searches the folder and opens the bundle.
void BM_FirstCallAfterCleanup(benchmark::State &state) {
    LogMessage *m = makeMessage(ORVOLOG_MSG_APPLICATION);
    textLoop(state, [m](char **line) {
        orvoLog_cleanup(0);
        return orvoLogFormatMessage(nullptr, "de", "UTC", kHeaderWithLabels, m, line);
    });
    orvoLogDestroyMessage(m);
}

// The exported label getters and the status text.
struct TextCase {
    const char *name;
    int (*call)(char **out);
};

constexpr TextCase kTextCases[] = {
    {"BM_GetLocalizedMsgType", [](char **out) { return orvoLogGetLocalizedMsgType("de", ORVOLOG_MSG_APPLICATION, out); }},
    {"BM_GetLocalizedSeverity", [](char **out) { return orvoLogGetLocalizedSeverity("de", 2, out); }},
    {"BM_GetLocalizedContextErr", [](char **out) { return orvoLogGetLocalizedContextErr("de", out); }},
    {"BM_GetErrorMessage", [](char **out) { return orvoLogGetErrorMessage(ORVOLOG_E_L10N_LIB, out); }},
};

// A configuration file of 80,000 [[context]] tables loaded into a new handle:
// linear in the file's size.
void BM_LoadManyContexts(benchmark::State &state) {
    char path[] = "/tmp/bench_contexts_XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::FILE *file = fdopen(descriptor, "w");
    for (int token = 1; token <= 80000; ++token)
        std::fprintf(file, "[[context]]\ntoken = %d\ntitle = \"Context %d\"\n", token, token);
    std::fclose(file);
    char error[256];
    for (auto _ : state) {
        LogHandle *handle = orvoLogCreateHandle();
        if (orvoLogCfgLoadFile(path, handle, error, sizeof error) != 0) state.SkipWithError(error);
        orvoLogDestroyHandle(handle);
    }
    std::remove(path);
}

// The LIS texts of the examples' records (examples/records.jsonl), which the
// sample library renders for the tool: 1001 is BM_LisText's; 1004 takes
// dates (also in a named zone, whose rules come from the time-zone
// database), 1006 a plural at the top level. A case with a second LIS
// alternates the two, so that no line shows the second of the line before.
struct SampleLisCase {
    const char *name;
    LIS *(*make)();
    const char *zone = "UTC";
    LIS *(*other)() = nullptr;
};

LIS *makeSampleLis1004() {
    LIS *lis = orvoLisCreate(1004);
    orvoLisAddInt64(lis, 1797912900000);
    orvoLisAddInt64(lis, 18342);
    return lis;
}

LIS *makeSampleLis1004NextDay() {
    LIS *lis = orvoLisCreate(1004);
    orvoLisAddInt64(lis, 1797999301000);
    orvoLisAddInt64(lis, 18343);
    return lis;
}

const SampleLisCase kSampleLisCases[] = {
    {"BM_SamplePluginFormat", [] {
         LIS *lis = orvoLisCreate(1001);
         orvoLisAddUtf8String(lis, "SKU-7731");
         orvoLisAddNativeString(lis, "B-14");
         orvoLisAddInt64(lis, 12);
         return lis;
     }},
    {"BM_SamplePluginFormat_1002", [] {
         LIS *lis = orvoLisCreate(1002);
         orvoLisAddUtf8String(lis, "SHP-4711");
         orvoLisAddDouble(lis, 1284.5);
         return lis;
     }},
    {"BM_SamplePluginFormat_1003", [] {
         LIS *lis = orvoLisCreate(1003);
         orvoLisAddWString(lis, L"Zo\u00EB \u00C5ngstr\u00F6m");
         orvoLisAddUtf8String(lis, "T-03");
         return lis;
     }},
    {"BM_SamplePluginFormat_1004", makeSampleLis1004},
    {"BM_SamplePluginFormat_1004_NamedZone", makeSampleLis1004, "Europe/Berlin"},
    {"BM_SamplePluginFormat_1004_EachLineAnotherDay", makeSampleLis1004, "UTC", makeSampleLis1004NextDay},
    {"BM_SamplePluginFormat_1005", [] {
         LIS *lis = orvoLisCreate(1005);
         orvoLisAddDouble(lis, 9.4);
         orvoLisAddDouble(lis, 8.0);
         return lis;
     }},
    {"BM_SamplePluginFormat_1006", [] {
         LIS *lis = orvoLisCreate(1006);
         orvoLisAddInt64(lis, 3);
         orvoLisAddUtf8String(lis, "D2");
         return lis;
     }},
};

// The sample library's share of the lines with its texts: its format entry
// point alone on one of the examples' LIS (1001 is BM_LisText's) and their
// catalog (de, UTC unless the case names a zone), loaded and resolved
// through the core as the formatting library does, the text handed back
// each time.
void BM_SamplePluginFormat(benchmark::State &state, const SampleLisCase &c) {
    void *library = nullptr;
    char *key = nullptr;
    void *entries[4] = {};
    const char *const symbols[4] = {"orvoExtOpenCatalog", "orvoExtCloseCatalog", "orvoExtFormatMessage",
                                    "orvoExtFreeFormatMessage"};
    if (SharedLibLoad(&library, ORVOLOG_BENCH_SAMPLE_PLUGIN, &key) != 0) {
        state.SkipWithError("no sample library");
        return;
    }
    orvoLogFree(key);
    for (int i = 0; i < 4; ++i) SharedLibResolveFunc(library, symbols[i], &entries[i]);
    const auto open = reinterpret_cast<orvoExtOpenCatalogFn>(entries[0]);
    const auto close = reinterpret_cast<orvoExtCloseCatalogFn>(entries[1]);
    const auto format = reinterpret_cast<orvoExtFormatMessageFn>(entries[2]);
    const auto release = reinterpret_cast<orvoExtFreeFormatMessageFn>(entries[3]);
    orvoExtCatalog catalog = nullptr;
    LIS *lis = c.make();
    LIS *const lists[2] = {lis, c.other != nullptr ? c.other() : lis};
    char *text = nullptr;
    if (open == nullptr || close == nullptr || format == nullptr || release == nullptr ||
        open(&catalog, "storeman", ORVOLOG_BENCH_EXAMPLES_L10N_DIR, "de", c.zone) != 0 || catalog == nullptr ||
        format(catalog, lis, &text) != 0) {
        state.SkipWithError("the sample library does not format");
    } else {
        state.SetLabel(std::to_string(std::strlen(text)) + " bytes");
        release(text);
        size_t line = 0;
        for (auto _ : state) {
            format(catalog, lists[line++ & 1], &text);
            benchmark::DoNotOptimize(text);
            release(text);
        }
    }
    if (catalog != nullptr) close(catalog);
    if (lists[1] != lis) orvoLisDestroy(lists[1]);
    orvoLisDestroy(lis);
    SharedLibUnload(library);
}

// The floor: a block of a line's size and a copy into it.
void BM_PeerMallocMemcpy(benchmark::State &state) {
    char source[150];
    std::memset(source, 'x', sizeof source);
    benchmark::DoNotOptimize(source);
    for (auto _ : state) {
        char *line = static_cast<char *>(std::malloc(sizeof source));
        std::memcpy(line, source, sizeof source);
        benchmark::DoNotOptimize(line);
        std::free(line);
    }
}

}  // namespace

int main(int argc, char **argv) {
    setenv("ORVOLOG_RES_PATH", ORVOLOG_BENCH_RES_DIR, 0);
    // The peers' local time is the named zone's.
    setenv("TZ", kNamedZone, 1);
    tzset();
    if (!peersPrintTheLines()) return 1;
    for (const LineCase &c : kLineCases) {
        benchmark::RegisterBenchmark(c.name, lineCase, c);
        benchmark::RegisterBenchmark((std::string(c.name) + "_PeerSpdlog").c_str(), BM_PeerSpdlog, c);
        benchmark::RegisterBenchmark((std::string(c.name) + "_PeerSnprintf").c_str(), BM_PeerSnprintf, c);
        if (&c == &floorCase())
            benchmark::RegisterBenchmark((std::string(c.name) + "_FloorOfTheInterface").c_str(),
                                         BM_FloorOfTheInterface);
    }
    for (const SampleLisCase &c : kSampleLisCases) benchmark::RegisterBenchmark(c.name, BM_SamplePluginFormat, c);
    benchmark::RegisterBenchmark("BM_FirstCallAfterCleanup", BM_FirstCallAfterCleanup);
    for (const TextCase &c : kTextCases)
        benchmark::RegisterBenchmark(c.name, [call = c.call](benchmark::State &state) { textLoop(state, call); });
    benchmark::RegisterBenchmark("BM_LoadManyContexts", BM_LoadManyContexts)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_PeerMallocMemcpy", BM_PeerMallocMemcpy);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orvoLog_cleanup(1);
    return 0;
}
