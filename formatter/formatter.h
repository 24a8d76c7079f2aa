// Record formatting: the line formatter and the localized fields and body it
// delegates. Everything here runs inside one call of LogFormatMessage.
#ifndef ORVOLOG_FORMATTER_H
#define ORVOLOG_FORMATTER_H

#include <cstddef>
#include <cstdint>

#include "orvoLogCore.h"

namespace orvolog {

// The header of a line is built in a buffer of this size; with its NUL it
// never passes it, and a field that does not fit is cut.
inline constexpr size_t kHeaderCapacity = 1024;

// What one call of LogFormatMessage works on.
struct LineRequest {
    LocalizerRegistry *registry;           // may be null
    const ContextTitleList *contextTitles; // may be null
    const char *locale;                    // may be null
    const char *timeZone;                  // may be null
    const char *resourceDir;               // may be null
    const LogMessage *message;
    const LocalizationOverride *override_; // may be null
    int32_t msgType;                       // as read at the start; -1 when unreadable
    char *header;                          // kHeaderCapacity bytes
};

// Localized header fields, each appended to the header under its flag.
void AppendMsgTypeLabel(const LineRequest &request);
void AppendShortName(const LineRequest &request, uint16_t item);
void AppendContextTitle(char *header, size_t capacity, const LogMessage *message,
                        const char *locale, const ContextTitleList *list);
void AppendContextAttrToken(const LineRequest &request);
void AppendSeverityLabel(const LineRequest &request);

// The body of a message whose LIS carries a text id. 0 with *body a new
// block of the core's allocator, or null for a line without body; any other
// status ends the call with that status and no line.
int RenderLisBody(const LineRequest &request, const LIS *lis, char **body);

// The offset (seconds east of UTC) in force in zone at the instant seconds
// after the epoch: false when the core does not understand the zone, which
// then gives local time. A zone that ICU knows gives the offset its rules
// give at that instant; a fixed offset the core's value.
bool ZoneOffsetAt(const char *zone, int64_t seconds, int32_t *offset);

// Deletes every kept ICU zone object and makes every thread's kept period
// stale; for orvoLog_cleanup, before ICU is released.
void ReleaseZoneCache();

}  // namespace orvolog

#endif  // ORVOLOG_FORMATTER_H
