// The records stage: what a record tells the later stages, faults that
// name what is wrong, and the parser's memory back after a long record.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <simdjson.h>

#include "records.h"
#include "render.h"
#include "text.h"
#include "sources.h"

namespace {

using namespace orvolog::tool;

// A line as the sources stage hands it out: followed by padding.
class PaddedLine {
public:
    // The buffer is filled with zeros first, so the kLinePadding bytes after the text are readable
    // and zero.
    explicit PaddedLine(const std::string &text) : bytes_(text.size() + kLinePadding, '\0'), size_(text.size()) {
        text.copy(bytes_.data(), text.size());
    }
    // Covers the text without its padding, and is good as long as this object lives. The tests
    // pass a temporary, which is gone after the read() call, so a record examined later must not
    // depend on the line's bytes.
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::vector<char> bytes_;
    size_t size_;
};

TEST(RecordReaderTest, TellsTypeTextIdAndIds) {
    const struct {
        const char *line;
        int32_t type;
        uint32_t textId;
        bool product, originator;
    } cases[] = {
        {R"({"type":"debug","text":"x"})", ORVOLOG_MSG_DEBUG, 0, false, false},
        {R"({"type":2,"product":0,"lis":{"id":1001}})", ORVOLOG_MSG_APPLICATION, 1001, true, false},
        {R"({"originator":9,"type":"audit","lis":{"id":12}})", ORVOLOG_MSG_AUDIT, 12, false, true},
        {R"({"type":5,"product":1,"originator":2,"lis":{"id":0}})", ORVOLOG_MSG_UNLABELLED, 0, true, true},
    };
    RecordReader reader;
    for (const auto &c : cases) {
        Record record;
        std::string error;
        ASSERT_TRUE(reader.read(PaddedLine(c.line).view(), &record, &error)) << c.line << ": " << error;
        EXPECT_TRUE(record.message) << c.line;
        EXPECT_EQ(record.view.type, c.type) << c.line;
        EXPECT_EQ(record.textId, c.textId) << c.line;
        EXPECT_EQ(record.view.product.has_value(), c.product) << c.line;
        EXPECT_EQ(record.view.originator.has_value(), c.originator) << c.line;
    }
}

// The view the later stages read is filled as the members are read: each
// member the record has (the last of a name given twice, as the message
// takes it), none it lacks, and the same as the core's message holds.
TEST(RecordReaderTest, FillsTheViewAsTheMessageHoldsIt) {
    RecordReader reader;
    Record record;
    std::string error;
    ASSERT_TRUE(reader.read(PaddedLine(R"({"type":"audit","time":-5,"severity":3,"product":7,"originator":0,)"
                                       R"("audit_outcome":2,"severity":4,"lis":{"id":3}})")
                                .view(),
                            &record, &error))
        << error;
    const RecordView &view = record.view;
    EXPECT_EQ(view.type, 4);
    EXPECT_EQ(view.time, -5);
    EXPECT_EQ(view.severity, 4);
    EXPECT_EQ(view.product, 7u);
    EXPECT_EQ(view.originator, 0u);
    EXPECT_EQ(view.auditOutcome, 2);
    EXPECT_EQ(record.textId, 3u);
    int32_t severity = 0;
    int64_t time = 0;
    ASSERT_EQ(orvoLogGetMsgAppAttrSeverity(record.message.get(), &severity), 0);
    ASSERT_EQ(orvoLogGetMsgTimestamp(record.message.get(), &time), 0);
    EXPECT_EQ(severity, *view.severity);
    EXPECT_EQ(time, *view.time);
    EXPECT_EQ(record.message->auditOutcome, view.auditOutcome);
    // The members, as parsed, for the JSON form.
    ASSERT_NE(record.members, nullptr);
    EXPECT_EQ(record.members->size(), 8u);  // severity twice

    ASSERT_TRUE(reader.read(PaddedLine(R"({"type":2})").view(), &record, &error)) << error;
    EXPECT_EQ(record.view.type, 2);
    EXPECT_FALSE(record.view.time);
    EXPECT_FALSE(record.view.severity);
    EXPECT_FALSE(record.view.product);
    EXPECT_FALSE(record.view.originator);
    EXPECT_EQ(record.view.auditOutcome, 0);
    EXPECT_EQ(record.textId, 0u);
}

// The LIS object's text id and arguments: its members in any order, the
// last of a name given twice counting, others passed over.
TEST(RecordReaderTest, ReadsTheLisObjectsLastIdAndArgs) {
    const struct {
        const char *line;
        uint32_t textId;
        std::vector<int32_t> kinds;  // of the arguments, in order
    } cases[] = {
        {R"({"type":2,"lis":{"id":7,"args":[{"int":1},{"utf8":"a"}]}})", 7, {ORVOLIS_ARG_INT64, ORVOLIS_ARG_UTF8}},
        {R"({"type":2,"lis":{"args":[{"double":1.5}],"id":8}})", 8, {ORVOLIS_ARG_DOUBLE}},
        {R"({"type":2,"lis":{"id":3,"args":[{"int":1}],"id":1001,"args":[{"wide":"w"},{"native":"n"}]}})", 1001,
         {ORVOLIS_ARG_WSTRING, ORVOLIS_ARG_NATIVE}},
        {R"({"type":2,"lis":{"args":[{"int":1}],"id":4,"args":[],"note":"x"}})", 4, {}},
        {R"({"type":2,"lis":{"id":5}})", 5, {}},
    };
    RecordReader reader;
    for (const auto &c : cases) {
        Record record;
        std::string error;
        ASSERT_TRUE(reader.read(PaddedLine(c.line).view(), &record, &error)) << c.line << ": " << error;
        EXPECT_EQ(record.textId, c.textId) << c.line;
        const LIS *lis = nullptr;
        ASSERT_EQ(orvoLogGetMsgLis(record.message.get(), &lis), 0) << c.line;
        ASSERT_NE(lis, nullptr) << c.line;
        uint32_t textId = 0;
        EXPECT_EQ(orvoLisGetTextId(lis, &textId), 0);
        EXPECT_EQ(textId, c.textId) << c.line;
        std::vector<int32_t> kinds;
        LisArgIterator it = 0;
        for (int more = orvoLisGetArgsBegin(lis, &it); more == 0; more = orvoLisGetNextArg(&it)) {
            int32_t kind = 0;
            orvoLisGetArgTypeId(&it, &kind);
            kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.line;
    }
}

// The JSON form copies members from the text they were parsed from: the
// line itself, or for a line whose strings held invalid UTF-8 the repaired
// text the parser read.
TEST(RecordReaderTest, MembersTextIsTheTextTheMembersWereParsedFrom) {
    RecordReader reader;
    Record record;
    std::string error;
    const struct {
        std::string line, text;
        bool repaired;
    } cases[] = {
        {R"( {"type":2, "who":"x"} )", R"( {"type":2, "who":"x"} )", false},
        {"{\"type\":2,\"who\":\"a\xFF\",\"k\xC3\":1}", "{\"type\":2,\"who\":\"a\xEF\xBF\xBD\",\"k\xEF\xBF\xBD\":1}", true},
    };
    for (const auto &c : cases) {
        PaddedLine line(c.line);
        ASSERT_TRUE(reader.read(line.view(), &record, &error)) << error;
        EXPECT_EQ(record.repairedUtf8, c.repaired) << c.line;
        EXPECT_EQ(record.membersText, c.text);
        simdjson::dom::parser parser;
        simdjson::dom::element reparsed;
        ASSERT_EQ(parser.parse(std::string(record.membersText)).get(reparsed), simdjson::SUCCESS);
        EXPECT_EQ(simdjson::to_string(reparsed), simdjson::to_string(*record.members)) << c.line;
    }
}

// The who text belongs to the message type's attribution, whether it comes
// before or after the type, and a repeated type leaves it to the last one.
TEST(RecordReaderTest, WhoGoesToTheTypesAttributionInAnyMemberOrder) {
    // A null means that the attribution must have no who text. The context row has none in any of
    // the three, and the row with two types must leave nothing behind in the debug attribution.
    const struct {
        const char *line;
        const char *debug, *diagnostic, *application;
    } cases[] = {
        {R"({"who":"w","type":"debug"})", "w", nullptr, nullptr},
        {R"({"type":"diagnostic","who":"w"})", nullptr, "w", nullptr},
        {R"({"who":"w","type":"debug","type":"application"})", nullptr, nullptr, "w"},
        {R"({"who":"first","type":2,"who":"last"})", nullptr, nullptr, "last"},
        {R"({"who":"w","type":"context"})", nullptr, nullptr, nullptr},
    };
    RecordReader reader;
    for (const auto &c : cases) {
        Record record;
        std::string error;
        ASSERT_TRUE(reader.read(PaddedLine(c.line).view(), &record, &error)) << c.line << ": " << error;
        const struct {
            int (*get)(const LogMessage *, const char **);
            const char *expected;
        } attributions[] = {{orvoLogGetMsgDebugAttrWho, c.debug},
                            {orvoLogGetMsgDiagAttrWho, c.diagnostic},
                            {orvoLogGetMsgAppAttrWho, c.application}};
        for (const auto &a : attributions) {
            // Starts as null for each getter, whose return value is not looked at: a getter that
            // stores nothing counts as no text.
            const char *who = nullptr;
            a.get(record.message.get(), &who);
            // EXPECT_STREQ accepts null on either side and holds two nulls equal, but a null and
            // an empty text different.
            EXPECT_STREQ(who, a.expected) << c.line;
        }
    }
}

TEST(RecordReaderTest, FaultsSayWhatIsWrong) {
    // The numbers lie just past the limits: 18446744073709551616 is 2^64 and -9223372036854775809
    // is -2^63-1. In the fourth row "1e999" is inside a string, so the message must name the real
    // number -2e400.
    const struct {
        const char *line, *error;
    } cases[] = {
        {R"({"type":"audit","lis":{"id":13}})", R"(member "lis.id": unknown audit number 13 (known: 1 to 12))"},
        {R"({"type":0,"time":18446744073709551616})",
         "the number 18446744073709551616 is too large for a record (integers from -2^63 to 2^64-1, others within "
         "a double's range)"},
        {R"({"type":0,"lis":{"id":1,"args":[{"int":-9223372036854775809}]}})",
         "the number -9223372036854775809 is too large for a record"},
        {R"({"text":"1e999","type":0,"lis":{"id":1,"args":[{"double":-2e400}]}})", "the number -2e400 is too large"},
        // A malformed number keeps the parser's own message.
        {R"({"type":0,"time":01})", "not valid JSON: "},
    };
    RecordReader reader;
    for (const auto &c : cases) {
        Record record;
        std::string error;
        EXPECT_FALSE(reader.read(PaddedLine(c.line).view(), &record, &error)) << c.line;
        // A failed read leaves no message in the record, so callers can test for it.
        EXPECT_FALSE(record.message) << c.line;
        // Only the beginning is compared, as some rows give just the start of the message. A
        // shorter error makes substr return less, and the comparison fails.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.line;
    }
}

// A long member that a fault quotes is cut after 200 characters, between
// two of them: never inside a character of several bytes.
TEST(RecordReaderTest, FaultsCutALongMemberBetweenCharacters) {
    if (!libraryTextIsUtf8()) GTEST_SKIP() << "the library's native text is not UTF-8";
    std::string eacute, euro, emoji;
    for (int i = 0; i < 300; ++i) {
        eacute += "\u00E9";
        euro += "\u20AC";
        emoji += "\U0001F600";
    }
    const std::string digits(250, '7');
    const struct {
        const char *what;
        std::string line, error;
    } cases[] = {
        {"two-byte characters", R"({"type":")" + eacute + "\"}",
         "member \"type\": unknown type name \"" + eacute.substr(0, 400) + "...\" ("},
        // A cut after 200 bytes would fall inside the 67th euro sign.
        {"three-byte characters after one byte", R"({"type":"a)" + euro + "\"}",
         "member \"type\": unknown type name \"a" + euro.substr(0, 597) + "...\" ("},
        {"four-byte characters", R"({"type":0,"lis":{"id":1,"args":[{")" + emoji + R"(":1}]}})",
         "member \"lis.args[0]\": unknown argument kind \"" + emoji.substr(0, 800) + "...\"; "},
        {"short enough to quote whole", R"({"type":")" + eacute.substr(0, 400) + "\"}",
         "member \"type\": unknown type name \"" + eacute.substr(0, 400) + "\" ("},
        {"a long number", R"({"type":0,"time":)" + digits + "}",
         "the number " + digits.substr(0, 200) + "... is too large for a record"},
    };
    RecordReader reader;
    for (const auto &c : cases) {
        Record record;
        std::string error;
        EXPECT_FALSE(reader.read(PaddedLine(c.line).view(), &record, &error)) << c.what;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
    }
}

TEST(RecordReaderTest, GivesTheParserMemoryBackAfterALongRecord) {
    RecordReader reader;
    Record record;
    std::string error;
    ASSERT_TRUE(reader.read(PaddedLine(R"({"type":0,"text":"short"})").view(), &record, &error));
    // Taken after a first short record, so that the parser's ordinary memory is already in the
    // figure.
    const size_t usual = reader.capacity();
    const std::string huge = R"({"type":0,"text":")" + std::string(8 * 1024 * 1024, 't') + "\"}";
    ASSERT_TRUE(reader.read(PaddedLine(huge).view(), &record, &error)) << error;
    // The capacity is checked after one more short record, so the memory may be given back at
    // either of the last two reads.
    ASSERT_TRUE(reader.read(PaddedLine(R"({"type":0,"text":"short"})").view(), &record, &error));
    // The limit is the larger of the ordinary capacity and 1 MiB, far below what a text of 8 MiB
    // calls for; a parser allowed to keep its grown buffers would exceed it.
    EXPECT_LE(reader.capacity(), std::max<size_t>(usual, 1024 * 1024));
}

}  // namespace
