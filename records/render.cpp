// Escaping control characters for the character set in force.
#include "render.h"

#include <climits>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "tool_platform.h"

namespace orvolog::tool {

namespace {

constexpr char kUtf8Locale[] = "C.UTF-8";

// After a line longer than this the buffers are given back.
constexpr size_t kKeptCapacity = 256 * 1024;

constexpr char kMissingCharacter[] = "?";

template <typename Text>
void giveBackLarge(Text *text) {
    if (text->capacity() > kKeptCapacity) Text().swap(*text);
}

// Whether a byte shows as it is whatever the character set: printable ASCII
// and the tab.
bool isPlain(unsigned char byte) { return byte < 0x20 ? byte == '\t' : byte < 0x7F; }

// The length of the leading run of plain bytes: sixteen at a time where the
// processor has SSE2, then eight at a time where no byte of a word is below
// 0x20 or above 0x7E (a tab, or a carry of the word test, sends one byte
// through the byte test).
size_t plainPrefix(std::string_view text) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    size_t plain = 0;
#if defined(__SSE2__)
    // As signed bytes, everything from 0x80 up is below 0x20 too.
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    while (plain + sizeof(__m128i) <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + plain));
        const int marked = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
        if (marked == 0) {
            plain += sizeof(__m128i);
            continue;
        }
        plain += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(marked)));
        if (text[plain] != '\t') return plain;
        ++plain;
    }
#endif
    while (plain < text.size()) {
        if (plain + sizeof(uint64_t) <= text.size()) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + plain, sizeof word);
            const uint64_t high = ((word + kOnes) | word) & kHighs;       // a byte of 0x7F or more
            const uint64_t low = (word - 0x20 * kOnes) & ~word & kHighs;  // a byte below 0x20
            if ((high | low) == 0) {
                plain += sizeof word;
                continue;
            }
        }
        if (!isPlain(static_cast<unsigned char>(text[plain]))) break;
        ++plain;
    }
    return plain;
}

bool isControl(wint_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// The characters that would make an operator read a line otherwise than it
// is: the bidirectional controls reorder its text, the line and paragraph
// separators split it in viewers that honour them, and U+FEFF hides.
struct CodeRange {
    wint_t first, last;
};
constexpr CodeRange kReorderingOrSplitting[] = {
    {0x061C, 0x061C}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}};

bool reordersOrSplits(wint_t c) {
    if (c < kReorderingOrSplitting[0].first) return false;  // every Latin letter, at one comparison
    for (const CodeRange &range : kReorderingOrSplitting)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// Whether a character of several bytes, or of one above ASCII, shows as its
// code.
bool showsAsCode(wint_t c) { return isControl(c) || reordersOrSplits(c); }

// The length of the UTF-8 character at text[at], with its code in *point,
// as glibc's decoder takes it: the shortest form of a code of up to six
// bytes, and no surrogate; 0 for a byte that starts no character (cut short
// by the end of the text too).
size_t utf8Character(std::string_view text, size_t at, wchar_t *point) {
    struct Form {
        unsigned char leadBelow, valueBits;
        char32_t smallest;
    };
    constexpr Form kForms[] = {{0xE0, 0x1F, 0x80},      {0xF0, 0x0F, 0x800},     {0xF8, 0x07, 0x10000},
                               {0xFC, 0x03, 0x200000}, {0xFE, 0x01, 0x4000000}};
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        *point = static_cast<wchar_t>(lead);
        return 1;
    }
    if (lead < 0xC2) return 0;  // a continuation byte, or the lead of an overlong form
    size_t length = 2;
    while (length - 2 < std::size(kForms) && lead >= kForms[length - 2].leadBelow) ++length;
    if (length - 2 == std::size(kForms) || text.size() - at < length) return 0;
    const Form &form = kForms[length - 2];
    char32_t value = lead & form.valueBits;
    for (size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if ((byte & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < form.smallest || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *point = static_cast<wchar_t>(value);
    return length;
}

void appendCode(std::string *out, const char *format, unsigned code) {
    char text[8];
    const int length = std::snprintf(text, sizeof text, format, code);
    out->append(text, static_cast<size_t>(length));
}

// What the output's converter writes for a character its set lacks: one
// that reorders or splits a line shows as its code, as it does where the
// set has it; any other becomes '?' (ICU's substitution, which leaves out
// the ignorable ones).
void U_CALLCONV showMissing(const void *context, UConverterFromUnicodeArgs *args, const UChar *units, int32_t length,
                            UChar32 point, UConverterCallbackReason reason, UErrorCode *status) {
    if (reason == UCNV_UNASSIGNED && reordersOrSplits(static_cast<wint_t>(point))) {
        char code[8];
        const int written = std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(point));
        *status = U_ZERO_ERROR;
        ucnv_cbFromUWriteBytes(args, code, written, 0, status);
        return;
    }
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(context, args, units, length, point, reason, status);
}

}  // namespace

void useUserLocale() {
    std::setlocale(LC_ALL, "");
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || (std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0)) return;
    // When every category is C (cron, a container without LANG), all of them
    // become C.UTF-8, which differs from C only in its character set, so the
    // locale keeps one name; otherwise only the character set changes.
    const char *all = std::setlocale(LC_ALL, nullptr);
    const bool allC = all != nullptr && std::strcmp(all, ctype) == 0;
    std::setlocale(allC ? LC_ALL : LC_CTYPE, kUtf8Locale);
}

void Escaper::ConverterCloser::operator()(UConverter *converter) const { ucnv_close(converter); }

Escaper::Escaper(bool raw, TextKind texts)
    : raw_(raw), singleByte_(texts != TextKind::Utf8 && MB_CUR_MAX == 1),
      utf8_(texts == TextKind::Utf8 || (platform::kOwnUtf8Decoding && platform::characterSet() == "UTF-8")) {
    if (raw || texts != TextKind::Library) return;
    UErrorCode status = U_ZERO_ERROR;
    Converter library(ucnv_open(nullptr, &status));
    Converter output(ucnv_open(platform::characterSet().c_str(), &status));
    if (U_FAILURE(status) || std::strcmp(ucnv_getName(library.get(), &status), ucnv_getName(output.get(), &status)) == 0)
        return;  // one character set, or one ICU does not know: the bytes as they are
    ucnv_setSubstChars(output.get(), kMissingCharacter, 1, &status);
    ucnv_setFromUCallBack(output.get(), showMissing, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return;
    library_ = std::move(library);
    output_ = std::move(output);
}

Escaper::~Escaper() = default;

// The text in the output's character set.
std::string_view Escaper::converted(std::string_view text) {
    if (!library_ || text.size() >= INT32_MAX / 2) return text;  // ICU counts in int32_t
    giveBackLarge(&units_);
    giveBackLarge(&converted_);
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(text.size());
    units_.resize(text.size() + 1);  // never more UTF-16 units than bytes
    const int32_t unitCount = ucnv_toUChars(library_.get(), units_.data(), static_cast<int32_t>(units_.size()),
                                            text.data(), length, &status);
    if (U_FAILURE(status)) return text;
    const int32_t needed = ucnv_fromUChars(output_.get(), nullptr, 0, units_.data(), unitCount, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
    status = U_ZERO_ERROR;
    converted_.resize(static_cast<size_t>(needed) + 1);
    ucnv_fromUChars(output_.get(), converted_.data(), needed + 1, units_.data(), unitCount, &status);
    if (U_FAILURE(status)) return text;
    converted_.resize(static_cast<size_t>(needed));
    return converted_;
}

size_t Escaper::character(std::string_view text, size_t at, wchar_t *point, std::mbstate_t *state) const {
    if (utf8_) return utf8Character(text, at, point);
    const size_t length = std::mbrtowc(point, text.data() + at, text.size() - at, state);
    if (length != static_cast<size_t>(-1) && length != static_cast<size_t>(-2) && length != 0) return length;
    // Not a character of the set, or cut short: the decoding starts afresh.
    *state = std::mbstate_t{};
    return 0;
}

size_t Escaper::unchangedPrefix(std::string_view text) const {
    size_t at = plainPrefix(text);
    if (!utf8_) return at;  // the loop of operator() asks the C library
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (!isPlain(byte)) break;
            at += plainPrefix(text.substr(at));
            continue;
        }
        wchar_t c = 0;
        const size_t length = utf8Character(text, at, &c);
        if (length == 0 || showsAsCode(static_cast<wint_t>(c))) break;
        at += length;
    }
    return at;
}

std::string_view Escaper::operator()(std::string_view whole) {
    if (raw_) return whole;
    giveBackLarge(&escaped_);
    const std::string_view text = converted(whole);
    const size_t unchanged = unchangedPrefix(text);
    if (unchanged == text.size()) return text;
    escaped_.assign(text.data(), unchanged);
    std::mbstate_t state{};
    for (size_t i = unchanged; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n') escaped_ += "\\n";
            else if (byte == '\r') escaped_ += "\\r";
            else if (byte != '\t' && isControl(byte)) appendCode(&escaped_, "\\x%02X", byte);
            else escaped_ += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (singleByte_) {
            const wint_t wide = std::btowc(byte);
            if (wide == WEOF || isControl(wide)) appendCode(&escaped_, "\\x%02X", byte);
            else if (reordersOrSplits(wide)) appendCode(&escaped_, "\\u%04X", static_cast<unsigned>(wide));
            else escaped_ += static_cast<char>(byte);
            ++i;
            continue;
        }
        wchar_t c = 0;
        const size_t length = character(text, i, &c, &state);
        if (length == 0) {
            appendCode(&escaped_, "\\x%02X", byte);  // the byte alone
            ++i;
        } else {
            if (showsAsCode(static_cast<wint_t>(c))) appendCode(&escaped_, "\\u%04X", static_cast<unsigned>(c));
            else escaped_.append(text.data() + i, length);
            i += length;
        }
    }
    return escaped_;
}

}  // namespace orvolog::tool
