// The names of the flag word's fields, one per bit in the bit order of the
// flag table, and the parsing of a --fields value.
#include <charconv>

#include "fields.h"

#include "orvoLogFormatMsg.h"
#include "quote.h"

namespace orvolog::tool {

namespace {

struct FieldName {
    std::string_view name;
    uint32_t bit;
};

// The order here is the order in which fieldNames lists the names. No entry may have bit 0, which
// parseFields takes to mean an unknown name.
constexpr FieldName kFieldNames[] = {
    {"time", ORVOLOG_FMT_TIME},
    {"date", ORVOLOG_FMT_DATE},
    {"msgtype", ORVOLOG_FMT_MSGTYPE},
    {"product-id", ORVOLOG_FMT_PRODUCT_ID},
    {"originator-id", ORVOLOG_FMT_ORIGINATOR_ID},
    {"pid", ORVOLOG_FMT_PID},
    {"tid", ORVOLOG_FMT_TID},
    {"context", ORVOLOG_FMT_CONTEXT},
    {"severity", ORVOLOG_FMT_SEVERITY},
    {"umi", ORVOLOG_FMT_UMI},
    {"text", ORVOLOG_FMT_TEXT},
    {"who", ORVOLOG_FMT_WHO},
    {"product-name", ORVOLOG_FMT_PRODUCT_NAME},
    {"originator-name", ORVOLOG_FMT_ORIGINATOR_NAME},
    {"level", ORVOLOG_FMT_LEVEL},
    {"context-token", ORVOLOG_FMT_CONTEXT_TOKEN},
};

constexpr std::string_view kAllName = "all";

// The result is a view into text, not a copy. For " pid " first is 1 and the last non-blank is at
// 3, so 3 characters are kept.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A whole value in decimal or 0x hex; false when text is not such a number.
bool parseNumber(std::string_view text, uint64_t *value) {
    int base = 10;
    // A bare "0x" stays decimal and is refused below, as the parse stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    // from_chars succeeds on a leading run of digits, so "12ab" is refused only by the check of
    // end; a value beyond 64 bits sets fault.
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return fault == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// The value of "all", and the largest number parseFields accepts.
const uint32_t kAllFields = 0xFFFFu;

const uint32_t kDefaultFields = ORVOLOG_FMT_DATE | ORVOLOG_FMT_TIME | ORVOLOG_FMT_MSGTYPE |
                                ORVOLOG_FMT_PRODUCT_NAME | ORVOLOG_FMT_ORIGINATOR_NAME |
                                ORVOLOG_FMT_CONTEXT | ORVOLOG_FMT_SEVERITY | ORVOLOG_FMT_LEVEL |
                                ORVOLOG_FMT_UMI | ORVOLOG_FMT_WHO | ORVOLOG_FMT_TEXT;

// *flags is written only on success and *error only on failure.
bool parseFields(std::string_view text, uint32_t *flags, std::string *error) {
    const std::string_view whole = trimmed(text);
    // A leading digit decides for a number, as no field name starts with one; "-1" is thus refused
    // as an unknown name.
    if (!whole.empty() && whole.front() >= '0' && whole.front() <= '9') {
        uint64_t number = 0;
        if (!parseNumber(whole, &number)) {
            *error = "--fields: " + quotedValue(whole) + " is not a decimal or 0x hex number";
            return false;
        }
        // Compared in 64 bits, before the cast: 0x100000001 would otherwise be cut to 1.
        if (number > kAllFields) {
            *error = "--fields: " + shownValue(whole) + " sets bits beyond the 16 fields (at most 0xFFFF)";
            return false;
        }
        *flags = static_cast<uint32_t>(number);
        return true;
    }
    uint32_t word = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is npos, which takes the rest. After a trailing comma,
        // as in "pid,", start equals the size and the empty name is refused.
        const std::string_view name = trimmed(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (name.empty()) {
            *error = "--fields: empty field name in " + quotedValue(text);
            return false;
        }
        uint32_t bit = name == kAllName ? kAllFields : 0;
        for (const FieldName &field : kFieldNames)
            if (field.name == name) bit = field.bit;
        if (bit == 0) {
            *error = "--fields: unknown field name " + quotedValue(name) + " (known: " + fieldNames(kAllFields) + "," +
                     std::string(kAllName) + ")";
            return false;
        }
        // Repeated names, or names beside "all", change nothing.
        word |= bit;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    *flags = word;
    return true;
}

// Bits without a table entry are skipped, and 0 gives an empty string.
std::string fieldNames(uint32_t flags) {
    std::string names;
    for (const FieldName &field : kFieldNames) {
        if ((flags & field.bit) == 0) continue;
        if (!names.empty()) names += ',';
        names += field.name;
    }
    return names;
}

}  // namespace orvolog::tool
