// orvolog-format's --help as a terminal shows it: every line within 80
// columns, the descriptions and the notes after the options broken at
// spaces and commas; what does not fit there is the man page's.
#ifndef ORVOLOG_TOOL_HELP_FORMAT_H
#define ORVOLOG_TOOL_HELP_FORMAT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace CLI {
class FormatterBase;
}

namespace orvolog::tool {

// The widest line of --help, in columns (its texts are ASCII).
constexpr size_t kHelpWidth = 80;

// The text with each of its lines broken so that none is wider than width:
// at a space, which goes, or after a comma, which stays; a line broken so
// goes on indented as it began. A word wider than width stays whole.
std::string wrappedText(std::string_view text, size_t width);

// CLI11's help formatter with the descriptions, the text before the usage
// and the footer wrapped to kHelpWidth.
std::shared_ptr<CLI::FormatterBase> helpFormatter();

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_HELP_FORMAT_H
