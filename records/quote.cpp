// Values as messages quote them.
#include "quote.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include <unicode/utf8.h>

#include "text.h"

namespace orvolog::tool {

namespace {

// The length of the first count characters of a library text (text.h); a byte that
// starts no character counts as one.
size_t leadingCharacters(std::string_view text, size_t count) {
    if (libraryTextIsUtf8()) {
        // count characters take at most four bytes each.
        const auto length = static_cast<int32_t>(std::min(text.size(), 4 * count));
        int32_t at = 0;
        for (size_t n = 0; n < count && at < length; ++n) U8_FWD_1(text.data(), at, length);
        return static_cast<size_t>(at);
    }
    std::mbstate_t state{};
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n) {
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            state = std::mbstate_t{};
            ++at;
        } else {
            at += length;
        }
    }
    return at;
}

}  // namespace

std::string shownValue(std::string_view value) {
    const size_t shown = leadingCharacters(value, kShownValueCharacters);
    if (shown == value.size()) return std::string(value);
    return std::string(value.substr(0, shown)) + "...";
}

std::string quotedValue(std::string_view value) { return "\"" + shownValue(value) + "\""; }

std::string withValuesCut(std::string message, std::initializer_list<std::string_view> values) {
    for (const std::string_view value : values) {
        const std::string shown = shownValue(value);
        if (shown.size() >= value.size()) continue;  // shown whole
        for (size_t at = message.find(value); at != std::string::npos; at = message.find(value, at + shown.size()))
            message.replace(at, value.size(), shown);
    }
    return message;
}

}  // namespace orvolog::tool
