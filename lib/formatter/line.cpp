// The line formatter: one log message record into one display line, a header
// of the fields the flag word chooses, in a fixed order, followed by the body.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "common/core_alloc.h"
#include "formatter/formatter.h"
#include "common/platform.h"

namespace orvolog {
namespace {

constexpr size_t kTimeScratchSize = 80;
constexpr size_t kClockLength = 8;  // "HH:MM:SS"

// The message's timestamp split for the date and time fields.
struct MessageTime {
    int64_t seconds = 0;  // floor of milliseconds / 1000
    int millis = 0;       // always 0 to 999
    const struct tm *calendar = nullptr;  // null: outside the calendar
    const char *clock = nullptr;          // "HH:MM:SS" of the calendar
};

// Each thread keeps its last broken-down second, keyed by the seconds handed
// to the breakdown (the zone's offset already added) and by local time or
// not, with the C library's local zone; and the date text of its day, keyed
// also by the runtime's current date format, so that a change of LC_TIME is
// seen. Lines of the same second, or of the same day, reuse them. Only plain
// values: a thread's end releases nothing.
struct ThreadCalendar {
    bool valid;
    bool local;
    int64_t seconds;
    platform::LocalZoneKey localZone;
    bool calendarValid;
    struct tm calendar;
    char clock[kClockLength + 1];

    bool dateValid;
    int dateYear, dateYearDay;
    const char *dateFormat;
    char dateFormatText[64];
    char date[kTimeScratchSize];
    size_t dateLength;
};
thread_local ThreadCalendar tCalendar{};

void WriteTwoDigits(char *out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Days since the epoch, rounded down.
int64_t FloorDays(int64_t seconds) {
    constexpr int64_t kDay = 86400;
    return seconds / kDay - (seconds % kDay < 0 ? 1 : 0);
}

// The calendar of seconds (local or UTC), broken down once a second (a UTC
// one once a day, its time of day moved on after that).
const ThreadCalendar &CalendarOf(int64_t seconds, bool local) {
    ThreadCalendar &cache = tCalendar;
    const platform::LocalZoneKey zone = local ? platform::CurrentLocalZone() : platform::LocalZoneKey{};
    if (cache.valid && cache.seconds == seconds && cache.local == local && (!local || cache.localZone == zone))
        return cache;
    // A UTC second of the day already broken down differs from it only in
    // its time of day.
    const bool sameUtcDay = cache.valid && cache.calendarValid && !cache.local && !local &&
                            FloorDays(cache.seconds) == FloorDays(seconds);
    cache.valid = true;
    const int64_t previous = cache.seconds;
    cache.seconds = seconds;
    cache.local = local;
    cache.localZone = zone;
    if (sameUtcDay) {
        const int64_t secondOfDay = cache.calendar.tm_hour * 3600 + cache.calendar.tm_min * 60 +
                                    cache.calendar.tm_sec + (seconds - previous);
        cache.calendar.tm_hour = static_cast<int>(secondOfDay / 3600);
        cache.calendar.tm_min = static_cast<int>(secondOfDay / 60 % 60);
        cache.calendar.tm_sec = static_cast<int>(secondOfDay % 60);
    } else {
        cache.calendarValid = (local ? orvoLogOs_localtime_r(seconds, &cache.calendar)
                                     : orvoLogOs_gmtime_r(seconds, &cache.calendar)) == 0;
    }
    if (cache.calendarValid) {
        WriteTwoDigits(cache.clock, cache.calendar.tm_hour);
        cache.clock[2] = ':';
        WriteTwoDigits(cache.clock + 3, cache.calendar.tm_min);
        cache.clock[5] = ':';
        WriteTwoDigits(cache.clock + 6, cache.calendar.tm_sec);
        cache.clock[kClockLength] = '\0';
    }
    return cache;
}

MessageTime ReadMessageTime(const LineRequest &request) {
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
    const bool zoned = request.timeZone != nullptr && ZoneOffsetAt(request.timeZone, time.seconds, &offset);
    const ThreadCalendar &cache = CalendarOf(zoned ? time.seconds + static_cast<int64_t>(offset) : time.seconds,
                                             !zoned);
    if (cache.calendarValid) {
        time.calendar = &cache.calendar;
        time.clock = cache.clock;
    }
    return time;
}

// A time the calendar cannot hold shows as "@" and its seconds since the
// epoch, so a reader still sees the value.
size_t FormatOutsideCalendar(const MessageTime &time, char (&scratch)[kTimeScratchSize]) {
    const int length = std::snprintf(scratch, sizeof scratch, "@%" PRId64, time.seconds);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

// The date by strftime "%x", made once a day per thread and date format.
std::string_view DateText(const MessageTime &time) {
    ThreadCalendar &cache = tCalendar;
    const char *format = platform::DateFormatKey();
    const bool sameFormat = cache.dateFormat == format && format != nullptr &&
                            std::strncmp(cache.dateFormatText, format, sizeof cache.dateFormatText) == 0;
    if (!cache.dateValid || !sameFormat || cache.dateYear != time.calendar->tm_year ||
        cache.dateYearDay != time.calendar->tm_yday) {
        cache.dateLength = std::strftime(cache.date, sizeof cache.date, "%x", time.calendar);
        if (cache.dateLength == 0) cache.date[0] = '\0';
        // A format too long to compare whole is not kept.
        const bool keepable = format != nullptr && std::strlen(format) < sizeof cache.dateFormatText;
        cache.dateValid = keepable;
        cache.dateFormat = format;
        if (keepable) std::memcpy(cache.dateFormatText, format, std::strlen(format) + 1);
        cache.dateYear = time.calendar->tm_year;
        cache.dateYearDay = time.calendar->tm_yday;
    }
    return {cache.date, cache.dateLength};
}

// Everything a header row may need.
struct HeaderContext {
    const LineRequest &request;
    const MessageTime &time;
};

using RowAppender = void (*)(const HeaderContext &);

uint32_t ReadId(int (*accessor)(const LogMessage *, uint32_t *), const LogMessage *message) {
    uint32_t id = 0;  // an id the record lacks shows as 0
    accessor(message, &id);
    return id;
}

// One row's id after its label; made per accessor, so that each row calls
// its accessor directly and copies a label of known length.
template <int (*Accessor)(const LogMessage *, uint32_t *), const std::string_view &Label>
void AppendId(const HeaderContext &c) {
    const uint32_t id = ReadId(Accessor, c.request.message);
    HeaderRun out(c.request.header);
    out.append(Label);
    out.appendNumber(id);
    out.append(' ');
}
constexpr std::string_view kNoLabel;
constexpr std::string_view kPidLabel = "PID:";
constexpr std::string_view kTidLabel = "TID:";
constexpr std::string_view kFileIdLabel = "File ID:";

void AppendDate(const HeaderContext &c) {
    char scratch[kTimeScratchSize];
    const std::string_view date =
        c.time.calendar != nullptr ? DateText(c.time) : std::string_view(scratch, FormatOutsideCalendar(c.time, scratch));
    HeaderRun out(c.request.header);
    out.append(date);
    out.append(' ');
}

void AppendTime(const HeaderContext &c) {
    char scratch[kTimeScratchSize];
    const std::string_view clock = c.time.calendar != nullptr
                                       ? std::string_view(c.time.clock, kClockLength)
                                       : std::string_view(scratch, FormatOutsideCalendar(c.time, scratch));
    char millis[5] = {'.', '0', '0', '0', ' '};
    millis[1] = static_cast<char>('0' + c.time.millis / 100);
    WriteTwoDigits(millis + 2, c.time.millis % 100);
    HeaderRun out(c.request.header);
    out.append(clock);
    out.append(millis, sizeof millis);
}

void AppendMsgType(const HeaderContext &c) { AppendMsgTypeLabel(c.request); }
void AppendProductName(const HeaderContext &c) { AppendShortName(c.request, ORVOLOG_SHORT_NAME_PRODUCT); }
void AppendOriginatorName(const HeaderContext &c) { AppendShortName(c.request, ORVOLOG_SHORT_NAME_ORIGINATOR); }
void AppendContext(const HeaderContext &c) { AppendContextTitle(c.request); }
void AppendContextToken(const HeaderContext &c) { AppendContextAttrToken(c.request); }
void AppendSeverity(const HeaderContext &c) { AppendSeverityLabel(c.request); }

// Debug and diagnostic messages only, and only when the core yields a level.
void AppendLevel(const HeaderContext &c) {
    int (*accessor)(const LogMessage *, int32_t *) = nullptr;
    if (c.request.msgType == ORVOLOG_MSG_DEBUG) accessor = orvoLogGetMsgDebugLevel;
    else if (c.request.msgType == ORVOLOG_MSG_DIAGNOSTIC) accessor = orvoLogGetMsgDiagLevel;
    int32_t level = 0;
    if (accessor != nullptr && accessor(c.request.message, &level) == 0) {
        HeaderRun out(c.request.header);
        out.appendNumber(level);
        out.append(' ');
    }
}

// Never for audit messages, whose text id is an audit number.
void AppendUmi(const HeaderContext &c) {
    if (c.request.msgType == ORVOLOG_MSG_AUDIT) return;
    const uint32_t originator = ReadId(orvoLogGetMsgOriginatorId, c.request.message);
    const LIS *lis = nullptr;
    uint32_t textId = 0;  // unreadable counts as none
    if (orvoLogGetMsgLis(c.request.message, &lis) == 0) orvoLisGetTextId(lis, &textId);
    char umi[kUmiCapacity];
    HeaderRun(c.request.header).append(umi, FormatUmi(originator, textId, umi));
}

// The attribution of debug, diagnostic and application messages.
void AppendWho(const HeaderContext &c) {
    int (*accessor)(const LogMessage *, const char **) = nullptr;
    switch (c.request.msgType) {
    case ORVOLOG_MSG_DEBUG: accessor = orvoLogGetMsgDebugAttrWho; break;
    case ORVOLOG_MSG_DIAGNOSTIC: accessor = orvoLogGetMsgDiagAttrWho; break;
    case ORVOLOG_MSG_APPLICATION: accessor = orvoLogGetMsgAppAttrWho; break;
    default: return;
    }
    const char *who = nullptr;
    accessor(c.request.message, &who);
    if (who != nullptr) HeaderRun(c.request.header).appendBracketed(who);
}

// The header's fields in the order they appear, whatever the order of the
// bits; a row appends under any of its bits (the file id under PID or TID).
struct HeaderRow {
    uint32_t bits;
    RowAppender append;
};

constexpr HeaderRow kHeaderRows[] = {
    {ORVOLOG_FMT_DATE, AppendDate},
    {ORVOLOG_FMT_TIME, AppendTime},
    {ORVOLOG_FMT_MSGTYPE, AppendMsgType},
    {ORVOLOG_FMT_PRODUCT_NAME, AppendProductName},
    {ORVOLOG_FMT_PRODUCT_ID, (AppendId<orvoLogGetMsgProductId, kNoLabel>)},
    {ORVOLOG_FMT_ORIGINATOR_NAME, AppendOriginatorName},
    {ORVOLOG_FMT_ORIGINATOR_ID, (AppendId<orvoLogGetMsgOriginatorId, kNoLabel>)},
    {ORVOLOG_FMT_PID, (AppendId<orvoLogGetMsgPid, kPidLabel>)},
    {ORVOLOG_FMT_TID, (AppendId<orvoLogGetMsgTid, kTidLabel>)},
    {ORVOLOG_FMT_PID | ORVOLOG_FMT_TID, (AppendId<orvoLogGetMsgFid, kFileIdLabel>)},
    {ORVOLOG_FMT_CONTEXT, AppendContext},
    {ORVOLOG_FMT_CONTEXT_TOKEN, AppendContextToken},
    {ORVOLOG_FMT_SEVERITY, AppendSeverity},
    {ORVOLOG_FMT_LEVEL, AppendLevel},
    {ORVOLOG_FMT_UMI, AppendUmi},
    {ORVOLOG_FMT_WHO, AppendWho},
};

// The rows under the flags, in the table's order, each called directly (the
// table unrolled at compile time) rather than through its pointer.
template <size_t... Row>
void AppendHeader(const HeaderContext &context, uint32_t flags, std::index_sequence<Row...>) {
    ((((flags & kHeaderRows[Row].bits) != 0) ? kHeaderRows[Row].append(context) : void()), ...);
}

// The body: the plain text, or for a LIS with a text id the rendered text.
// 0 with body (empty for none); any other status ends the call.
int MakeBody(const LineRequest &request, LineBody &body) {
    const LIS *lis = nullptr;
    if (orvoLogGetMsgLis(request.message, &lis) == 0 && lis != nullptr && lis->textId != 0)
        return RenderLisBody(request, lis, body);
    const char *text = nullptr;
    orvoLogGetMsgText(request.message, &text);
    if (text != nullptr) body.add(text);  // the message's own text, copied into the line
    return ORVOLOG_OK;
}

}  // namespace

size_t FormatUmi(uint32_t originatorId, uint32_t textId, char (&out)[kUmiCapacity]) {
    if (originatorId == 0 || textId == 0) return 0;
    char *end = out + kUmiCapacity;
    char *at = out;
    *at++ = 'Q';
    *at++ = '-';
    at = std::to_chars(at, end, originatorId).ptr;
    *at++ = '-';
    if (textId > 0xFFFFu) {
        at = std::to_chars(at, end, textId >> 16).ptr;
        *at++ = '-';
        textId &= 0xFFFFu;
    }
    at = std::to_chars(at, end, textId).ptr;
    *at++ = ' ';
    return static_cast<size_t>(at - out);
}

}  // namespace orvolog

using namespace orvolog;

extern "C" {

ORVOLOG_API int LogFormatMessage(LocalizerRegistry *registry, const ContextTitleList *contextTitles,
                                 const char *locale, const char *timeZone, uint32_t flags,
                                 const char *resourceDir, const LogMessage *message,
                                 const LocalizationOverride *override_, char **outLine) {
    if (message == nullptr || outLine == nullptr) return ORVOLOG_E_INVALID_ARG;

    HeaderText header;
    PairLocalizer messageLocalizer;
    LineRequest request{registry, contextTitles, locale, timeZone, resourceDir,
                        message, override_, -1, header, messageLocalizer};
    orvoLogGetMsgType(message, &request.msgType);

    MessageTime time;
    if ((flags & (ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE)) != 0) time = ReadMessageTime(request);
    const HeaderContext context{request, time};
    AppendHeader(context, flags, std::make_index_sequence<std::size(kHeaderRows)>());

    LineBody body;
    if ((flags & ORVOLOG_FMT_TEXT) != 0) {
        const int status = MakeBody(request, body);
        if (status != ORVOLOG_OK) return status;
    }

    // The line is allocated once, at its final size; the body's pieces go
    // straight into it.
    const size_t bodyLength = body.length();
    auto *line = static_cast<char *>(orvoLogMalloc(header.length() + bodyLength + 1));
    if (line == nullptr) {
        *outLine = nullptr;
        return ORVOLOG_E_FAILED;
    }
    std::memcpy(line, header.data(), header.length());
    body.copyTo(line + header.length());
    line[header.length() + bodyLength] = '\0';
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
    char umi[kUmiCapacity];
    const size_t length = FormatUmi(originatorId, textId, umi);
    if (length != 0) fstrncat(buffer, capacity, "%.*s", static_cast<int>(length), umi);
    return strnlen(buffer, capacity);
}

}  // extern "C"
