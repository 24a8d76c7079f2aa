// The line formatter: flags, field order, ids, time, level, UMI, who, header
// cutting, the plain-text body and the failure statuses.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "message_builder.h"
#include "test_support.h"

namespace orvolog::test {
namespace {

// A debug message with every non-localized field set.
MessagePtr fullDebugMessage() {
    // Every field the flag table can show gets its own value, so a mixed-up field shows in the
    // line at once.
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    // 1005 ms is one second and five milliseconds, which the table expects as 00:00:01.005 in UTC,
    // the milliseconds padded to three digits.
    orvoLogSetMsgTimestamp(m.get(), 1005);
    orvoLogSetMsgProductId(m.get(), 11);
    orvoLogSetMsgOriginatorId(m.get(), 22);
    orvoLogSetMsgPid(m.get(), 33);
    orvoLogSetMsgTid(m.get(), 44);
    orvoLogSetMsgFid(m.get(), 55);
    orvoLogSetMsgDebugLevel(m.get(), 3);
    orvoLogSetMsgDebugAttrWho(m.get(), "alice");
    // 0x10002 has 1 in its upper 16 bits and 2 in its lower, hence the "1-2" at the end of
    // Q-22-1-2.
    setTextId(m.get(), 0x10002);
    return m;
}

// The expected text is the whole line. Each field brings its own trailing space, so a mask of 0
// gives an empty line.
struct FlagCase {
    uint32_t flags;
    const char *expected;
};

// The last row names the flags in the reverse of the printed order, as the mask has no say in the
// order. "File ID:55" comes along with PID or TID and appears once when both are set.
TEST(FlagTable, AppendsTheChosenFieldsInTheFixedOrder) {
    const FlagCase cases[] = {
        FlagCase{0, ""},
        FlagCase{ORVOLOG_FMT_TIME, "00:00:01.005 "},
        FlagCase{ORVOLOG_FMT_DATE, "01/01/70 "},
        FlagCase{ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE, "01/01/70 00:00:01.005 "},
        FlagCase{ORVOLOG_FMT_PRODUCT_ID, "11 "},
        FlagCase{ORVOLOG_FMT_ORIGINATOR_ID, "22 "},
        FlagCase{ORVOLOG_FMT_PID, "PID:33 File ID:55 "},
        FlagCase{ORVOLOG_FMT_TID, "TID:44 File ID:55 "},
        FlagCase{ORVOLOG_FMT_PID | ORVOLOG_FMT_TID, "PID:33 TID:44 File ID:55 "},
        FlagCase{ORVOLOG_FMT_LEVEL, "3 "},
        FlagCase{ORVOLOG_FMT_UMI, "Q-22-1-2 "},
        FlagCase{ORVOLOG_FMT_WHO, "[alice] "},
        // Bits above the low 16 are ignored.
        FlagCase{0xFFFF0000u | ORVOLOG_FMT_PID, "PID:33 File ID:55 "},
        FlagCase{ORVOLOG_FMT_WHO | ORVOLOG_FMT_UMI | ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_TID |
                     ORVOLOG_FMT_PID | ORVOLOG_FMT_ORIGINATOR_ID | ORVOLOG_FMT_PRODUCT_ID |
                     ORVOLOG_FMT_TIME | ORVOLOG_FMT_DATE,
                 "01/01/70 00:00:01.005 11 22 PID:33 TID:44 File ID:55 3 Q-22-1-2 [alice] "},
    };
    MessagePtr m = fullDebugMessage();
    for (const FlagCase &c : cases) {
        // An explicit zone keeps the date and time rows independent of the machine's local time.
        FormatResult r = formatLine(m.get(), c.flags, nullptr, "UTC");
        EXPECT_EQ(r.status, ORVOLOG_OK);
        EXPECT_TRUE(r.hasLine);
        EXPECT_EQ(r.line, c.expected) << "flags 0x" << std::hex << c.flags;
    }
}

struct UmiCase {
    uint32_t originator;
    uint32_t textId;
    const char *expected;
};

// A text id up to 0xFFFF prints as one number; from 0x10000 on, its upper and lower 16 bits print
// as two, so 0x10000 gives 1-0. A zero originator or a zero text id gives no identifier at all.
TEST(Umi, FormsOfTheUniqueMessageId) {
    const UmiCase cases[] = {
        {7, 0xFFFF, "Q-7-65535 "}, {7, 0x10000, "Q-7-1-0 "}, {7, 0x10002, "Q-7-1-2 "},
        {7, 0xFFFFFFFFu, "Q-7-65535-65535 "}, {0, 5, ""}, {7, 0, ""},
    };
    for (const UmiCase &c : cases) {
        // The text already there shows that the function appends. Its result is the whole length:
        // "x " and "Q-7-65535 " make 2 + 10 = 12, and a case without identifier leaves 2.
        char buffer[64] = "x ";
        EXPECT_EQ(orvoLog_fstrncatumi(c.originator, c.textId, buffer, sizeof buffer),
                  2 + std::string(c.expected).size());
        EXPECT_EQ(std::string(buffer), std::string("x ") + c.expected) << c.originator << " " << c.textId;

        // The same pair goes through a message as well, so the direct call and the line formatter
        // have to agree.
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgOriginatorId(m.get(), c.originator);
        setTextId(m.get(), c.textId);
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_UMI).line, c.expected);
    }
}

// The capacity of 8 includes the terminating NUL, so 7 of the 10 characters of "Q-123-456 "
// remain. The result is the length stored, not the length wanted.
TEST(Umi, CutAtTheBufferCapacity) {
    char buffer[8] = "";
    EXPECT_EQ(orvoLog_fstrncatumi(123, 456, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer), "Q-123-4");
}

// The audit message has both ids non-zero, so its type alone suppresses the identifier.
TEST(Umi, NeverForAuditMessagesNorWithoutLis) {
    MessagePtr audit = makeMessage(ORVOLOG_MSG_AUDIT);
    orvoLogSetMsgOriginatorId(audit.get(), 7);
    setTextId(audit.get(), 3);
    EXPECT_EQ(formatLine(audit.get(), ORVOLOG_FMT_UMI).line, "");

    // This type does show an identifier in the cases above; the difference here is that no text id
    // was set.
    MessagePtr noLis = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgOriginatorId(noLis.get(), 7);
    EXPECT_EQ(formatLine(noLis.get(), ORVOLOG_FMT_UMI).line, "");
}

// A debug or diagnostic message shows its level and who, an application message just its who, and
// the other three types neither.
TEST(LevelAndWho, ShownOnlyForTheTypesThatCarryThem) {
    struct Case {
        int32_t type;
        const char *expected;
    } cases[] = {
        {ORVOLOG_MSG_DEBUG, "-2 [dbg] "},
        {ORVOLOG_MSG_DIAGNOSTIC, "9 [diag] "},
        {ORVOLOG_MSG_APPLICATION, "[app] "},
        {ORVOLOG_MSG_CONTEXT, ""},
        {ORVOLOG_MSG_AUDIT, ""},
        {ORVOLOG_MSG_UNLABELLED, ""},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(c.type);
        // The setters run for each type alike, with differing values, so a value set for another
        // type would show up in the line.
        orvoLogSetMsgDebugLevel(m.get(), -2);
        orvoLogSetMsgDiagLevel(m.get(), 9);
        orvoLogSetMsgDebugAttrWho(m.get(), "dbg");
        orvoLogSetMsgDiagAttrWho(m.get(), "diag");
        orvoLogSetMsgAppAttrWho(m.get(), "app");
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_WHO).line, c.expected) << c.type;
    }
}

// Unset fields vanish together with their brackets and spaces; no "0 " or "[] " stands in for
// them.
TEST(LevelAndWho, NothingWhenTheCoreHasNone) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_LEVEL | ORVOLOG_FMT_WHO).line, "");
}

// Local time for these cases is five hours behind UTC.
class TimeFields : public ::testing::Test {
protected:
    // The member tz_ is constructed before SetUp runs, so tzset reads the zone it has set.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    // EST5 names no daylight saving time, so the offset is the same on every date.
    ScopedEnv tz_{"TZ", std::string("EST5")};
};

// Seconds are rounded down, so the milliseconds never turn negative: -1001 ms is second -2 plus
// 999 ms. INT64_MIN likewise gives second -9223372036854776 plus 192 ms. Where no calendar date
// can be given, the date and the time field each print the seconds after an "@".
TEST_F(TimeFields, ZoneOffsetOrLocalTime) {
    struct Case {
        const char *zone;
        int64_t ms;
        const char *expected;
    } cases[] = {
        {"UTC", 1005, "01/01/70 00:00:01.005 "},
        {"UTC+05:30", 1005, "01/01/70 05:30:01.005 "},
        {nullptr, 1005, "12/31/69 19:00:01.005 "},
        {"Mars/Olympus_Mons", 1005, "12/31/69 19:00:01.005 "},  // rejected: local time
#if defined(_WIN32)
        // Windows' C library breaks a UTC time down from the epoch to
        // _MAX__TIME64_T (3001-01-01 07:59:59) only; before and after, the
        // seconds since the epoch stand in.
        {"GMT-8", 0, "@0 @0.000 "},
        {"UTC", -1, "@-1 @-1.999 "},
        {"UTC", -1001, "@-2 @-2.999 "},
        {"UTC", 32535244799999, "01/01/01 07:59:59.999 "},
        {"UTC", 32535244800000, "@32535244800 @32535244800.000 "},
        {"UTC", 253402300799999, "@253402300799 @253402300799.999 "},
#else
        {"GMT-8", 0, "12/31/69 16:00:00.000 "},
        // Before the epoch the milliseconds stay 0 to 999.
        {"UTC", -1, "12/31/69 23:59:59.999 "},
        {"UTC", -1000, "12/31/69 23:59:59.000 "},
        {"UTC", -1001, "12/31/69 23:59:58.999 "},
        {"UTC", 253402300799999, "12/31/99 23:59:59.999 "},  // the last millisecond of 9999
#endif
        // Outside the calendar's range: the seconds since the epoch.
        {"UTC", 253402300800000, "@253402300800 @253402300800.000 "},
        {"UTC", INT64_MAX, "@9223372036854775 @9223372036854775.807 "},
        {"UTC", INT64_MIN, "@-9223372036854776 @-9223372036854776.192 "},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
        orvoLogSetMsgTimestamp(m.get(), c.ms);
        EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME, nullptr, c.zone).line,
                  c.expected)
            << (c.zone ? c.zone : "(local)") << " " << c.ms;
    }
}

// The opening "PID:1 File ID:0 [" takes 17 characters, so 1006 of the 2000 w's fit into 1023 and
// the closing bracket is cut off. The 3000 characters of text follow uncut.
TEST(Header, CutAtItsCapacityWhileTheBodyStaysWhole) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgPid(m.get(), 1);
    const std::string who(2000, 'w');
    const std::string text(3000, 't');
    orvoLogSetMsgAppAttrWho(m.get(), who.c_str());
    orvoLogSetMsgText(m.get(), text.c_str());
    FormatResult r = formatLine(m.get(), ORVOLOG_FMT_PID | ORVOLOG_FMT_WHO | ORVOLOG_FMT_TEXT);
    ASSERT_EQ(r.status, ORVOLOG_OK);
    const std::string header = "PID:1 File ID:0 [" + who;
    EXPECT_EQ(r.line, header.substr(0, 1023) + text);
}

// The body follows the header's trailing space and gets none of its own. A null text under the
// text flag is no error: the line just ends after the header.
TEST(Body, PlainTextOnlyUnderTheTextFlag) {
    struct Case {
        const char *text;
        uint32_t flags;
        const char *expected;
    } cases[] = {
        {"disk full", ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, "PID:5 File ID:0 disk full"},
        {"disk full", ORVOLOG_FMT_PID, "PID:5 File ID:0 "},
        {nullptr, ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT, "PID:5 File ID:0 "},
        {"", ORVOLOG_FMT_TEXT, ""},
    };
    for (const Case &c : cases) {
        MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
        orvoLogSetMsgPid(m.get(), 5);
        orvoLogSetMsgText(m.get(), c.text);
        FormatResult r = formatLine(m.get(), c.flags);
        EXPECT_EQ(r.status, ORVOLOG_OK);
        EXPECT_EQ(r.line, c.expected);
    }
}

// A text id that is set but zero counts as none, so the message's own text is used.
TEST(Body, LisWithTextIdZeroGivesThePlainText) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_AUDIT);
    orvoLogSetMsgText(m.get(), "plain");
    setTextId(m.get(), 0);
    EXPECT_EQ(formatLine(m.get(), ORVOLOG_FMT_TEXT).line, "plain");
}

TEST(Arguments, NullMessageOrOutPlaceGivesInvalidArgument) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_DEBUG);
    // The marker value tells an out place left untouched from one set to null.
    char *line = sentinel<char>();
    EXPECT_EQ(LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_TEXT, nullptr, nullptr,
                               nullptr, &line),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(line, sentinel<char>());
    // Here the message is valid and the out place is null.
    EXPECT_EQ(LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_TEXT, nullptr, m.get(),
                               nullptr, nullptr),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogFormatMessage(nullptr, nullptr, nullptr, 0, nullptr, &line), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogFormatMessageEx(nullptr, nullptr, nullptr, 0, nullptr, m.get(), nullptr),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(line, sentinel<char>());
}

// The sweep's first run fails the copy of the body, the second the line itself, and the last run
// fails nothing.
TEST(Memory, BodyCopyOrLineThatCannotBeAllocated) {
    MessagePtr m = makeMessage(ORVOLOG_MSG_APPLICATION);
    orvoLogSetMsgPid(m.get(), 5);
    orvoLogSetMsgText(m.get(), "body");
    char *line = sentinel<char>();
    int run = 0;
    const int failedRuns = allocationSweep(
        [&] {
            // Reset for each run, since the block of the run before has already been freed.
            line = sentinel<char>();
            return LogFormatMessage(nullptr, nullptr, nullptr, nullptr, ORVOLOG_FMT_PID | ORVOLOG_FMT_TEXT,
                                    nullptr, m.get(), nullptr, &line);
        },
        [&](int status, bool injected) {
            ++run;
            // Losing the body is not reported: the status is still OK and the header comes back
            // alone.
            if (run == 1) {  // the body copy: a line without body
                EXPECT_EQ(status, ORVOLOG_OK);
                EXPECT_STREQ(line, "PID:5 File ID:0 ");
            } else if (injected) {  // the line itself
                // A line that cannot be allocated gives the general failure status, with null in
                // the out place.
                EXPECT_EQ(status, ORVOLOG_E_FAILED);
                EXPECT_EQ(line, nullptr);
            } else {
                EXPECT_EQ(status, ORVOLOG_OK);
                EXPECT_STREQ(line, "PID:5 File ID:0 body");
            }
        },
        [&] {
            // The marker is no allocated block and must not be freed.
            if (line != sentinel<char>()) orvoLogFree(line);
        });
    // The count pins the number of allocations on this path. One more allocation in the formatter
    // changes it and can shift which run loses the body.
    EXPECT_EQ(failedRuns, 2);
}

// Both wrappers must give the same line with a handle and without one.
TEST(Wrappers, HandOnTheHandleOrNone) {
    MessagePtr m = fullDebugMessage();
    LogHandle *handle = orvoLogCreateHandle();
    const uint32_t flags = ORVOLOG_FMT_PRODUCT_ID | ORVOLOG_FMT_UMI;
    // The cast gives both list elements one type; a bare nullptr would keep the list's type from
    // being deduced.
    for (LogHandle *h : {handle, static_cast<LogHandle *>(nullptr)}) {
        char *line = nullptr;
        ASSERT_EQ(orvoLogFormatMessage(h, nullptr, "UTC", flags, m.get(), &line), ORVOLOG_OK);
        EXPECT_STREQ(line, "11 Q-22-1-2 ");
        orvoLogFree(line);
        // The extra argument changes nothing here, as the chosen flags print just ids stored in
        // the message.
        ASSERT_EQ(orvoLogFormatMessageEx(h, nullptr, "UTC", flags, "/nowhere", m.get(), &line), ORVOLOG_OK);
        EXPECT_STREQ(line, "11 Q-22-1-2 ");
        orvoLogFree(line);
    }
    orvoLogDestroyHandle(handle);
}

}  // namespace
}  // namespace orvolog::test
