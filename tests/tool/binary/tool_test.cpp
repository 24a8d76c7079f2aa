/*
 * Builds the inputs and the expected texts for tests that run the tool as a separate process.
 * Labels and messages are asked of the logging library in this process, so expectations follow its
 * wording; dates go through this process's C locale, which must be set before a date is formatted.
 * The fixture hands the tool's path to the harness and writes a configuration that names the test
 * plugin.
 */
#include "tool_test.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"

namespace orvolog::test {

namespace {

// The logging bundle keeps the language of the request that opened it, so
// each request opens it anew.
std::string libraryText(const std::function<int(char **)> &get) {
    orvoLog_cleanup(0);
    char *text = nullptr;
    // A failed call marks the test failed but does not stop it; the text is copied before the
    // library's buffer is freed.
    EXPECT_EQ(get(&text), 0);
    std::string copy = text != nullptr ? text : "";
    orvoLogFree(text);
    return copy;
}

const std::string kGoodPlugin = std::string(ORVOLOG_TEST_PLUGIN_DIR) + "/test_plugin_good" ORVOLOG_TEST_PLUGIN_SUFFIX;

}  // namespace

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    // Resumes after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string localDate(int year, int month, int day) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, "%x", &date));
}

std::string withLocalDate(const std::string &line) {
    int month = 0, day = 0, year = 0;
    char separator = 0;
    if (line.size() < 9 || std::sscanf(line.c_str(), "%2d/%2d/%2d%c", &month, &day, &year, &separator) != 4 ||
        separator != ' ')
        return line;
    // Years 00 to 69 become 20xx, the rest 19xx: 26 gives 2026. The tail from index 8 keeps the
    // separating space.
    return localDate(year < 70 ? 2000 + year : 1900 + year, month, day) + line.substr(8);
}

std::string msgTypeLabel(int32_t type, const char *locale) {
    return libraryText([&](char **text) { return orvoLogGetLocalizedMsgType(locale, type, text); });
}
std::string severityLabel(int32_t severity, const char *locale) {
    return libraryText([&](char **text) { return orvoLogGetLocalizedSeverity(locale, severity, text); });
}
std::string noContextLabel() {
    return libraryText([](char **text) { return orvoLogGetLocalizedContextErr(nullptr, text); });
}
std::string statusText(int status) {
    return libraryText([&](char **text) { return orvoLogGetErrorMessage(status, text); });
}

std::string textRecord(const std::string &text, std::optional<int64_t> time) {
    // The text is not escaped, so it must already be valid inside a JSON string.
    return R"({"type":"application",)" + (time ? "\"time\":" + std::to_string(*time) + "," : std::string()) +
           R"("text":")" + text + "\"}\n";
}

ToolTest::ToolTest() : ToolHarness(ORVOLOG_TOOL_PATH) {}

std::string ToolTest::writeConfig(const std::string &name) const {
    // A literal string takes the path's backslashes on Windows as they are.
    dir_.mkdir("res");  // the folder it names is there: a missing one is warned of
    return write(name, "[[localizer]]\nproduct = 7\noriginator = 8\nlibrary = '" + kGoodPlugin +
                           "'\nresource = \"cat\"\nresource_dir = \"res\"\n"
                           "product_short_name = \"PROD\"\noriginator_short_name = \"ORIG\"\n"
                           "[[context]]\ntoken = 4\ntitle = \"Boot\"\n");
}

}  // namespace orvolog::test
