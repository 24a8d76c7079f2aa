// orvolog-format's field names: the names of the flag word's bits that
// --fields takes and --help lists.
#ifndef ORVOLOG_TOOL_FIELDS_H
#define ORVOLOG_TOOL_FIELDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace orvolog::tool {

// The flag word a reader wants to see when --fields is not given.
extern const uint32_t kDefaultFields;

// Every field of the flag word.
extern const uint32_t kAllFields;

// The flag word of a --fields value: comma-separated field names (or "all"),
// or a number, decimal or 0x hex. false with a message saying what is wrong.
bool parseFields(std::string_view text, uint32_t *flags, std::string *error);

// The names of the fields set in flags, comma-separated, in bit order.
std::string fieldNames(uint32_t flags);

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FIELDS_H
