// orvolog-format's render stage: what a formatted line looks like on the
// output. Today that is the escaping of control characters and of the
// characters that reorder or split a line, so that a record can neither
// forge a second line, nor send escape sequences to a terminal, nor make
// an operator read its text in another order; and the quoting of values
// in messages.
#ifndef ORVOLOG_TOOL_RENDER_H
#define ORVOLOG_TOOL_RENDER_H

#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace orvolog::tool {

// Takes the user's locale for locale text (text.h) and dates; in the C or POSIX
// locale the character set becomes UTF-8 (C.UTF-8), so that every text of a
// line, the record's own and the bundles', is in one encoding. Call before
// anything reads or converts text.
void useUserLocale();

// Shows a text of the library on the output. Library text (text.h) is
// what ICU's default converter reads and writes, which need not be the
// character set of the process's locale (ICU on Linux keeps UTF-8 whatever
// the locale says); the text is converted to the locale's character set,
// with '?' for a character that set lacks, so every text of a line is in
// one encoding. Then it is escaped: a newline shows as \n, a carriage
// return as \r, every other C0 control, DEL, and a byte that is no
// character of the set as \xHH, a C1 control (U+0080 to U+009F) as \xHH
// where the set has it as one byte and as \u00HH where it takes several;
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), the line and paragraph separators (U+2028, U+2029)
// and U+FEFF as \uXXXX (also where the set lacks them, rather than '?');
// tabs and every other character stay. With raw, texts pass unchanged.
//
// That is for the library's texts (TextKind::Library). Texts already in
// the locale's character set (TextKind::Locale: the command line's own, in
// a usage error) are escaped the same way without being converted; UTF-8
// texts that stay UTF-8 whatever the locale (TextKind::Utf8: the CSV form)
// are escaped as in a UTF-8 locale.
enum class TextKind { Library, Locale, Utf8 };

class Escaper {
public:
    explicit Escaper(bool raw, TextKind texts = TextKind::Library);
    ~Escaper();
    Escaper(const Escaper &) = delete;
    Escaper &operator=(const Escaper &) = delete;
    // The text as it is to be shown; valid until the next call.
    std::string_view operator()(std::string_view text);

private:
    struct ConverterCloser {
        void operator()(UConverter *converter) const;
    };
    using Converter = std::unique_ptr<UConverter, ConverterCloser>;

    std::string_view converted(std::string_view text);
    // The length of the character at text[at] as the output's character set
    // decodes it, with its code in *point; 0 for a byte that is no
    // character there.
    size_t character(std::string_view text, size_t at, wchar_t *point, std::mbstate_t *state) const;
    // The length of the leading run of text that shows as it is.
    size_t unchangedPrefix(std::string_view text) const;
    bool raw_;
    bool singleByte_;  // the output's character set has one byte per character
    bool utf8_;        // the output's character set is UTF-8, decoded by the tool itself
    Converter library_, output_;  // both null when the two character sets are one
    std::u16string units_;
    std::string converted_, escaped_;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_RENDER_H
