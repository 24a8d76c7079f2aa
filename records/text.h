// The conversions of texts between the three character sets the tool meets,
// named apart:
// - UTF-8: the input's records, the machine-readable output forms and
//   --grep's patterns and bodies;
// - library text: what ICU's default converter reads and writes, which is
//   what the formatting library takes and gives (UTF-8 on Linux whatever the
//   locale, as ICU is built there);
// - locale text: the character set of the process's C locale (mbrtowc), in
//   which the command line comes, and the terminal shows.
// Below every stage of the record path.
#ifndef ORVOLOG_RECORDS_TEXT_H
#define ORVOLOG_RECORDS_TEXT_H

#include <string>
#include <string_view>

namespace orvolog::tool {

// Whether library text is UTF-8, as the input's is: then texts pass between
// the two as they are. Asked of ICU once.
bool libraryTextIsUtf8();

// A UTF-8 text of the input as library text, for the library to take.
// Characters that library text cannot hold become '?'.
std::string libraryTextFromUtf8(std::string_view utf8);

// A library text as UTF-8, for the machine-readable forms and the grep; the
// text itself where the two are one.
std::string utf8FromLibraryText(std::string_view libraryText);

// A locale text as UTF-8; bytes the locale cannot read become U+FFFD. In a
// UTF-8 locale the text comes back as it is, ill-formed bytes included (Grep
// and the output forms replace those themselves).
std::string utf8FromLocaleText(std::string_view localeText);

// The text with each ill-formed UTF-8 sequence (stray, overlong, surrogate
// or cut) replaced by U+FFFD, one for each maximal ill-formed part, as ICU's
// and the WHATWG's decoders do.
std::string validUtf8(std::string_view text);
// The same appended to *out.
void appendValidUtf8(std::string *out, std::string_view text);
// The same without a copy: the text itself when it is valid, else the
// text repaired in *repaired.
std::string_view validUtf8(std::string_view text, std::string *repaired);

}  // namespace orvolog::tool

#endif  // ORVOLOG_RECORDS_TEXT_H
