// Escaping control characters for the character set in force.
#include "render.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace orvolog::tool {

namespace {

constexpr char kUtf8Locale[] = "C.UTF-8";

// After a line longer than this the escaping buffer is given back.
constexpr size_t kKeptCapacity = 256 * 1024;

bool isControl(wint_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

void appendCode(std::string *out, const char *format, unsigned code) {
    char text[8];
    const int length = std::snprintf(text, sizeof text, format, code);
    out->append(text, static_cast<size_t>(length));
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

Escaper::Escaper(bool raw) : raw_(raw), singleByte_(MB_CUR_MAX == 1) {}

std::string_view Escaper::operator()(std::string_view text) {
    if (raw_) return text;
    if (escaped_.capacity() > kKeptCapacity) std::string().swap(escaped_);
    size_t plain = 0;  // the leading bytes that need no look
    while (plain < text.size()) {
        const auto byte = static_cast<unsigned char>(text[plain]);
        if (byte < 0x20 ? byte != '\t' : byte >= 0x7F) break;
        ++plain;
    }
    if (plain == text.size()) return text;
    escaped_.assign(text.data(), plain);
    std::mbstate_t state{};
    for (size_t i = plain; i < text.size();) {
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
            else escaped_ += static_cast<char>(byte);
            ++i;
            continue;
        }
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
            // Not a character of the set, or cut short: the byte alone.
            appendCode(&escaped_, "\\x%02X", byte);
            state = std::mbstate_t{};
            ++i;
        } else {
            if (isControl(static_cast<wint_t>(c))) appendCode(&escaped_, "\\u%04X", static_cast<unsigned>(c));
            else escaped_.append(text.data() + i, length);
            i += length;
        }
    }
    return escaped_;
}

}  // namespace orvolog::tool
