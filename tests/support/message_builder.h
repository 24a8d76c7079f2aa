// Messages for formatter tests: a record owned by the test, with the fields
// a case needs, and a call of the line formatter returning the line as text.
#ifndef ORVOLOG_TEST_MESSAGE_BUILDER_H
#define ORVOLOG_TEST_MESSAGE_BUILDER_H

#include <memory>
#include <string>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "test_support.h"

namespace orvolog::test {

struct MessageDeleter {
    void operator()(LogMessage *m) const { orvoLogDestroyMessage(m); }
};
using MessagePtr = std::unique_ptr<LogMessage, MessageDeleter>;

inline MessagePtr makeMessage(int32_t type) {
    MessagePtr m(orvoLogCreateMessage());
    orvoLogSetMsgType(m.get(), type);
    return m;
}

// Gives the message a LIS with textId and no arguments.
inline void setTextId(LogMessage *m, uint32_t textId) { orvoLogSetMsgLis(m, orvoLisCreate(textId)); }

struct FormatResult {
    int status;
    bool hasLine;
    std::string line;
};

// LogFormatMessage into a sentinel-filled out place; the line is released.
inline FormatResult formatLine(const LogMessage *m, uint32_t flags, const char *locale = nullptr,
                               const char *timeZone = nullptr, LocalizerRegistry *registry = nullptr,
                               const ContextTitleList *titles = nullptr,
                               const LocalizationOverride *override_ = nullptr,
                               const char *resourceDir = nullptr) {
    char *line = sentinel<char>();
    FormatResult result{LogFormatMessage(registry, titles, locale, timeZone, flags, resourceDir, m,
                                         override_, &line),
                        false, {}};
    if (line != sentinel<char>() && line != nullptr) {
        result.hasLine = true;
        result.line = line;
        orvoLogFree(line);
    }
    return result;
}

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_MESSAGE_BUILDER_H
