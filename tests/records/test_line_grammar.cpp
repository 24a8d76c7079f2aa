// The grammar of the library's line that the records library reads
// (line_grammar.h), held against the formatter's own output: every header
// field of every message type, the UMI and the failure text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format.h"
#include "line_grammar.h"
#include "lines.h"
#include "orvoLogFormatMsg.h"
#include "records.h"
#include "read_record.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::readRecord;
namespace grammar = orvolog::tool::line_grammar;

// A record of the type with every member a header field shows.
std::string recordOfType(int type) {
    return R"({"type":)" + std::to_string(type) +
           R"(,"time":1000,"product":7,"originator":9,"pid":11,"tid":12,"fid":13,"context":5,"level":3,)"
           R"("severity":1,"context_attr":"tok","who":"w","text":"t","audit_who":"aw","audit_outcome":0,)"
           R"("lis":{"id":)" + (type == ORVOLOG_MSG_AUDIT ? "1" : "42") + "}}";
}

class LineGrammarTest : public ::testing::Test {
protected:
    void SetUp() override {
        FormatOptions options;
        options.timeZone = "UTC";
        options.noHandle = true;
        std::string error;
        ASSERT_TRUE(formatter_.open(options, &error)) << error;
    }
    std::string line(const Record &record, uint32_t fields) const {
        const Formatted formatted = formatter_.format(record, fields);
        return formatted.line ? formatted.line.get() : "(none: " + formatted.fault + ")";
    }
    Formatter formatter_{[](const std::string &) {}};
};

TEST_F(LineGrammarTest, EachHeaderFieldEndsInItsBlankAndLabelsAreBracketed) {
    constexpr int kTypes[] = {ORVOLOG_MSG_DEBUG, ORVOLOG_MSG_DIAGNOSTIC, ORVOLOG_MSG_APPLICATION,
                              ORVOLOG_MSG_CONTEXT, ORVOLOG_MSG_AUDIT, 5};
    constexpr const char *kTypeLabels[] = {"Debug", "Diagnostic", "Application", "Context", "Audit", "5"};
    // Each header field's bare text for a record of each type (debug,
    // diagnostic, application, context, audit, unlabelled); "" where the
    // type has no such field. A name without a configuration is empty.
    const struct {
        uint32_t bit;
        const char *texts[6];
        bool bracketed;
    } cases[] = {
        {ORVOLOG_FMT_DATE, {"01/01/70", "01/01/70", "01/01/70", "01/01/70", "01/01/70", "01/01/70"}, false},
        {ORVOLOG_FMT_TIME, {"00:00:01.000", "00:00:01.000", "00:00:01.000", "00:00:01.000", "00:00:01.000",
                            "00:00:01.000"}, false},
        {ORVOLOG_FMT_MSGTYPE, {}, true},
        {ORVOLOG_FMT_PRODUCT_NAME, {"", "", "", "", "", ""}, false},
        {ORVOLOG_FMT_PRODUCT_ID, {"7", "7", "7", "7", "7", "7"}, false},
        {ORVOLOG_FMT_ORIGINATOR_NAME, {"", "", "", "", "", ""}, false},
        {ORVOLOG_FMT_ORIGINATOR_ID, {"9", "9", "9", "9", "9", "9"}, false},
        {ORVOLOG_FMT_CONTEXT, {"no context", "no context", "no context", "no context", "no context", "no context"},
         true},
        {ORVOLOG_FMT_CONTEXT_TOKEN, {"tok", "tok", "tok", "tok", "tok", "tok"}, true},
        {ORVOLOG_FMT_SEVERITY, {"", "", "Warning", "", "", ""}, true},
        {ORVOLOG_FMT_LEVEL, {"3", "3", "", "", "", ""}, false},
        {ORVOLOG_FMT_UMI, {"Q-9-42", "Q-9-42", "Q-9-42", "Q-9-42", "", "Q-9-42"}, false},
        {ORVOLOG_FMT_WHO, {"w", "w", "w", "", "", ""}, true},
    };
    for (size_t t = 0; t < std::size(kTypes); ++t) {
        const Record record = readRecord(recordOfType(kTypes[t]));
        for (const auto &c : cases) {
            const std::string field = line(record, c.bit);
            const std::string expected = c.bit == ORVOLOG_FMT_MSGTYPE ? kTypeLabels[t] : c.texts[t];
            const std::string where = "type " + std::to_string(kTypes[t]) + ", field 0x" + std::to_string(c.bit);
            EXPECT_EQ(grammar::fieldText(field), expected) << where << ": \"" << field << "\"";
            if (expected.empty()) {
                EXPECT_EQ(field, "") << where;
                continue;
            }
            // One blank ends the field, and a label sits in its brackets.
            ASSERT_FALSE(field.empty()) << where;
            EXPECT_EQ(field.back(), grammar::kFieldEnd) << where;
            EXPECT_EQ(grammar::withoutFieldEnd(field).size(), field.size() - 1) << where;
            EXPECT_EQ(field == std::string(1, grammar::kLabelOpen) + expected + grammar::kLabelClose + grammar::kFieldEnd,
                      c.bracketed)
                << where << ": \"" << field << "\"";
        }
        // The header fields come before the body, which is the line's end
        // (a type-5 record's localized text gives no line without a registry).
        if (kTypes[t] != 5) {
            EXPECT_EQ(line(record, ORVOLOG_FMT_MSGTYPE | ORVOLOG_FMT_TEXT),
                      line(record, ORVOLOG_FMT_MSGTYPE) + line(record, ORVOLOG_FMT_TEXT))
                << kTypes[t];
        }
    }
}

// A line cut into its fields (Formatter::cut, which CSV makes its cells of)
// gives each field as the library writes it alone, and the body as the
// library writes it alone, for texts that hold what a scan would take for a
// field's end ("] ", blanks), with a handle whose configuration gives short
// names and context titles, in a locale whose date differs from English.
TEST(LineCut, EachFieldIsTheOneTheLibraryFormatsAlone) {
    const orvolog::test::TempDir dir;
    const std::string config = dir.write("orvolog.toml", R"(
[[localizer]]
product = 43
originator = 7
library = "liborvoMissingL10n.so.1"
resource = "none"
product_short_name = "Store man] x"
originator_short_name = "Dock  Scan "

[[context]]
token = 5003
title = "Tricky] [title] "
)");
    for (const char *locale : {"en", "de", "fr"}) {
        FormatOptions options;
        options.timeZone = "UTC";
        options.locale = locale;
        options.config = config;
        Formatter formatter{[](const std::string &) {}};
        std::string error;
        ASSERT_TRUE(formatter.open(options, &error)) << error;
        const auto alone = [&](const Record &record, uint32_t fields) {
            const Formatted formatted = formatter.format(record, fields);
            return std::string(formatted.line ? formatted.line.get() : "");
        };
        const char *records[] = {
            R"({"type":0,"time":1000,"product":43,"originator":7,"pid":1,"tid":2,"fid":3,"level":-5,)"
            R"("who":"a] [b] ","context":5003,"context_attr":"t] k ","text":"x] y"})",
            // A pair and a token that take the store's slots of those above
            // and below, without short names or a title.
            R"({"type":3,"time":2,"product":43,"originator":71,"context":5067,"text":"s"})",
            R"({"type":1,"time":-62167219200001,"product":43,"originator":7,"level":2,"who":" ","text":""})",
            R"({"type":2,"time":253402300800000,"product":43,"originator":9,"severity":7,"context":9,)"
            R"("lis":{"id":70000},"default_text":"d] "})",
            R"({"type":2,"time":5,"severity":1,"who":"é] ü","context_attr":"[]","text":"t"})",
            R"({"type":3,"time":1,"product":0,"originator":0,"context_attr":"[] ","text":"c"})",
            R"({"type":4,"time":7,"product":43,"originator":7,"audit_who":"a] b","audit_outcome":3,"lis":{"id":1}})",
            R"({"type":5,"time":5,"product":43,"originator":7,"pid":4294967295,"who":"w","text":"u"})",
        };
        // The texts a scan would cut wrongly are there.
        EXPECT_EQ(alone(readRecord(records[0]), ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME |
                                                    ORVOLOG_FMT_CONTEXT | ORVOLOG_FMT_WHO),
                  "Store man] x Dock  Scan  [Tricky] [title] ] [a] [b] ] ");
        // One store for every cut, as a thread keeps it from line to line.
        CutStore store;
        for (const char *json : records) {
            const Record record = readRecord(json);
            for (const uint32_t fields : {0xFFFFu, 0x7FFFu, 0x8C01u, 0x3010u, 0x0060u, 0x4A00u, 0x0400u, 0x0002u}) {
                const std::string line = alone(record, fields);
                HeaderFields header;
                std::string_view body;
                ASSERT_TRUE(formatter.cut(record, fields, line, &header, &body, &store)) << json;
                std::string whole;
                for (const HeaderField &field : header) whole += field.text;
                EXPECT_EQ(whole + std::string(body), line) << json;
                EXPECT_EQ(std::string(body), alone(record, fields & ORVOLOG_FMT_TEXT)) << json;
                for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1) {
                    if ((fields & bit) == 0 || bit == ORVOLOG_FMT_TEXT) continue;
                    std::string cell;
                    for (const HeaderField &field : header)
                        if ((field.bits & bit) != 0) cell += field.text;
                    EXPECT_EQ(cell, alone(record, bit)) << locale << " " << json << " bit 0x" << std::hex << bit;
                }
            }
        }
        // A header past its room is cut by the library: only a field
        // formatted alone shows it whole.
        const Record longWho = readRecord(R"({"type":2,"time":0,"who":")" + std::string(1000, 'w') + R"("})");
        HeaderFields header;
        std::string_view body;
        EXPECT_FALSE(formatter.cut(longWho, 0xFFFF, alone(longWho, 0xFFFF), &header, &body, &store));
        EXPECT_TRUE(formatter.cut(longWho, ORVOLOG_FMT_WHO, alone(longWho, ORVOLOG_FMT_WHO), &header, &body, &store));
    }
}

TEST_F(LineGrammarTest, TheUmiIsTheLibrarysWithoutTheFieldsBlank) {
    const struct {
        uint32_t originator, textId;
        const char *umi;
    } cases[] = {{9, 42, "Q-9-42"}, {9, 0x10002, "Q-9-1-2"}, {4294967295u, 4294967295u, "Q-4294967295-65535-65535"}};
    for (const auto &c : cases) {
        const Record record = readRecord(R"({"type":2,"time":0,"originator":)" + std::to_string(c.originator) +
                                         R"(,"lis":{"id":)" + std::to_string(c.textId) + "}}");
        EXPECT_EQ(uniqueMessageId(c.originator, c.textId), c.umi);
        EXPECT_EQ(line(record, ORVOLOG_FMT_UMI), std::string(c.umi) + grammar::kFieldEnd);
    }
    EXPECT_EQ(uniqueMessageId(0, 42), "");
    EXPECT_EQ(uniqueMessageId(9, 0), "");
}

TEST_F(LineGrammarTest, TheFailureTextEndsTheLineWithItsTextIdAndDefaultText) {
    // Without a configuration a localized text cannot be rendered: the
    // library writes its failure text where the body goes.
    const struct {
        const char *defaultMember;
        std::string_view defaultText;
    } cases[] = {{"", ""}, {R"(,"default_text":"disk full")", "disk full"}, {R"(,"default_text":"a]; b")", "a]; b"}};
    for (const auto &c : cases) {
        for (const uint32_t fields : {uint32_t{ORVOLOG_FMT_TEXT}, uint32_t{0xFFFF}}) {
            const Record record =
                readRecord(std::string(R"({"type":2,"time":0,"product":1,"originator":2,"lis":{"id":42})") +
                           c.defaultMember + "}");
            const std::string shown = line(record, fields);
            EXPECT_TRUE(grammar::endsInFailureText(shown, 42, c.defaultText)) << shown;
            EXPECT_FALSE(grammar::endsInFailureText(shown, 4, c.defaultText)) << shown;
            EXPECT_FALSE(grammar::endsInFailureText(shown, 42, "other")) << shown;
            EXPECT_TRUE(formatter_.format(record, fields).failureText) << shown;
            // It is one bracketed piece, from its own opening bracket on.
            EXPECT_EQ(shown.back(), grammar::kLabelClose) << shown;
        }
    }
    // A rendered text, or none, is no failure text.
    const Record plain = readRecord(R"({"type":2,"time":0,"text":"; TextId=42; DefaultMsg=]"})");
    EXPECT_FALSE(formatter_.format(plain, ORVOLOG_FMT_TEXT).failureText);
    EXPECT_FALSE(grammar::endsInFailureText("", 42, ""));
}

}  // namespace
