// orvolog-format's --help as a terminal shows it: every line within 80
// columns, the descriptions and the notes after the options broken at
// spaces and commas; what does not fit there is the man page's.
#ifndef ORVOLOG_TOOL_HELP_FORMAT_H
#define ORVOLOG_TOOL_HELP_FORMAT_H

#include <cstddef>
#include <memory>

namespace CLI {
class FormatterBase;
}

namespace orvolog::tool {

// The widest line of --help, in columns (its texts are ASCII).
constexpr size_t kHelpWidth = 80;

// CLI11's help formatter with the descriptions, the text before the usage
// and the footer wrapped to kHelpWidth.
std::shared_ptr<CLI::FormatterBase> helpFormatter();

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_HELP_FORMAT_H
