// orvolog-format end to end, the render stage: control characters escaped
// in every text a line can carry, kept as they are with --raw, and in a
// locale of a single-byte character set.
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test.h"

namespace {

using namespace orvolog::test;

// Every text a line can carry escapes its control characters, so a record
// can neither forge a second line nor reach the terminal with an escape
// sequence; --raw leaves the library's bytes as they are.
TEST_F(ToolTest, ControlCharactersInEveryTextAreEscaped) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const struct {
        const char *control, *json, *shown, *raw;
    } controls[] = {
        {"newline", "\\n", "\\n", "\n"},
        {"carriage return", "\\r", "\\r", "\r"},
        {"escape", "\\u001b", "\\x1B", "\x1b"},
#if !defined(_WIN32)
        // Windows' native text, windows-1252, has no C1 control: the record's
        // U+009B never becomes one.
        {"C1 control sequence introducer", "\\u009b", "\\u009B", "\xc2\x9b"},
        // Nor has it the characters that reorder or split a line.
        {"right-to-left override", "\\u202e", "\\u202E", "\xe2\x80\xae"},
        {"line separator", "\\u2028", "\\u2028", "\xe2\x80\xa8"},
#endif
    };
    // Where a record's text goes: a template with X for the text, the
    // options, and what the line shows around it.
    const struct {
        const char *place, *record;
        std::vector<std::string> args;
        std::string before, after;
    } places[] = {
        {"text", R"({"type":0,"text":"okXFAKE"})", {"-f", "text"}, "ok", "FAKE"},
        {"who", R"({"type":"application","who":"meXyou","text":"t"})", {"-f", "who,text"}, "[me", "you] t"},
        {"default text", R"({"type":2,"product":1,"originator":2,"default_text":"dXe","lis":{"id":9}})",
         {"-c", "@empty", "-f", "text"}, "DefaultMsg=d", "e]"},
        {"audit argument", R"({"type":"audit","audit_who":"w","lis":{"id":6,"args":[{"utf8":"aXb"},{"utf8":"c"}]}})",
         {"-f", "text"}, "a", "b"},
        {"plug-in text", R"({"type":2,"product":42,"originator":7,"lis":{"id":1003,"args":[{"wide":"ZoXe"},{"utf8":"T"}]}})",
         {"-c", examples + "/orvolog.toml", "-f", "text"}, "Zo", "e"},
    };
    const std::string empty = write("empty.toml", "");
    for (const auto &place : places) {
        for (const auto &control : controls) {
            std::string record = place.record;
            record.replace(record.find('X'), 1, control.json);
            const std::string file = write("r.jsonl", record + "\n");
            std::vector<std::string> args = place.args;
            for (std::string &arg : args)
                if (arg == "@empty") arg = empty;
            args.push_back(file);
            const std::string name = std::string(place.place) + ", " + control.control;
            const ToolRun escaped = run(args);
            EXPECT_EQ(escaped.exit, 0) << name << ": " << escaped.err;
            EXPECT_EQ(lines(escaped.out).size(), 1u) << name << ": " << escaped.out;
            EXPECT_NE(escaped.out.find(place.before + control.shown + place.after), std::string::npos)
                << name << ": " << escaped.out;
            args.insert(args.begin(), "--raw");
            const ToolRun raw = run(args);
            EXPECT_NE(raw.out.find(place.before + control.raw + place.after), std::string::npos)
                << name << " --raw: " << raw.out;
        }
    }
}

// Windows takes the character set from the ANSI code page, whatever
// LC_ALL says; the test above runs in it there.
#if !defined(_WIN32)
// In a locale of a single-byte character set a C1 control is one byte, and
// a character the set lacks shows as '?'.
TEST_F(ToolTest, ControlCharactersInALatin1Locale) {
    if (std::setlocale(LC_CTYPE, kLatin1Locale) == nullptr)
        GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    std::setlocale(LC_CTYPE, "");
    const std::string file = write("r.jsonl", R"({"type":0,"text":"Zoë\u009b\n€"})" "\n");
    const ToolRun result = run({"-f", "text", file}, "", {std::string("LC_ALL=") + kLatin1Locale});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "Zo\xeb\\x9B\\n?\n");
}
#endif

}  // namespace
