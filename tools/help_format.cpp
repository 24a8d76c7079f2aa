// --help within 80 columns.
#include "help_format.h"

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace orvolog::tool {

namespace {

// One line of text broken so that none of its parts is wider than width: at
// a space, which goes, or after a comma, which stays; each part after the
// first is indented as the line is. A word wider than width stays whole.
void appendWrapped(std::string_view line, size_t width, std::string *out) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) {
        out->append(line);
        return;
    }
    std::string current(line.substr(0, indent));
    bool empty = true;  // current holds only the indent
    for (size_t at = indent; at < line.size();) {
        const size_t word = line.find_first_not_of(' ', at);
        if (word == std::string_view::npos) break;
        const bool spaced = word > at;
        const size_t stop = line.find_first_of(" ,", word);
        const size_t end = stop == std::string_view::npos ? line.size() : stop + (line[stop] == ',' ? 1 : 0);
        const std::string_view piece = line.substr(word, end - word);
        if (!empty && current.size() + (spaced ? 1 : 0) + piece.size() > width) {
            out->append(current).push_back('\n');
            current.assign(indent, ' ');
            empty = true;
        }
        if (!empty && spaced) current.push_back(' ');
        current.append(piece);
        empty = false;
        at = end;
    }
    out->append(current);
}

// The text with each of its lines broken as appendWrapped breaks one.
std::string wrappedText(std::string_view text, size_t width) {
    std::string out;
    for (size_t begin = 0;;) {
        const size_t end = text.find('\n', begin);
        appendWrapped(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin), width,
                      &out);
        if (end == std::string_view::npos) return out;
        out.push_back('\n');
        begin = end + 1;
    }
}

class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option *option) const override {
        // CLI11 indents each line after the first to the description column.
        return wrappedText(CLI::Formatter::make_option_desc(option), kHelpWidth - get_column_width());
    }
    std::string make_description(const CLI::App *app) const override {
        return wrappedText(CLI::Formatter::make_description(app), kHelpWidth);
    }
    std::string make_footer(const CLI::App *app) const override {
        return wrappedText(CLI::Formatter::make_footer(app), kHelpWidth);
    }
};

}  // namespace

std::shared_ptr<CLI::FormatterBase> helpFormatter() { return std::make_shared<WrappingFormatter>(); }

}  // namespace orvolog::tool
