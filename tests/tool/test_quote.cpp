// The values messages quote: cut after 200 characters, in the tool's own
// messages and in those other libraries make.
#include <string>

#include <gtest/gtest.h>

#include "quote.h"

namespace {

using namespace orvolog::tool;

TEST(QuoteTest, CutsAfter200Characters) {
    const struct {
        const char *what;
        std::string value, shown;
    } cases[] = {
        {"empty", "", ""},
        {"short", "Europe/Berlin", "Europe/Berlin"},
        {"200 characters", std::string(200, 'x'), std::string(200, 'x')},
        {"201 characters", std::string(201, 'x'), std::string(200, 'x') + "..."},
        {"100 KB", std::string(100000, 'x'), std::string(200, 'x') + "..."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shownValue(c.value), c.shown) << c.what;
        EXPECT_EQ(quotedValue(c.value), "\"" + c.shown + "\"") << c.what;
    }
}

TEST(QuoteTest, CutsTheValuesAnotherLibraryShowsWhole) {
    const std::string longValue(300, 'v'), cut = std::string(200, 'v') + "...";
    EXPECT_EQ(withValuesCut("Could not convert: --lines = " + longValue, {"--lines=" + longValue, longValue}),
              "Could not convert: --lines = " + cut);
    EXPECT_EQ(withValuesCut(longValue + ":1: " + longValue + " again", {longValue}), cut + ":1: " + cut + " again");
    // What is short enough stays, wherever it appears.
    EXPECT_EQ(withValuesCut("short: short", {"short", ""}), "short: short");
}

}  // namespace
