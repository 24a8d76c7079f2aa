// The line formatter: one log message record into one display line, a header
// of the fields the flag word chooses, in a fixed order, followed by the body.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core_alloc.h"
#include "formatter.h"

namespace orvolog {
namespace {

constexpr size_t kTimeScratchSize = 80;

// The message's timestamp split for the date and time fields.
struct MessageTime {
    int64_t seconds = 0;  // floor of milliseconds / 1000
    int millis = 0;       // always 0 to 999
    bool calendarValid = false;
    struct tm calendar{};
};

MessageTime readMessageTime(const LineRequest &request) {
    MessageTime time;
    int64_t ms = 0;
    orvoLogGetMsgTimestamp(request.message, &ms);
    // Floor division, so that a time before the epoch still has 0 to 999
    // milliseconds (the millisecond before the epoch is 23:59:59.999).
    time.seconds = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --time.seconds;
    }
    time.millis = static_cast<int>(rest);

    int32_t offset = 0;
    if (request.timeZone != nullptr && ZoneOffsetAt(request.timeZone, time.seconds, &offset))
        time.calendarValid = orvoLogOs_gmtime_r(time.seconds + static_cast<int64_t>(offset), &time.calendar) == 0;
    else
        time.calendarValid = orvoLogOs_localtime_r(time.seconds, &time.calendar) == 0;
    return time;
}

// The date or time of day by strftime; a time the calendar cannot hold shows
// as "@" and its seconds since the epoch, so a reader still sees the value.
void formatCalendar(const MessageTime &time, const char *format, char (&scratch)[kTimeScratchSize]) {
    std::memset(scratch, 0, sizeof scratch);
    if (time.calendarValid)
        std::strftime(scratch, sizeof scratch, format, &time.calendar);
    else
        std::snprintf(scratch, sizeof scratch, "@%" PRId64, time.seconds);
}

// Everything a header row may need.
struct HeaderContext {
    const LineRequest &request;
    const MessageTime &time;
};

using RowAppender = void (*)(const HeaderContext &);

uint32_t readId(int (*accessor)(const LogMessage *, uint32_t *), const LogMessage *message) {
    uint32_t id = 0;  // an id the record lacks shows as 0
    accessor(message, &id);
    return id;
}

void appendId(const HeaderContext &c, const char *format, int (*accessor)(const LogMessage *, uint32_t *)) {
    fstrncat(c.request.header, kHeaderCapacity, format,
             static_cast<unsigned long>(readId(accessor, c.request.message)));
}

void appendDate(const HeaderContext &c) {
    char scratch[kTimeScratchSize];
    formatCalendar(c.time, "%x", scratch);
    fstrncat(c.request.header, kHeaderCapacity, "%s ", scratch);
}

void appendTime(const HeaderContext &c) {
    char scratch[kTimeScratchSize];
    formatCalendar(c.time, "%H:%M:%S", scratch);
    fstrncat(c.request.header, kHeaderCapacity, "%s.%03d ", scratch, c.time.millis);
}

void appendMsgType(const HeaderContext &c) { AppendMsgTypeLabel(c.request); }
void appendProductName(const HeaderContext &c) { AppendShortName(c.request, ORVOLOG_SHORT_NAME_PRODUCT); }
void appendProductId(const HeaderContext &c) { appendId(c, "%lu ", orvoLogGetMsgProductId); }
void appendOriginatorName(const HeaderContext &c) { AppendShortName(c.request, ORVOLOG_SHORT_NAME_ORIGINATOR); }
void appendOriginatorId(const HeaderContext &c) { appendId(c, "%lu ", orvoLogGetMsgOriginatorId); }
void appendPid(const HeaderContext &c) { appendId(c, "PID:%lu ", orvoLogGetMsgPid); }
void appendTid(const HeaderContext &c) { appendId(c, "TID:%lu ", orvoLogGetMsgTid); }
void appendFileId(const HeaderContext &c) { appendId(c, "File ID:%lu ", orvoLogGetMsgFid); }

void appendContextTitle(const HeaderContext &c) {
    AppendContextTitle(c.request.header, kHeaderCapacity, c.request.message, c.request.locale,
                       c.request.contextTitles);
}

void appendContextAttrToken(const HeaderContext &c) { AppendContextAttrToken(c.request); }
void appendSeverity(const HeaderContext &c) { AppendSeverityLabel(c.request); }

// Debug and diagnostic messages only, and only when the core yields a level.
void appendLevel(const HeaderContext &c) {
    int (*accessor)(const LogMessage *, int32_t *) = nullptr;
    if (c.request.msgType == ORVOLOG_MSG_DEBUG) accessor = orvoLogGetMsgDebugLevel;
    else if (c.request.msgType == ORVOLOG_MSG_DIAGNOSTIC) accessor = orvoLogGetMsgDiagLevel;
    int32_t level = 0;
    if (accessor != nullptr && accessor(c.request.message, &level) == 0)
        fstrncat(c.request.header, kHeaderCapacity, "%d ", static_cast<int>(level));
}

// Never for audit messages, whose text id is an audit number.
void appendUmi(const HeaderContext &c) {
    if (c.request.msgType == ORVOLOG_MSG_AUDIT) return;
    const uint32_t originator = readId(orvoLogGetMsgOriginatorId, c.request.message);
    const LIS *lis = nullptr;
    uint32_t textId = 0;  // unreadable counts as none
    if (orvoLogGetMsgLis(c.request.message, &lis) == 0) orvoLisGetTextId(lis, &textId);
    orvoLog_fstrncatumi(originator, textId, c.request.header, kHeaderCapacity);
}

// The attribution of debug, diagnostic and application messages.
void appendWho(const HeaderContext &c) {
    int (*accessor)(const LogMessage *, const char **) = nullptr;
    switch (c.request.msgType) {
    case ORVOLOG_MSG_DEBUG: accessor = orvoLogGetMsgDebugAttrWho; break;
    case ORVOLOG_MSG_DIAGNOSTIC: accessor = orvoLogGetMsgDiagAttrWho; break;
    case ORVOLOG_MSG_APPLICATION: accessor = orvoLogGetMsgAppAttrWho; break;
    default: return;
    }
    const char *who = nullptr;
    accessor(c.request.message, &who);
    if (who != nullptr) fstrncat(c.request.header, kHeaderCapacity, "[%s] ", who);
}

// The header's fields in the order they appear, whatever the order of the
// bits; a row appends under any of its bits (the file id under PID or TID).
struct HeaderRow {
    uint32_t bits;
    RowAppender append;
};

constexpr HeaderRow kHeaderRows[] = {
    {ORVOLOG_FMT_DATE, appendDate},
    {ORVOLOG_FMT_TIME, appendTime},
    {ORVOLOG_FMT_MSGTYPE, appendMsgType},
    {ORVOLOG_FMT_PRODUCT_NAME, appendProductName},
    {ORVOLOG_FMT_PRODUCT_ID, appendProductId},
    {ORVOLOG_FMT_ORIGINATOR_NAME, appendOriginatorName},
    {ORVOLOG_FMT_ORIGINATOR_ID, appendOriginatorId},
    {ORVOLOG_FMT_PID, appendPid},
    {ORVOLOG_FMT_TID, appendTid},
    {ORVOLOG_FMT_PID | ORVOLOG_FMT_TID, appendFileId},
    {ORVOLOG_FMT_CONTEXT, appendContextTitle},
    {ORVOLOG_FMT_CONTEXT_TOKEN, appendContextAttrToken},
    {ORVOLOG_FMT_SEVERITY, appendSeverity},
    {ORVOLOG_FMT_LEVEL, appendLevel},
    {ORVOLOG_FMT_UMI, appendUmi},
    {ORVOLOG_FMT_WHO, appendWho},
};

// The body: the plain text, or for a LIS with a text id the rendered text.
// 0 with *body (null for none); any other status ends the call.
int makeBody(const LineRequest &request, char **body) {
    const LIS *lis = nullptr;
    if (orvoLogGetMsgLis(request.message, &lis) == 0 && lis != nullptr && lis->textId != 0)
        return RenderLisBody(request, lis, body);
    const char *text = nullptr;
    orvoLogGetMsgText(request.message, &text);
    *body = orvoLogSafeStrdup(text);  // a copy that cannot be made leaves no body
    return ORVOLOG_OK;
}

}  // namespace
}  // namespace orvolog

using namespace orvolog;

extern "C" {

ORVOLOG_API int LogFormatMessage(LocalizerRegistry *registry, const ContextTitleList *contextTitles,
                                 const char *locale, const char *timeZone, uint32_t flags,
                                 const char *resourceDir, const LogMessage *message,
                                 const LocalizationOverride *override_, char **outLine) {
    if (message == nullptr || outLine == nullptr) return ORVOLOG_E_INVALID_ARG;

    char header[kHeaderCapacity];
    std::memset(header, 0, sizeof header);
    LineRequest request{registry, contextTitles, locale, timeZone, resourceDir,
                        message, override_, -1, header};
    orvoLogGetMsgType(message, &request.msgType);

    MessageTime time;
    if ((flags & (ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE)) != 0) time = readMessageTime(request);
    const HeaderContext context{request, time};
    for (const HeaderRow &row : kHeaderRows)
        if ((flags & row.bits) != 0) row.append(context);

    CoreText body;
    if ((flags & ORVOLOG_FMT_TEXT) != 0) {
        const int status = makeBody(request, body.out());
        if (status != ORVOLOG_OK) return status;
    }

    const size_t headerLength = std::strlen(header);
    const size_t bodyLength = body ? std::strlen(body.get()) : 0;
    auto *line = static_cast<char *>(allocZeroed(headerLength + bodyLength + 5, 1));
    if (line == nullptr) {
        *outLine = nullptr;
        return ORVOLOG_E_FAILED;
    }
    std::memcpy(line, header, headerLength);
    if (bodyLength != 0) std::memcpy(line + headerLength, body.get(), bodyLength);
    *outLine = line;
    return ORVOLOG_OK;
}

ORVOLOG_API int orvoLogFormatMessageEx(LogHandle *handle, const char *locale, const char *timeZone,
                                       uint32_t flags, const char *resourceDir,
                                       const LogMessage *message, char **outLine) {
    LocalizerRegistry *registry = handle != nullptr ? &handle->registry : nullptr;
    const ContextTitleList *titles = handle != nullptr ? &handle->contextTitles : nullptr;
    return LogFormatMessage(registry, titles, locale, timeZone, flags, resourceDir, message,
                            nullptr, outLine);
}

ORVOLOG_API int orvoLogFormatMessage(LogHandle *handle, const char *locale, const char *timeZone,
                                     uint32_t flags, const LogMessage *message, char **outLine) {
    return orvoLogFormatMessageEx(handle, locale, timeZone, flags, nullptr, message, outLine);
}

ORVOLOG_API size_t orvoLog_fstrncatumi(uint32_t originatorId, uint32_t textId, char *buffer,
                                       size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    if (originatorId != 0 && textId != 0) {
        if (textId > 0xFFFFu)
            fstrncat(buffer, capacity, "Q-%lu-%lu-%lu ", static_cast<unsigned long>(originatorId),
                     static_cast<unsigned long>(textId >> 16), static_cast<unsigned long>(textId & 0xFFFFu));
        else
            fstrncat(buffer, capacity, "Q-%lu-%lu ", static_cast<unsigned long>(originatorId),
                     static_cast<unsigned long>(textId));
    }
    return strnlen(buffer, capacity);
}

}  // extern "C"
