// The render stage: control characters escaped for the character set in
// force, and the C locale's character set made UTF-8.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::ScopedEnv;

constexpr char kLatin1Locale[] = "de_DE.ISO-8859-1";
constexpr char kHebrewLocale[] = "he_IL.ISO-8859-8";

// Sets the process's locale for the scope.
class ScopedLocale {
public:
    explicit ScopedLocale(const char *name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool set() const { return set_; }

private:
    std::string saved_;
    bool set_ = false;
};

struct EscapeCase {
    const char *name;
    std::string text, shown;
};

void expectEscaped(const EscapeCase *begin, const EscapeCase *end, TextKind texts = TextKind::Library) {
    Escaper escape(false, texts), raw(true, texts);
    for (const EscapeCase *c = begin; c != end; ++c) {
        EXPECT_EQ(escape(c->text), c->shown) << c->name;
        EXPECT_EQ(raw(c->text), c->text) << c->name;
    }
}

TEST(EscaperTest, EscapesControlsInUtf8) {
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set());
    const EscapeCase cases[] = {
        {"plain", "Zoë Ångström 𝄞 ok", "Zoë Ångström 𝄞 ok"},
        {"tab stays", "a\tb", "a\tb"},
        {"newline", "ok\nFAKE [Audit]", "ok\\nFAKE [Audit]"},
        {"carriage return", "a\rb", "a\\rb"},
        {"escape", "\x1b[31mred", "\\x1B[31mred"},
        {"other C0 and DEL", std::string("\x01\x1f\x7f", 3), "\\x01\\x1F\\x7F"},
        {"C1 controls", "\xc2\x80|\xc2\x9b|\xc2\x9f", "\\u0080|\\u009B|\\u009F"},
        {"no-break space after C1 stays", "\xc2\xa0", "\xc2\xa0"},
        {"bytes that are no character", "a\xff\x9b" "b\xc3", "a\\xFF\\x9Bb\\xC3"},
        // What reorders or splits a line shows as its code; its neighbours stay.
        {"Arabic letter mark", "a\u061Cb \u061B\u061D", "a\\u061Cb \u061B\u061D"},
        {"left-to-right and right-to-left marks", "\u200E\u200F \u200D\u2010", "\\u200E\\u200F \u200D\u2010"},
        {"line and paragraph separators", "a\u2028b\u2029c \u2027", "a\\u2028b\\u2029c \u2027"},
        {"embeddings and overrides", "\u202A\u202B\u202C\u202D\u202E \u202F",
         "\\u202A\\u202B\\u202C\\u202D\\u202E \u202F"},
        {"isolates", "\u2066\u2067\u2068\u2069 \u2065\u206A", "\\u2066\\u2067\\u2068\\u2069 \u2065\u206A"},
        {"byte-order mark", "\uFEFFstart \uFEFE\uFF00", "\\uFEFFstart \uFEFE\uFF00"},
        {"Trojan Source", "if (admin) { /* \u202E } \u2066if (ok)\u2069 */",
         "if (admin) { /* \\u202E } \\u2066if (ok)\\u2069 */"},
    };
    expectEscaped(std::begin(cases), std::end(cases));
}

TEST(EscaperTest, EscapesControlsInASingleByteCharacterSet) {
    const ScopedLocale locale(kLatin1Locale);
    if (!locale.set()) GTEST_SKIP() << kLatin1Locale << " is not installed (scripts/make-test-locales.sh makes it)";
    // The library's texts are UTF-8 (ICU's default converter); the output
    // is in the locale's character set.
    const EscapeCase cases[] = {
        {"letters above ASCII", "Zoë Ångström", "Zo\xeb \xc5ngstr\xf6m"},
        {"newline", "a\nb", "a\\nb"},
        {"C1 controls are single bytes", "\xc2\x80|\xc2\x9b|\xc2\x9f", "\\x80|\\x9B|\\x9F"},
        {"no-break space", "\xc2\xa0", "\xa0"},
        {"characters the set lacks", "€ 𝄞", "? ?"},
        {"reordering characters the set lacks", "a\u202Eb\u2028c\uFEFF \u200B", "a\\u202Eb\\u2028c\\uFEFF "},
    };
    expectEscaped(std::begin(cases), std::end(cases));
    // Texts kept in UTF-8 (the CSV form) escape as in a UTF-8 locale,
    // whatever the locale's character set.
    const EscapeCase utf8[] = {
        {"letters above ASCII", "Zoë Ångström", "Zoë Ångström"},
        {"C1 controls take several bytes", "\xc2\x80|\xc2\x9b", "\\u0080|\\u009B"},
        {"reordering characters", "a\u202Eb\u2028c\uFEFF", "a\\u202Eb\\u2028c\\uFEFF"},
        {"bytes that are no character", "a\xe4\n", "a\\xE4\\n"},
    };
    expectEscaped(std::begin(utf8), std::end(utf8), TextKind::Utf8);
}

// A single-byte character set that has the marks (ISO-8859-8 has U+200E
// and U+200F at 0xFD and 0xFE) shows them as their codes too.
TEST(EscaperTest, EscapesTheMarksOfASingleByteCharacterSetThatHasThem) {
    const ScopedLocale locale(kHebrewLocale);
    if (!locale.set()) GTEST_SKIP() << kHebrewLocale << " is not installed (scripts/make-test-locales.sh makes it)";
    const EscapeCase cases[] = {
        {"Hebrew letters", "\u05E9\u05DC\u05D5\u05DD", "\xF9\xEC\xE5\xED"},
        {"marks", "a\u200Eb\u200Fc", "a\\u200Eb\\u200Fc"},
        {"what the set lacks", "\u202E\u2066 \u20AC", "\\u202E\\u2066 ?"},
    };
    expectEscaped(std::begin(cases), std::end(cases));
}

// Plain runs are scanned many bytes at a time: a control is found at every
// place of a block, behind tabs and whatever the run's length.
TEST(EscaperTest, FindsAControlAtEveryPlace) {
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set());
    Escaper escape(false);
    const struct {
        std::string control, shown;
    } controls[] = {{"\n", "\\n"}, {"\x7f", "\\x7F"}, {"\x1f", "\\x1F"}, {"\xc2\x9b", "\\u009B"}, {"\u202E", "\\u202E"}};
    for (const auto &[control, shown] : controls) {
        for (size_t at = 0; at < 40; ++at) {
            std::string text(40, 'a');
            text[at % 5] = '\t';
            text.insert(at, control);
            std::string expected = text;
            expected.replace(at, control.size(), shown);
            EXPECT_EQ(escape(text), expected) << "at " << at;
        }
    }
}

// A UTF-8 text as the C library's decoder reads it, escaped as the tool
// does: a C1 control as \u00HH, a byte that starts no character as \xHH.
std::string escapedByTheCLibrary(const std::string &text) {
    std::string shown;
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        char code[8];
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[i]));
            shown += code;
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        if (c >= 0x80 && c <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
            shown += code;
        } else {
            shown.append(text, i, length);
        }
        i += length;
    }
    return shown;
}

// The tool decodes UTF-8 itself: it takes and refuses what the C library
// does, every lead byte before continuation bytes at their bounds, before
// bytes that continue nothing, and cut short.
TEST(EscaperTest, DecodesUtf8AsTheCLibrary) {
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.set());
    Escaper escape(false);
    const std::string seconds[] = {"", "A", "\x80", "\x8f", "\x90", "\x9f", "\xa0", "\xbf", "\xc0", "\xff"};
    const std::string laters[] = {"\x80", "\xbf", "A"};
    std::vector<std::string> tails = {""};
    for (size_t from = 0, to = tails.size(), round = 0; round < 4; ++round, from = to, to = tails.size())
        for (size_t k = from; k < to; ++k)
            for (const std::string &later : laters) tails.push_back(tails[k] + later);
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (const std::string &second : seconds)
            for (const std::string &tail : second.empty() ? std::vector<std::string>{""} : tails) {
                const std::string text = "a" + std::string(1, static_cast<char>(lead)) + second + tail + "z";
                ASSERT_EQ(escape(text), escapedByTheCLibrary(text)) << std::hex << lead;
            }
}

// The C and POSIX locales become C.UTF-8; any other locale stays as the
// environment names it.
TEST(UserLocaleTest, MakesTheCLocaleUtf8) {
    const ScopedLocale restore("C");
    const struct {
        const char *variable, *value, *codeset;
        bool installed;
    } cases[] = {
        {"LC_ALL", "C", "UTF-8", true},
        {"LC_ALL", "POSIX", "UTF-8", true},
        {"LC_ALL", "C.UTF-8", "UTF-8", true},
        {"LC_ALL", kLatin1Locale, "ISO-8859-1", std::setlocale(LC_ALL, kLatin1Locale) != nullptr},
    };
    for (const auto &c : cases) {
        if (!c.installed) continue;
        const ScopedEnv lang("LANG", std::nullopt), all(c.variable, c.value);
        useUserLocale();
        EXPECT_STREQ(nl_langinfo(CODESET), c.codeset) << c.value;
    }
    // Only the character set changes when other categories are not C.
    const ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", "C"), time("LC_TIME", "C.UTF-8");
    useUserLocale();
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C.UTF-8");
}

}  // namespace
