// fuzz_record: one JSON record line through the tool's record reader, and
// the message it makes through the line formatter, as orvolog-format does:
// under the full and the default flag word, in two locales, without a handle
// and with one whose registry renders the sample pair's texts through the
// sample localization library (audit texts come from the logging bundle).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "orvoLogFormatMsg.h"
#include "fields.h"
#include "records.h"
#include "sources.h"

namespace {

using namespace orvolog;

constexpr uint32_t kAllFields = 0xFFFFu;
constexpr const char *kLocales[] = {nullptr, "de"};

void formatEveryWay(const LogMessage *message) {
    fuzz::ScopedHandle handle;
    for (LogHandle *with : {static_cast<LogHandle *>(nullptr), handle.get()}) {
        for (uint32_t flags : {kAllFields, tool::kDefaultFields}) {
            for (const char *locale : kLocales) {
                char *line = nullptr;
                if (orvoLogFormatMessage(with, locale, "UTC", flags, message, &line) == ORVOLOG_OK)
                    fuzz::checkLine(line);
                orvoLogFree(line);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::runInput([&] {
        // One line as the tool's line reader hands it out: up to the first
        // newline, followed by the padding the JSON parser reads.
        const auto *text = reinterpret_cast<const char *>(data);
        const void *newline = std::memchr(text, '\n', size);
        const size_t length = newline != nullptr ? static_cast<size_t>(static_cast<const char *>(newline) - text) : size;
        std::vector<char> buffer(length + tool::kLinePadding, '\0');
        if (length != 0) std::memcpy(buffer.data(), text, length);

        tool::RecordReader records;
        std::string error;
        tool::Record record;
        const bool read = records.read(std::string_view(buffer.data(), length), &record, &error);
        if (!read && error.empty()) fuzz::fail("a refused record without a reason");
        if (read != static_cast<bool>(record.message)) fuzz::fail("a record read without its message, or the reverse");
        if (read) formatEveryWay(record.message.get());
    });
    return 0;
}
