// orvolog-format's render stage: what a formatted line looks like on the
// output. Today that is the escaping of control characters, so that a
// record can neither forge a second line nor send escape sequences to a
// terminal.
#ifndef ORVOLOG_TOOL_RENDER_H
#define ORVOLOG_TOOL_RENDER_H

#include <string>
#include <string_view>

namespace orvolog::tool {

// Takes the user's locale for native text and dates; in the C or POSIX
// locale the character set becomes UTF-8 (C.UTF-8), so that every text of a
// line, the record's own and the bundles', is in one encoding. Call before
// anything reads or converts text.
void useUserLocale();

// Escapes a text in the character set of the process's locale: a newline
// shows as \n, a carriage return as \r, every other C0 control, DEL, and a
// byte that is no character of the set as \xHH, a C1 control (U+0080 to
// U+009F) as \xHH where the set has it as one byte and as \u00HH where it
// takes several; tabs and every other character stay. With raw, texts pass
// unchanged.
class Escaper {
public:
    explicit Escaper(bool raw);
    // The text as it is to be shown; valid until the next call.
    std::string_view operator()(std::string_view text);

private:
    bool raw_;
    bool singleByte_;  // the character set has one byte per character
    std::string escaped_;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_RENDER_H
