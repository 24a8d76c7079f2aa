// The conversions of texts between UTF-8, library text and locale text.
#include "text.h"

#include <climits>
#include <cstdint>
#include <cwchar>

#include <simdjson.h>
#include <unicode/localpointer.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "tool_platform.h"

namespace orvolog::tool {

// Asks ICU's default converter once and keeps the answer for the whole process, so a default
// converter changed after the first call goes unnoticed. A converter that cannot be opened counts
// as not UTF-8.
bool libraryTextIsUtf8() {
    static const bool utf8 = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::LocalUConverterPointer library(ucnv_open(nullptr, &status));
        return U_SUCCESS(status) && ucnv_getType(library.getAlias()) == UCNV_UTF8;
    }();
    return utf8;
}

// Where library text is UTF-8 no converter is opened (ICU's converter cache
// takes a lock that threads formatting at once would queue for).
std::string utf8FromLibraryText(std::string_view libraryText) {
    // ICU takes lengths as int32_t, so a text of half that range or more is returned unconverted.
    if (libraryTextIsUtf8() || libraryText.size() >= INT32_MAX / 2) return std::string(libraryText);
    UErrorCode status = U_ZERO_ERROR;
    const icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
    if (U_FAILURE(status)) return std::string(libraryText);
    std::u16string units(libraryText.size() + 1, u'\0');  // never more UTF-16 units than bytes
    // A failure here stays in status, and ICU functions do nothing once status holds one, so the
    // single check after u_strToUTF8 covers both steps.
    const int32_t unitCount = ucnv_toUChars(converter.getAlias(), units.data(), static_cast<int32_t>(units.size()),
                                            libraryText.data(), static_cast<int32_t>(libraryText.size()), &status);
    std::string utf8(static_cast<size_t>(unitCount) * 3 + 1, '\0');  // at most three bytes a unit
    int32_t length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, units.data(), unitCount, &status);
    if (U_FAILURE(status)) return std::string(libraryText);
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

// Goes through UTF-16 to the library's charset. A character that charset lacks becomes "?", while
// ill-formed UTF-8 makes the conversion fail and the input comes back unchanged.
std::string libraryTextFromUtf8(std::string_view utf8) {
    if (libraryTextIsUtf8()) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::LocalUConverterPointer library(ucnv_open(nullptr, &status));
    if (U_FAILURE(status)) return std::string(utf8);
    ucnv_setSubstChars(library.getAlias(), "?", 1, &status);
    std::u16string units(utf8.size() + 1, u'\0');  // never more UTF-16 units than bytes
    int32_t unitCount = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &unitCount, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    // The ICU macro adds ten to the unit count before multiplying: 5 units at 2 bytes each give
    // 30, plus one for the terminator.
    std::string libraryText(
        static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(unitCount, ucnv_getMaxCharSize(library.getAlias()))) + 1, '\0');
    const int32_t length = ucnv_fromUChars(library.getAlias(), libraryText.data(), static_cast<int32_t>(libraryText.size()),
                                           units.data(), unitCount, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    libraryText.resize(static_cast<size_t>(length));
    return libraryText;
}

// Decodes by the C locale's mbrtowc, one character at a time, and puts U+FFFD for what it cannot
// decode instead of failing.
std::string utf8FromLocaleText(std::string_view localeText) {
    if (platform::characterSet() == "UTF-8") return std::string(localeText);
    std::string utf8;
    utf8.reserve(localeText.size());
    std::mbstate_t state{};
    UChar32 pendingHigh = 0;  // where wchar_t is 16 bits: the first half of a pair
    // U8_APPEND_UNSAFE checks nothing, so callers must pass a valid code point, never a surrogate.
    auto append = [&utf8](UChar32 c) {
        char bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, c);
        utf8.append(bytes, static_cast<size_t>(length));
    };
    for (size_t at = 0; at < localeText.size();) {
        wchar_t wide = 0;
        const size_t length = std::mbrtowc(&wide, localeText.data() + at, localeText.size() - at, &state);
        // -1 is an invalid sequence, -2 one cut off by the end of the text. The state is then
        // unusable, so it starts afresh and decoding resumes one byte on.
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            append(0xFFFD);
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        // Without the step of 1 a NUL would be decoded again forever.
        at += length == 0 ? 1 : length;  // 0: a NUL byte
        UChar32 c = static_cast<UChar32>(wide);
        if (U16_IS_LEAD(c)) {
            pendingHigh = c;
            continue;
        }
        if (pendingHigh != 0) {
            // For example, 0xD83D held from the last round and 0xDE00 now give U+1F600.
            c = U16_IS_TRAIL(c) ? U16_GET_SUPPLEMENTARY(pendingHigh, c) : 0xFFFD;
            pendingHigh = 0;
        }
        append(c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c) ? 0xFFFD : c);
    }
    if (pendingHigh != 0) append(0xFFFD);
    return utf8;
}

std::string validUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    appendValidUtf8(&valid, text);
    return valid;
}

// Valid text is returned as it is, with repaired untouched; otherwise the view is into repaired
// and lasts only until that string changes. The text must not itself lie in repaired, which is
// cleared before the text is read.
std::string_view validUtf8(std::string_view text, std::string *repaired) {
    if (simdjson::validate_utf8(text.data(), text.size())) return text;
    repaired->clear();
    appendValidUtf8(repaired, text);
    return *repaired;
}

// Adds to what out already holds.
void appendValidUtf8(std::string *out, std::string_view text) {
    std::string &valid = *out;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        // A run of ASCII in one piece.
        int32_t ascii = i;
        while (ascii < length && bytes[ascii] < 0x80) ++ascii;
        if (ascii != i) {
            valid.append(text.data() + i, static_cast<size_t>(ascii - i));
            i = ascii;
            if (i == length) break;
        }
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one sequence, well-formed or not, and makes c negative for an ill-formed
        // one: E2 82 41 gives one U+FFFD for the first two bytes, then "A".
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            valid += "\xEF\xBF\xBD";
        else
            valid.append(text.data() + start, static_cast<size_t>(i - start));
    }
}

}  // namespace orvolog::tool
