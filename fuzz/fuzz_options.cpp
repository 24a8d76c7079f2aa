// fuzz_options: one option value that takes an expression (since, until,
// severity, type, fields, tz, product) through the making of a records
// session. The first byte of the input chooses the option (and, for since
// and until, the zone they are read in; for product, the configuration's
// short names; whether the caller asks for a message), the rest up to a NUL
// is its value. The making must keep its contract: a success gives a
// session (which then formats a few records) and at most a warning; a
// failure is a usage or setup status with a message and leaves the session's
// out place as it was; and nothing leaks once the session is closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvoLogCore.h"
#include "orvoLogRecords.h"

namespace {

using namespace orvolog;

constexpr const char *kOptions[] = {"since", "until", "severity", "type", "fields", "tz", "product"};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];
// The zones a time is read in: the process's (UTC), a fixed offset, and
// named zones with summer time either side of Greenwich.
constexpr const char *kTimeZones[] = {nullptr, "UTC+05:30", "Europe/Berlin", "America/New_York"};

// Records of each type, severities and products that the filters choose
// among, times either side of the examples' day.
constexpr char kRecords[] =
    "{\"type\":\"debug\",\"time\":1797892800000,\"product\":42,\"originator\":7,\"level\":3,\"text\":\"d\"}\n"
    "{\"type\":\"application\",\"time\":1797892802004,\"product\":42,\"originator\":7,\"context\":5002,"
    "\"severity\":0,\"lis\":{\"id\":1003,\"args\":[{\"wide\":\"Zo\xc3\xab\"},{\"utf8\":\"T-03\"}]}}\n"
    "{\"type\":\"context\",\"time\":1797900000000,\"product\":42,\"originator\":9,\"severity\":3,\"text\":\"c\"}\n"
    "{\"type\":\"audit\",\"time\":1797913320000,\"product\":42,\"originator\":7,\"audit_who\":\"admin\","
    "\"audit_outcome\":0,\"lis\":{\"id\":6,\"args\":[{\"utf8\":\"mgarcia\"},{\"utf8\":\"admin\"}]}}\n"
    "{\"type\":\"diagnostic\",\"time\":-1,\"product\":77,\"originator\":1,\"severity\":4,\"text\":\"e\"}\n";

char *gToolsResDir = nullptr;  // as the process started, restored after each input

// A session made: its header and a few records give their output.
void useSession(orvoLogRecordsSession *session) {
    char *header = nullptr;
    if (orvoLogRecordsHeader(session, &header) != ORVOLOG_RECORDS_OK) fuzz::fail("no header");
    orvoLogRecordsFree(header);
    orvoLogRecordsResult *result = nullptr;
    if (orvoLogRecordsFormat(session, kRecords, sizeof kRecords - 1, 0, &result) != ORVOLOG_RECORDS_OK)
        fuzz::fail("the records refused");
    if (result->counts.read != 5 || result->counts.parseFailed != 0) fuzz::fail("the records not all read");
    orvoLogRecordsFreeResult(result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    orvoLogCfgGetToolsResDir(&gToolsResDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    const char *name = kOptions[(choice & 0x0Fu) % kOptionCount];
    const bool askMessage = (choice & 0x80u) == 0;
    // The value as a C string: the bytes after the first, up to a NUL.
    const auto *bytes = reinterpret_cast<const char *>(data + 1);
    const std::string value(bytes, std::find(bytes, bytes + size - 1, '\0'));

    fuzz::runInput([&] {
        std::vector<orvoLogRecordsOption> options = {{name, value.c_str()}};
        const bool time = std::strcmp(name, "since") == 0 || std::strcmp(name, "until") == 0;
        if (const char *zone = kTimeZones[(choice >> 4) & 3u]; time && zone != nullptr)
            options.push_back({"tz", zone});
        const bool product = std::strcmp(name, "product") == 0;
        if (product && (choice & 0x10u) != 0) options.push_back({"config", fuzz::sampleConfigFile()});

        char place = 0;
        auto *sentinel = reinterpret_cast<orvoLogRecordsSession *>(&place);
        orvoLogRecordsSession *session = sentinel;
        char *message = nullptr;
        const int32_t status = orvoLogRecordsOpenSession(options.data(), static_cast<uint32_t>(options.size()),
                                                         &session, askMessage ? &message : nullptr);
        if (status == ORVOLOG_RECORDS_OK) {
            if (session == sentinel || session == nullptr) fuzz::fail("a session made but not given");
            if (message != nullptr) fuzz::checkLine(message);
            useSession(session);
            orvoLogRecordsCloseSession(session);
        } else {
            if (status != ORVOLOG_RECORDS_E_OPTION && status != ORVOLOG_RECORDS_E_SETUP)
                fuzz::fail("a value refused with a status that is not a usage or setup error");
            if (session != sentinel) fuzz::fail("a failed making changed the session's out place");
            if (askMessage) {
                if (message == nullptr || *message == '\0') fuzz::fail("a value refused without a message");
                fuzz::checkLine(message);
                // The message names the option as the command line does,
                // but for a zone's, which names the zone.
                const std::string named = std::string("--") + name + ": ";
                if (std::strcmp(name, "tz") != 0 && std::strncmp(message, named.c_str(), named.size()) != 0)
                    fuzz::fail("a value refused with a message that does not name its option");
            }
        }
        orvoLogRecordsFree(message);
        // What the configuration file loaded into the core goes with the
        // input.
        orvoLogCfgClear();
    });
    orvoLogCfgSetToolsResDir(gToolsResDir);
    fuzz::configureSamplePairs();
    return 0;
}
