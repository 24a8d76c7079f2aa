// fuzz_records: a block of any bytes through the records library's block
// call, as a program using orvoLogRecords.h gives it. The first two bytes of
// the input choose the session: its output form (line, json, json-seq,
// csv), time format (legacy, iso, iso-utc, epoch), zone (UTC, a fixed
// offset each way, a named zone with summer time), the default fields or
// all of them, the block padded or copied, raw texts, colour, the locale
// and whether the session has a handle; the rest is the block. The result
// must hold together (its output ends in a NUL where it says, its reports
// and shown records are in line order within the block, its counts add up)
// and, once the result is freed and the session closed, nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvoLogRecords.h"

namespace {

using namespace orvolog;

constexpr const char *kForms[] = {"line", "json", "json-seq", "csv"};
constexpr const char *kTimeFormats[] = {"legacy", "iso", "iso-utc", "epoch"};
constexpr const char *kZones[] = {"UTC", "UTC+05:30", "GMT-8", "Europe/Berlin"};
constexpr const char kAllFields[] = "all";

// The session the two leading bytes choose.
std::vector<orvoLogRecordsOption> optionsOf(uint8_t first, uint8_t second) {
    std::vector<orvoLogRecordsOption> options = {
        {"output-format", kForms[first & 3u]},
        {"time-format", kTimeFormats[(first >> 2) & 3u]},
        {"tz", kZones[(first >> 4) & 3u]},
    };
    if ((first & 0x40u) != 0) options.push_back({"fields", kAllFields});
    if ((second & 0x01u) != 0) options.push_back({"raw", nullptr});
    if ((second & 0x02u) != 0) options.push_back({"color", nullptr});
    if ((second & 0x04u) != 0) options.push_back({"locale", "de"});
    if ((second & 0x08u) != 0) options.push_back({"no-handle", nullptr});
    return options;
}

// A result that holds together for a block of its lines.
void checkResult(const orvoLogRecordsResult &result) {
    if (result.output == nullptr || result.output[result.outputLength] != '\0')
        fuzz::fail("the output does not end in a NUL where its length says");
    const orvoLogRecordsCounts &counts = result.counts;
    uint64_t line = 0;
    for (uint64_t k = 0; k < result.reportCount; ++k) {
        const orvoLogRecordsReport &report = result.reports[k];
        if (report.line < line || report.line == 0 || report.line > counts.lines)
            fuzz::fail("a report out of line order or outside the block");
        line = report.line;
        // The messages lie in the result's block, which the sanitizer
        // bounds: the NUL of each must be inside it.
        if (report.message == nullptr) fuzz::fail("a report without its message");
        (void)std::strlen(report.message);
    }
    line = 0;
    uint64_t end = 0;
    for (uint64_t k = 0; k < result.shownCount; ++k) {
        const orvoLogRecordsShown &shown = result.shown[k];
        if (shown.line <= line || shown.line > counts.lines) fuzz::fail("a shown record out of line order");
        if (shown.end < end || shown.end > result.outputLength) fuzz::fail("a shown record's output out of place");
        line = shown.line;
        end = shown.end;
    }
    if (result.shownCount != counts.shown) fuzz::fail("the shown records and their count differ");
    if (counts.read > counts.lines || counts.parseFailed > counts.read ||
        counts.shown + counts.filteredOut > counts.read)
        fuzz::fail("the counts of the block do not add up");
    uint64_t byType = 0;
    for (uint64_t count : counts.byType) byType += count;
    uint64_t bySeverity = counts.withoutSeverity + counts.otherSeverity;
    for (uint64_t count : counts.bySeverity) bySeverity += count;
    if (byType != counts.read - counts.parseFailed || bySeverity != byType)
        fuzz::fail("the records by type or severity are not the records that parsed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    fuzz::runInput([&] {
        const std::vector<orvoLogRecordsOption> options = optionsOf(data[0], data[1]);
        orvoLogRecordsSession *session = nullptr;
        char *message = nullptr;
        if (orvoLogRecordsOpenSession(options.data(), static_cast<uint32_t>(options.size()), &session, &message) !=
            ORVOLOG_RECORDS_OK)
            fuzz::fail("a session of known good options cannot be made");
        orvoLogRecordsFree(message);

        char *header = nullptr;
        if (orvoLogRecordsHeader(session, &header) != ORVOLOG_RECORDS_OK) fuzz::fail("no header");
        fuzz::checkLine(header);
        orvoLogRecordsFree(header);

        // Padded: the block in a buffer with the readable bytes after it the
        // reader may read ahead; otherwise exactly the block's bytes, which
        // the library copies.
        const auto *block = reinterpret_cast<const char *>(data + 2);
        const size_t length = size - 2;
        const bool padded = (data[0] & 0x80u) != 0;
        std::vector<char> buffer(length + (padded ? ORVOLOG_RECORDS_PADDING : 0), '\0');
        if (length != 0) std::memcpy(buffer.data(), block, length);

        orvoLogRecordsResult *result = nullptr;
        if (orvoLogRecordsFormat(session, buffer.data(), length, padded ? ORVOLOG_RECORDS_PADDED : 0u, &result) !=
            ORVOLOG_RECORDS_OK)
            fuzz::fail("a block refused");
        checkResult(*result);
        orvoLogRecordsFreeResult(result);
        orvoLogRecordsCloseSession(session);
    });
    return 0;
}
