// orvolog-format end to end, the records stage: a record of every type
// gives its line, absent members are left out of it, audit records are
// framed or refused, and a faulty record is reported with its file and
// line and skipped.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvoLogFormatMsg.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

// The text after a record's type member: each use puts `{"type":...,` in front, and the closing
// brace here ends the object. It carries both level and severity so that the type alone decides
// which one is shown. The nested "unknown" member must be passed over without a report, which the
// empty error output confirms.
constexpr char kEveryMember[] =
    R"("time":1005,"product":7,"originator":8,"pid":1,"tid":2,"fid":3,"context":4,"level":5,)"
    R"("severity":1,"context_attr":"attr","who":"me","text":"plain","unknown":{"x":[1]}})";

// All seven records differ only in their type, so any difference between the lines comes from it:
// debug and diagnostic show the level, application shows the severity label, and context and audit
// show neither these nor who.
TEST_F(ToolTest, RecordOfEveryTypeGivesItsLine) {
    const std::string file = write("r.jsonl", std::string(R"({"type":"debug",)") + kEveryMember + "\n" +
                                                  R"({"type":"diagnostic",)" + kEveryMember + "\n" +
                                                  R"({"type":"application",)" + kEveryMember + "\n" +
                                                  R"({"type":"context",)" + kEveryMember + "\n" +
                                                  R"({"type":"audit",)" + kEveryMember + "\n" +
                                                  R"({"type":5,)" + kEveryMember + "\n" +
                                                  R"({"type":2,)" + kEveryMember + "\n");
    const ToolRun result = run({"-f", "all", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The time 1005 is milliseconds since the epoch: 1 second and 5 milliseconds past midnight.
    // The hour is written out as 00, so the expectation holds only while the tool runs in UTC.
    const std::string head = localDate(1970, 1, 1) + " 00:00:01.005 ";
    // These columns are common to all types. No configuration is passed, so context 4 appears as
    // the no-context label and not as a number. The trailing space matters, since each expected
    // line appends its own ending directly.
    const std::string ids = "7 8 PID:1 TID:2 File ID:3 [" + noContextLabel() + "] [attr] ";
    const std::vector<std::string> expected = {
        head + "[" + msgTypeLabel(0) + "] " + ids + "5 [me] plain",
        head + "[" + msgTypeLabel(1) + "] " + ids + "5 [me] plain",
        head + "[" + msgTypeLabel(2) + "] " + ids + "[" + severityLabel(1) + "] [me] plain",
        head + "[" + msgTypeLabel(3) + "] " + ids + "plain",
        head + "[" + msgTypeLabel(4) + "] " + ids + "plain",
    };
    const std::vector<std::string> got = lines(result.out);
    // An assertion, because the checks below index up to got[6] and would read past the end if a
    // line were missing.
    ASSERT_EQ(got.size(), 7u) << result.out;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    // Type 5 has no label of its own; the rest of its line is as for context.
    EXPECT_EQ(got[5].substr(got[5].find(" 7 8 ")), " " + ids + "plain");
    EXPECT_EQ(got[6], got[2]);  // a type number is the same as its name
}

// With four fields chosen and only the text present, neither empty brackets nor stray separators
// may remain in front of it.
TEST_F(ToolTest, AbsentMembersAreLeftOutOfTheLine) {
    const std::string file = write("r.jsonl", R"({"type":"application","text":"only text"})" "\n"
                                              R"({"type":"debug","text":"no level"})" "\n");
    const ToolRun result = run({"-f", "severity,level,who,text", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "only text\nno level\n");
#if defined(_WIN32)
    EXPECT_EQ(slurpRaw(dir_.file("run.stdout")), "only text\r\nno level\r\n");  // standard output in text mode
#endif
}

// The who and outcome frame belongs to the text field, so it appears although only text is
// selected. Outcome 0 gives SUCCESS and 2 gives FAIL. Messages 6 and 7 each get one argument and
// are refused with different statuses.
TEST_F(ToolTest, AuditRecordsAreFramedOrRefused) {
    const std::string file = write("r.jsonl",
                                   R"({"type":"audit","audit_who":"admin","audit_outcome":0,"lis":{"id":1}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","audit_outcome":2,"lis":{"id":1}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","lis":{"id":6,"args":[{"utf8":"a"}]}})" "\n"
                                   R"({"type":"audit","audit_who":"admin","lis":{"id":7,"args":[{"utf8":"a"}]}})" "\n");
    const ToolRun result = run({"-f", "text", file});
    // One refused record is enough for exit code 1, even though the others were shown.
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 2u) << result.out;
    // rfind with position 0 tests for a prefix; the message text after the frame is left open.
    EXPECT_EQ(got[0].rfind("[admin] [SUCCESS] ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("[admin] [FAIL] ", 0), 0u) << got[1];
    EXPECT_EQ(result.err, file + ":3: " + statusText(ORVOLOG_E_ARGS_2) + "\n" + file + ":4: " +
                              statusText(ORVOLOG_E_ARGS_3) + "\n");
}

// A type 5 record has no fallback when its text cannot be looked up. The render stage's test gives
// a type 2 record the same product, originator and id with an empty configuration, and there a
// DefaultMsg line is shown with exit code 0.
TEST_F(ToolTest, UnlabelledRecordWhoseTextFailsIsRefused) {
    const std::string file = write("r.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n");
    const ToolRun result = run({"-c", write("empty.toml", ""), "-f", "text", file});
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, file + ":1: " + statusText(ORVOLOG_E_NO_CONFIG) + "\n");
}

// One row of the fault table, and one test case.
struct RecordFault {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // The faulty record without its line end, which the test adds.
    std::string line;
    // The start of the report after the file and line. It may stop early, as "not valid JSON: "
    // does before the parser's own detail.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecordFault; otherwise a failure prints the object's raw bytes.
void PrintTo(const RecordFault &fault, std::ostream *out) { *out << fault.name; }

// Range rows sit one step past the limit: 4294967296 is 2^32, 2147483648 is 2^31. A number too
// large even for 64 bits is reported without its member's name.
const RecordFault kRecordFaults[] = {
    {"NotJson", "not json", "not valid JSON: "},
    {"CutShort", R"({"type":"debug")", "not valid JSON: "},
    // Invalid UTF-8 inside a string is shown with U+FFFD instead (test_tool_output_forms.cpp).
    {"BadUtf8OutsideAString", "{\"type\":\"debug\",\xC3\x28\"text\":\"x\"}", "not valid JSON: "},
    {"NotObject", "[1,2]", "not a JSON object"},
    {"NoType", R"({"text":"x"})", "lacks the member \"type\""},
    {"UnknownTypeName", R"({"type":"warning"})", "member \"type\": unknown type name \"warning\""},
    {"TypeAboveFive", R"({"type":6})", "member \"type\": 6 is out of range (0 to 5)"},
    {"TypeNotNameOrNumber", R"({"type":true})", "member \"type\": expected a type name or an integer 0 to 5"},
    {"IdAbove32Bits", R"({"type":0,"pid":4294967296})", "member \"pid\": 4294967296 is out of range (0 to 4294967295)"},
    {"NegativeId", R"({"type":0,"product":-1})", "member \"product\": -1 is out of range (0 to 4294967295)"},
    {"IdAsText", R"({"type":0,"tid":"5"})", "member \"tid\": expected an integer"},
    {"IdAsFraction", R"({"type":0,"fid":1.5})", "member \"fid\": expected an integer"},
    {"TimeAbove64Bits", R"({"type":0,"time":9223372036854775808})",
     "member \"time\": 9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
    {"LevelAbove32Bits", R"({"type":0,"level":2147483648})",
     "member \"level\": 2147483648 is out of range (-2147483648 to 2147483647)"},
    {"TextAsNumber", R"({"type":0,"text":1})", "member \"text\": expected a string"},
    {"TextWithNul", R"({"type":0,"who":"a\u0000b"})", "member \"who\": holds a NUL character"},
    {"NullMember", R"({"type":0,"severity":null})", "member \"severity\": expected an integer"},
    {"LisNotObject", R"({"type":0,"lis":5})", "member \"lis\": expected an object with \"id\" and \"args\""},
    {"LisWithoutId", R"({"type":0,"lis":{"args":[]}})", "member \"lis\": lacks \"id\""},
    {"LisIdAbove32Bits", R"({"type":0,"lis":{"id":4294967296}})",
     "member \"lis.id\": 4294967296 is out of range (0 to 4294967295)"},
    {"LisArgsNotArray", R"({"type":0,"lis":{"id":1,"args":{}}})", "member \"lis.args\": expected an array"},
    {"LisArgTwoKinds", R"({"type":0,"lis":{"id":1,"args":[{"int":1},{"utf8":"a","int":2}]}})",
     "member \"lis.args[1]\": expected an object with one member"},
    {"LisArgUnknownKind", R"({"type":0,"lis":{"id":1,"args":[{"bytes":"a"}]}})",
     "member \"lis.args[0]\": unknown argument kind \"bytes\""},
    {"LisIntAsText", R"({"type":0,"lis":{"id":1,"args":[{"int":"3"}]}})", "member \"lis.args[0].int\": expected an integer"},
    {"LisDoubleAsText", R"({"type":0,"lis":{"id":1,"args":[{"double":"x"}]}})",
     "member \"lis.args[0].double\": expected a number"},
    {"LisWideAsNumber", R"({"type":0,"lis":{"id":1,"args":[{"wide":1}]}})",
     "member \"lis.args[0].wide\": expected a string"},
    {"IntegerBeyond64Bits", R"({"type":0,"time":123456789012345678901234567890})",
     "the number 123456789012345678901234567890 is too large for a record"},
    {"DoubleBeyondRange", R"({"type":0,"lis":{"id":1,"args":[{"double":1e400}]}})", "the number 1e400 is too large"},
    {"ControlInQuotedText", R"({"type":"x\ny\u001b"})", "member \"type\": unknown type name \"x\\ny\\x1B\""},
    {"UnknownAuditNumber", R"({"type":"audit","audit_who":"a","lis":{"id":13}})",
     "member \"lis.id\": unknown audit number 13 (known: 1 to 12)"},
};

class ToolRecordFaultTest : public ToolTest, public ::testing::WithParamInterface<RecordFault> {};

// The faulty record is reported with its file and line and skipped; the
// records around it are formatted.
TEST_P(ToolRecordFaultTest, IsReportedAndSkipped) {
    // The faulty record is the second of three, hence the ":2: " expected below.
    const std::string file = write("r.jsonl", std::string(R"({"type":0,"text":"before"})") + "\n" + GetParam().line +
                                                  "\n" + R"({"type":0,"text":"after"})" + "\n");
    const ToolRun result = run({"-f", "text", file});
    EXPECT_EQ(result.exit, 1);
    // "after" shows that reading resumes at the next line: the unclosed object of CutShort must
    // not swallow it.
    EXPECT_EQ(result.out, "before\nafter\n");
    const std::string expected = file + ":2: " + GetParam().message;
    // Compares only the prefix; substr shortens itself if the output is shorter, so that gives a
    // mismatch and no exception.
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
    // One line in total: no follow-up report, and no control character from the record breaking
    // the message in two.
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
}

// The generator names each case after its row, such as
// Faults/ToolRecordFaultTest.IsReportedAndSkipped/NotJson, so a filter can pick one.
INSTANTIATE_TEST_SUITE_P(Faults, ToolRecordFaultTest, ::testing::ValuesIn(kRecordFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
