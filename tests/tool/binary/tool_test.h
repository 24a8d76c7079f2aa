// orvolog-format end to end: the fixture of the programs of this folder, and
// what they expect of the tool in common. Each program is named after the
// stage or feature it exercises through the built binary. The tool runs as
// its own process on small fixture files, under an environment the test
// sets in full (the test support's harness), and its standard output,
// standard error and exit status are checked. On Windows the tool writes
// its lines in text mode, ending each with CR LF; the tests read them back
// with LF (see slurp) and check the CR LF once. The date follows the locale
// the C library takes from the environment: C.UTF-8 here, the user's locale
// on Windows, whatever LC_ALL says (see localDate).
#ifndef ORVOLOG_TEST_TOOL_TEST_H
#define ORVOLOG_TEST_TOOL_TEST_H

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tool_harness.h"

namespace orvolog::test {

inline constexpr char kLatin1Locale[] = "de_DE.ISO-8859-1";

size_t occurrences(const std::string &text, const std::string &part);

// The date field of a line in the tool's locale, which this process shares
// (see ToolTest::SetUpTestSuite).
std::string localDate(int year, int month, int day);

// An expected line that starts with a date written MM/DD/YY, with that date
// in the tool's locale.
std::string withLocalDate(const std::string &line);

// Texts the library gives in the test's own process, for expectations that
// must not depend on the bundle's wording.
std::string msgTypeLabel(int32_t type, const char *locale = nullptr);
std::string severityLabel(int32_t severity, const char *locale = nullptr);
std::string noContextLabel();
std::string statusText(int status);

// An application record of the text, at the time when one is given.
std::string textRecord(const std::string &text, std::optional<int64_t> time = std::nullopt);

// Records a minute apart from 2026-12-21T22:40:00Z (@1797892800), and one
// without a time; each named by its text.
inline constexpr char kChoiceRecords[] =
    R"({"type":"application","time":1797892800000,"severity":0,"product":7,"originator":8,"text":"Stock counted"})" "\n"
    R"({"type":"application","time":1797892860000,"severity":1,"product":7,"originator":9,"text":"Stock low"})" "\n"
    R"({"type":"debug","time":1797892920000,"product":3,"originator":8,"text":"queue drained"})" "\n"
    R"({"type":"application","time":1797892980000,"severity":3,"product":7,"originator":8,"text":"Printer ON FIRE"})" "\n"
    R"({"type":"audit","time":1797893040000,"product":7,"originator":8,"audit_who":"admin","lis":{"id":1}})" "\n"
    R"({"type":"application","severity":2,"text":"timeless error"})" "\n"
    "not json\n";
inline constexpr const char *kChoiceTexts[] = {"Stock counted", "Stock low", "queue drained", "Printer ON FIRE",
                                               "[admin] [SUCCESS] User logon succeeded", "timeless error"};

// Whether the tool is built with a sanitizer, whose shadow memory has no
// room under an address-space limit and whose quarantine and shadow grow
// with all a run allocates.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#  else
inline constexpr bool kSanitized = false;
#  endif
#else
inline constexpr bool kSanitized = false;
#endif

// The tool, built beside the tests, run by the harness.
class ToolTest : public ::testing::Test, public ToolHarness {
protected:
    ToolTest();

    // The failure text's locale name is the process's, which the tool takes
    // from the environment; so does this process, to compare with it.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, ""); }

    // A configuration with the test localization library for product 7,
    // originator 8, and a title for context 4.
    std::string writeConfig(const std::string &name = "orvolog.toml") const;
};

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_TOOL_TEST_H
