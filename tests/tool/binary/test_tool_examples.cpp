// orvolog-format end to end on the examples: the example records with the
// example configuration, as the README's demo command shows them, in each
// language of the bundles and in several locales.
#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test.h"

namespace {

using namespace orvolog::test;

// A UTF-8 text with every character below U+0100 in ISO-8859-1.
std::string latin1(const std::string &utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else {
            bytes += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return bytes;
}

// The example records with the example configuration, as the README's demo
// command shows them, in each language of the bundles: every line checked
// against the expected output, character for character. The C and POSIX
// locales give the same UTF-8 bytes as C.UTF-8; a locale of another
// character set gives every text in that set. The expected lines are UTF-8
// with LF and dates as MM/DD/YY: on Windows they are compared with LF for
// CR LF, in the ANSI code page and with the date in the user's locale.
struct ExampleRun {
    const char *language, *environmentLocale;
};

class ExamplesTest : public ToolTest, public ::testing::WithParamInterface<ExampleRun> {};

TEST_P(ExamplesTest, GiveTheExpectedLines) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR, language = GetParam().language,
                      locale = GetParam().environmentLocale;
    const bool inLatin1 = locale == kLatin1Locale;
    if (inLatin1 && std::setlocale(LC_CTYPE, kLatin1Locale) == nullptr)
        GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    std::setlocale(LC_CTYPE, "");
    const ToolRun result = run({"-c", examples + "/orvolog.toml", "-l", language, "-z", "UTC", examples + "/records.jsonl"},
                               "", {"LC_ALL=" + locale});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> got = lines(result.out),
                                   expected = lines(slurp(std::string(ORVOLOG_EXPECTED_DIR) + "/examples." +
                                                          language + ".txt"));
    ASSERT_EQ(got.size(), expected.size()) << result.out;
    // The date takes the form of the locale's; the rest of a line is the same.
    const auto afterDate = [&](const std::string &line) { return inLatin1 ? line.substr(line.find(' ')) : line; };
    for (size_t i = 0; i < expected.size(); ++i) {
        // A character the native code page lacks becomes its substitute, ^Z
        // on Windows, which the tool escapes like any control character.
        std::string wanted = orvolog::test::native(withLocalDate(expected[i]));
        for (size_t at = 0; (at = wanted.find('\x1a', at)) != std::string::npos; at += 4) wanted.replace(at, 1, "\\x1A");
        EXPECT_EQ(afterDate(got[i]), afterDate(inLatin1 ? latin1(wanted) : wanted)) << "record " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ExamplesTest,
                         ::testing::Values(ExampleRun{"en", "C.UTF-8"}, ExampleRun{"de", "C.UTF-8"},
                                           ExampleRun{"fr", "C.UTF-8"}, ExampleRun{"en", "C"},
                                           ExampleRun{"de", "POSIX"}, ExampleRun{"fr", "C"}
#if !defined(_WIN32)
                                           // Windows takes the character set from the ANSI code page,
                                           // whatever LC_ALL says: the runs above show it.
                                           , ExampleRun{"de", kLatin1Locale}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<ExampleRun> &info) {
                             std::string name = std::string(info.param.language) + "_" + info.param.environmentLocale;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
