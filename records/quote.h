// A value as orvolog-format's messages quote it: an option's value, a
// pattern, a file name, a record's member. Every stage that says something
// about such a value shows it this way, so that no value can flood standard
// error; the message as a whole is escaped where it is written (Reports, in
// sink.h), so a control character in a value shows there as the line form
// shows it.
#ifndef ORVOLOG_TOOL_QUOTE_H
#define ORVOLOG_TOOL_QUOTE_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvolog::tool {

// The most characters of a value that a message shows.
constexpr size_t kShownValueCharacters = 200;

// The value's first kShownValueCharacters characters, followed by "..."
// when it has more; cut between two characters of library text (text.h;
// UTF-8 where that is UTF-8), never inside one. For a file name at
// the head of a message ("FILE: what", "FILE:LINE: what").
std::string shownValue(std::string_view value);

// The same in double quotes: "value", or "its first 200 characters...".
std::string quotedValue(std::string_view value);

// A message that another library made (the command line's parser, the
// core's configuration reader), which shows these values whole, with each
// of them cut as shownValue cuts it.
std::string withValuesCut(std::string message, std::initializer_list<std::string_view> values);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_QUOTE_H
