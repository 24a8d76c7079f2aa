// The value of --max-record-size, the report of a record too long to hold
// and a byte-order mark before the first line.
#include "lines.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "quote.h"

namespace orvolog::tool {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The multiples of --max-record-size.
constexpr struct {
    char letter;
    unsigned shift;
} kSizeSuffixes[] = {{'K', 10}, {'M', 20}, {'G', 30}};

// The largest --max-record-size: far beyond any memory, and small enough
// that a buffer of it and a read's worth more has a size.
constexpr uint64_t kLargestRecordSize = uint64_t{1} << 60;

}  // namespace

bool parseRecordSize(std::string_view text, size_t *size, std::string *error) {
    const auto refused = [&] {
        *error = quotedValue(text) +
                 " is not a size: a whole number of bytes from 1, with K, M or G for 1024, 1024^2 or 1024^3 of them";
        return false;
    };
    uint64_t value = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (value > kLargestRecordSize) return refused();
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    if (at == 0) return refused();
    std::string_view suffix = text.substr(at);
    if (!suffix.empty()) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
        const auto known = std::find_if(std::begin(kSizeSuffixes), std::end(kSizeSuffixes),
                                        [letter](const auto &multiple) { return multiple.letter == letter; });
        suffix.remove_prefix(1);
        if (known == std::end(kSizeSuffixes) || !(suffix.empty() || suffix == "iB" || suffix == "ib")) return refused();
        if (value > (kLargestRecordSize >> known->shift)) return refused();
        value <<= known->shift;
    }
    if (value == 0 || value > kLargestRecordSize || value > SIZE_MAX / 2) return refused();
    *size = static_cast<size_t>(value);
    return true;
}

std::string tooLongFault(uint64_t size, size_t limit) {
    return "record too long: " + std::to_string(size) + " bytes (--max-record-size is " + std::to_string(limit) +
           ")";
}

std::string_view withoutByteOrderMark(std::string_view firstLine) {
    if (firstLine.substr(0, kByteOrderMark.size()) == kByteOrderMark) firstLine.remove_prefix(kByteOrderMark.size());
    return firstLine;
}

}  // namespace orvolog::tool
