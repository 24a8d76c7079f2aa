// The output forms of the render stage: JSON, JSON text sequences, CSV,
// timestamps, colours and the summary.
#include "output_forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <new>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <simdjson.h>

#include "lines.h"
#include "orvoLogFormatMsg.h"
#include "quote.h"
#include "text.h"

namespace orvolog::tool {

namespace {

template <typename Value>
struct Choice {
    std::string_view name;
    Value value;
};

constexpr Choice<TimeFormat> kTimeFormats[] = {
    {"legacy", TimeFormat::Legacy}, {"iso", TimeFormat::Iso}, {"iso-utc", TimeFormat::IsoUtc}, {"epoch", TimeFormat::Epoch}};
constexpr Choice<ColorMode> kColorModes[] = {
    {"auto", ColorMode::Auto}, {"always", ColorMode::Always}, {"never", ColorMode::Never}};

template <typename Row, size_t N, typename Value>
bool parseChoice(std::string_view text, const Row (&choices)[N], Value *value, std::string *error) {
    std::string known;
    for (const Row &choice : choices) {
        if (choice.name == text) {
            *value = choice.value;
            return true;
        }
        known += (known.empty() ? "" : ", ") + std::string(choice.name);
    }
    *error = quotedValue(text) + " is not one of " + known;
    return false;
}

// ---- Colours ----------------------------------------------------------------

constexpr std::string_view kBoldRed = "\x1b[1;31m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kSeverityColors[] = {"", kYellow, kRed, kBoldRed, kBoldRed};

constexpr int32_t kAuditType = 4;
constexpr int32_t kDebugType = 0;

// ---- JSON -------------------------------------------------------------------

// The names the JSON form adds to a record's own members.
constexpr std::string_view kAddedMembers[] = {"line", "time_iso", "type_label", "severity_label", "umi", "body",
                                              "status"};

// Whether two names (or labels) are the same, their lengths and first bytes compared
// before the rest: a record's names are short, and mostly differ there.
bool sameName(std::string_view one, std::string_view other) {
    return one.size() == other.size() && (one.empty() || (one[0] == other[0] && one == other));
}

bool isAddedMember(std::string_view name) {
    for (std::string_view added : kAddedMembers)
        if (sameName(added, name)) return true;
    return false;
}

// Whether a byte goes into a JSON string as it is, whatever follows it
// (the leads of C1 controls and of U+2028/U+2029 depend on what follows).
constexpr bool plainInJson(unsigned char byte) {
    return byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && byte != 0xC2 && byte != 0xE2;
}

constexpr auto kPlainInJson = [] {
    std::array<bool, 256> plain{};
    for (size_t byte = 0; byte < plain.size(); ++byte) plain[byte] = plainInJson(static_cast<unsigned char>(byte));
    return plain;
}();

// The end of the run of plain bytes from text[at]: sixteen at a time where
// the processor has SSE2 and the bytes are printable ASCII, else a byte at
// a time.
size_t plainJsonRun(std::string_view text, size_t at) {
    for (;;) {
#if defined(__SSE2__)
        // As signed bytes, everything from 0x80 up is below 0x20 too, and
        // goes through the table.
        const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                      del = _mm_set1_epi8(0x7F);
        while (at + sizeof(__m128i) <= text.size()) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
            const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)),
                                                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            const int mask = _mm_movemask_epi8(marked);
            if (mask == 0) {
                at += sizeof(__m128i);
                continue;
            }
            at += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            break;
        }
#endif
        if (at == text.size() || !kPlainInJson[static_cast<unsigned char>(text[at])]) return at;
        ++at;
    }
}

// "\u" and four lowercase hex digits.
void appendUnicodeEscape(std::string &out, unsigned code) {
    constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                           kHex[code & 0xF]};
    out.append(escape, sizeof escape);
}

// Valid UTF-8 text escaped for a JSON string, without its quotes, so that
// it holds no control character of any kind. Each character is escaped on
// its own: two texts that meet between characters escape as their join.
void appendJsonChars(std::string &out, std::string_view utf8) {
    makeRoom(&out, utf8.size() + 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
        // A run of plain bytes in one piece.
        const size_t plain = plainJsonRun(utf8, i);
        if (plain != i) {
            out.append(utf8.data() + i, plain - i);
            i = plain;
            if (i == utf8.size()) break;
        }
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const auto third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
        unsigned escaped = 0x110000;  // none
        switch (byte) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            escaped = byte;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls
            escaped = next;
            i += 1;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // line and paragraph separators
            escaped = 0x2000u + third - 0x80u;
            i += 2;
        }
        if (escaped == 0x110000) {
            out += static_cast<char>(byte);
            continue;
        }
        appendUnicodeEscape(out, escaped);
    }
}

// A JSON string of valid UTF-8 text, escaped as appendJsonChars escapes it.
void appendJsonString(std::string &out, std::string_view utf8) {
    makeRoom(&out, utf8.size() + 2);
    out += '"';
    appendJsonChars(out, utf8);
    out += '"';
}

// A decimal number in place.
template <typename Integer>
void appendNumber(std::string &out, Integer value) {
    char digits[24];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// The text with each ill-formed UTF-8 sequence as U+FFFD, in *valid (whose
// memory is given back after a huge text).
std::string_view validCopy(std::string_view text, std::string *valid) {
    giveBackLarge(valid, text.size());
    valid->clear();
    appendValidUtf8(valid, text);
    return *valid;
}

// A native text as UTF-8: converted into *converted where a converter is
// given, else the text itself.
std::string_view inUtf8(std::string_view native, const NativeToUtf8 &toUtf8, std::string *converted) {
    if (!toUtf8) return native;
    giveBackLarge(converted);
    return *converted = toUtf8(native);
}

// The items of an object or array between its brackets, comma-separated:
// each that forEachItem hands to the function it is given (an array's
// item, or a member's name and value).
template <typename ForEachItem, typename AppendItem>
void appendItems(std::string &out, char open, char close, ForEachItem forEachItem, AppendItem appendItem) {
    out += open;
    bool first = true;
    forEachItem([&](const auto... item) {
        if (!first) out += ',';
        first = false;
        appendItem(item...);
    });
    out += close;
}

// Each member of an object of the input that the output gives again, in
// order, as use(name, value): of a name given more than once only the
// last, the one the records stage reads (records.cpp), so that whichever
// occurrence a reader of the output would take, it sees the values the
// line was made of.
template <typename Use>
void forEachCountedMember(simdjson::dom::object object, Use use) {
    // Up to this many members, comparing each name with those after it
    // costs less than a table of the names.
    constexpr size_t kScanned = 16;
    if (object.size() <= kScanned) {
        std::string_view names[kScanned];
        simdjson::dom::element values[kScanned];
        size_t count = 0;
        for (const simdjson::dom::key_value_pair member : object) {
            names[count] = member.key;
            values[count++] = member.value;
        }
        for (size_t i = 0; i < count; ++i)
            if (std::find(names + i + 1, names + count, names[i]) == names + count) use(names[i], values[i]);
        return;
    }
    std::unordered_map<std::string_view, size_t> last;
    size_t index = 0;
    for (const simdjson::dom::key_value_pair member : object) last[member.key] = index++;
    index = 0;
    for (const simdjson::dom::key_value_pair member : object)
        if (last.find(member.key)->second == index++) use(member.key, member.value);
}

// A value of the input again, its strings escaped as every string here is,
// each name of an object once. The parser has checked that its strings are
// UTF-8 (records.cpp repairs those that are not).
void appendJsonValue(std::string &out, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::OBJECT: {
        const simdjson::dom::object object = value.get_object().value_unsafe();
        const auto members = [object](auto use) { forEachCountedMember(object, use); };
        appendItems(out, '{', '}', members, [&out](std::string_view name, simdjson::dom::element member) {
            appendJsonString(out, name);
            out += ':';
            appendJsonValue(out, member);
        });
        return;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array array = value.get_array().value_unsafe();
        const auto items = [array](auto use) { for (const simdjson::dom::element item : array) use(item); };
        appendItems(out, '[', ']', items, [&out](simdjson::dom::element item) { appendJsonValue(out, item); });
        return;
    }
    case element_type::STRING: appendJsonString(out, value.get_string().value_unsafe()); return;
    case element_type::INT64: appendNumber(out, value.get_int64().value_unsafe()); return;
    case element_type::UINT64: appendNumber(out, value.get_uint64().value_unsafe()); return;
    case element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; return;
    case element_type::NULL_VALUE: out += "null"; return;
    default: out += simdjson::to_string(value); return;  // a fraction or an exponent, as the parser writes it
    }
}

// Room for a fraction or an exponent as the parser's writer gives it.
constexpr size_t kLongestDouble = 24;

// A number of the input with a fraction or an exponent as the walk writes
// it (the parser's writer), at to (kLongestDouble bytes of room): the end
// of what was written, or null where the token is no number.
char *writtenAgain(std::string_view token, char *to) {
    double number = 0;
    const auto read = std::from_chars(token.data(), token.data() + token.size(), number);
    if (read.ec != std::errc() || read.ptr != token.data() + token.size()) return nullptr;
    return simdjson::internal::to_chars(to, to + kLongestDouble, number);
}

// The members of a record's object copied from the JSON text they were
// parsed from, without its spaces, where those are the very bytes that
// walking the parsed members writes: no name given twice in an object and
// no added name among the record's own, strings holding nothing the output
// escapes (so no backslash either: the string is its text), integers as
// written (JSON writes an integer one way only, but "-0"), and the other
// numbers written again by the parser's own writer, as the walk has them
// written. Anything else, or an object of more names or a nesting deeper
// than it keeps, and append() gives up, leaving a part of the members
// written.
class MembersAsWritten {
public:
    // names: where the names of the objects open are kept, from record to
    // record.
    MembersAsWritten(std::string &out, std::string_view text, std::vector<std::string_view> &names)
        : out_(out), text_(text), names_(names) {}

    // The record's members, after the '{' its object begins with in out.
    bool append() {
        skipSpace();
        if (peek() != '{') return false;
        const size_t start = out_.size();
        grow(start, 0);
        names_.clear();
        const bool copied = object(0, true);
        out_.resize(static_cast<size_t>(to_ - out_.data()));
        return copied;
    }

private:
    static constexpr size_t kNames = 16;  // as many as forEachCountedMember compares pairwise
    static constexpr int kDeepest = 32;   // as deep as the scan goes before the walk takes over

    // What a byte is to the scan: a space between tokens, or a byte of a
    // number (of an integer, or of a fraction or an exponent only).
    enum Kind : unsigned char { kOther, kSpace, kIntegral, kFractional };
    static constexpr auto kKinds = [] {
        std::array<Kind, 256> kinds{};
        for (const unsigned char byte : std::string_view(" \t\n\r")) kinds[byte] = kSpace;
        for (const unsigned char byte : std::string_view("-0123456789")) kinds[byte] = kIntegral;
        for (const unsigned char byte : std::string_view(".eE+")) kinds[byte] = kFractional;
        return kinds;
    }();

    // Room for what is left of the text and more bytes beyond it, at
    // out_[written] on: every byte copied uses one of the text's, only a
    // number written again can take more.
    void grow(size_t written, size_t more) {
        out_.resize(written + text_.size() - at_ + more + kLongestDouble);
        to_ = out_.data() + written;
        end_ = out_.data() + out_.size();
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skipSpace() {
        while (at_ < text_.size() && kKinds[static_cast<unsigned char>(text_[at_])] == kSpace) ++at_;
    }

    void put(char c) { *to_++ = c; }

    // Most tokens are short: those are copied sixteen bytes at once where
    // the text and the room both hold as many (what passes the token's end
    // is written over, or cut off at the end).
    void copy(size_t from, size_t length) {
        constexpr size_t kPiece = 16;
        if (length <= kPiece && text_.size() - from >= kPiece && static_cast<size_t>(end_ - to_) >= kPiece)
            std::memcpy(to_, text_.data() + from, kPiece);
        else
            std::memcpy(to_, text_.data() + from, length);
        to_ += length;
    }

    // The object at text_[at_], its braces written but for the record's own
    // (top), whose members the caller frames with the added ones.
    bool object(int depth, bool top) {
        if (depth > kDeepest) return false;
        ++at_;
        if (!top) put('{');
        skipSpace();
        const size_t first = names_.size();  // this object's names are names_[first] on
        for (char next = peek(); next != '}'; next = peek()) {
            const size_t begin = at_;
            if (names_.size() - first == kNames || next != '"' || !string()) return false;
            const std::string_view name = text_.substr(begin + 1, at_ - begin - 2);
            if (std::any_of(names_.begin() + static_cast<std::ptrdiff_t>(first), names_.end(),
                            [name](std::string_view earlier) { return sameName(earlier, name); }) ||
                (top && isAddedMember(name)))
                return false;
            names_.emplace_back(name.data(), name.size());
            skipSpace();
            if (peek() != ':') return false;
            ++at_;
            put(':');
            if (!value(depth)) return false;
            skipSpace();
            if (peek() == ',') {
                ++at_;
                put(',');
                skipSpace();
            }
        }
        ++at_;
        if (!top) put('}');
        names_.resize(first);
        return true;
    }

    bool array(int depth) {
        if (depth > kDeepest) return false;
        ++at_;
        put('[');
        skipSpace();
        while (peek() != ']') {
            if (!value(depth)) return false;
            skipSpace();
            if (peek() == ',') {
                ++at_;
                put(',');
            }
        }
        ++at_;
        put(']');
        return true;
    }

    bool value(int depth) {
        skipSpace();
        switch (peek()) {
        case '"': return string();
        case '{': return object(depth + 1, false);
        case '[': return array(depth + 1);
        case 't': case 'n': return literal(4);
        case 'f': return literal(5);
        default: return number();
        }
    }

    // The string at text_[at_], quotes and all, if it holds no byte that
    // appendJsonString escapes.
    bool string() {
        size_t end = at_ + 1;
        for (;;) {
            end = plainJsonRun(text_, end);
            if (end >= text_.size()) return false;
            const auto byte = static_cast<unsigned char>(text_[end]);
            if (byte == '"') break;
            const auto next = end + 1 < text_.size() ? static_cast<unsigned char>(text_[end + 1]) : 0;
            const auto third = end + 2 < text_.size() ? static_cast<unsigned char>(text_[end + 2]) : 0;
            const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
            const bool separator = byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9);
            if ((byte != 0xC2 && byte != 0xE2) || c1 || separator) return false;
            ++end;
        }
        ++end;
        copy(at_, end - at_);
        at_ = end;
        return true;
    }

    bool literal(size_t length) {
        if (at_ + length > text_.size()) return false;
        copy(at_, length);
        at_ += length;
        return true;
    }

    bool number() {
        const size_t begin = at_;
        bool integer = true;
        for (Kind kind; at_ < text_.size() && (kind = kKinds[static_cast<unsigned char>(text_[at_])]) >= kIntegral; ++at_)
            integer = integer && kind == kIntegral;
        const std::string_view token = text_.substr(begin, at_ - begin);
        if (token.empty()) return false;
        if (integer) {
            if (token == "-0") put('0');  // the parser reads "-0" as the integer 0
            else copy(begin, token.size());
            return true;
        }
        if (static_cast<size_t>(end_ - to_) < text_.size() - at_ + kLongestDouble)
            grow(static_cast<size_t>(to_ - out_.data()), kLongestDouble);
        char *const written = writtenAgain(token, to_);
        if (written == nullptr) return false;
        to_ = written;
        return true;
    }

    std::string &out_;
    std::string_view text_;
    std::vector<std::string_view> &names_;  // of the objects open, the outer ones first
    size_t at_ = 0;
    char *to_ = nullptr, *end_ = nullptr;  // the next byte of out_ to write, and the end of its room
};

// The members of a record's object copied from their JSON text in pieces of
// sixteen bytes, its spaces left out, where that gives the bytes
// MembersAsWritten gives (and so the walk): the bytes of every piece are
// sorted at once, and only the few that matter are looked at one by one (the
// colons, whose names are checked as the copy checks them, the brackets,
// the bytes that may begin an escaped character, and the signs, points and
// exponents of numbers). A record holding a backslash, a character the
// output escapes, "-0" or a number that the parser's writer gives otherwise
// than written, an object of more than 16 names or a nesting deeper than 32
// gives up (false, out as it was), and goes to MembersAsWritten.
class MembersCompacted {
public:
    explicit MembersCompacted(std::string &out) : out_(out) {}

    // The members of the object text holds (valid JSON and UTF-8), after
    // the '{' its object begins with in out.
    bool append(std::string_view text) {
        const size_t first = text.find_first_not_of(" \t\n\r"), last = text.find_last_not_of(" \t\n\r");
        if (first == std::string_view::npos || text[first] != '{' || text[last] != '}') return false;
        text_ = text.substr(first + 1, last - first - 1);  // between the braces
        const size_t start = out_.size();
        // Every piece is stored whole: room for one more beyond the text.
        out_.resize(start + text_.size() + 2 * kPiece);
        char *to = out_.data() + start;
        frames_[0] = 0;
        // The pieces are read where the text holds another piece after
        // them (a piece less its spaces is stored from each byte kept on),
        // the last ones from a copy with room after it.
        const size_t direct = text_.size() < 2 * kPiece ? 0 : (text_.size() - 2 * kPiece) / kPiece * kPiece + kPiece;
        char tail[3 * kPiece] = {};
        std::memcpy(tail, text_.data() + direct, text_.size() - direct);
        for (size_t at = 0; at < text_.size(); at += kPiece) {
            const char *piece = at < direct ? text_.data() + at : tail + (at - direct);
            const size_t length = std::min(kPiece, text_.size() - at);
            const Marks marks = marksOf(piece);
            const unsigned valid = length == kPiece ? 0xFFFFu : (1u << length) - 1;
            if ((marks.backslash & valid) != 0) return giveUp(start);
            // The bytes inside strings, the opening quotes with them: the
            // quotes before each byte, counted odd (no backslash: every
            // quote opens or closes a string).
            unsigned inside = marks.quote;
            inside ^= inside << 1;
            inside ^= inside << 2;
            inside ^= inside << 4;
            inside ^= inside << 8;
            inside = (inside ^ inString_) & 0xFFFFu;
            inString_ = (inside & 0x8000u) != 0 ? 0xFFFFu : 0;
            const unsigned outside = ~inside & ~marks.quote & valid;
            if (!looked(marks.escapable & inside & valid, at, &MembersCompacted::plainAt) ||
                !looked(marks.numeric & outside, at, &MembersCompacted::numberAt))
                return giveUp(start);
            // The quotes that open and close strings, for the names before
            // the colons.
            const unsigned opening = marks.quote & inside, closing = marks.quote & ~inside & valid;
            for (unsigned marked = marks.structural & outside; marked != 0; marked &= marked - 1) {
                const auto bit = static_cast<unsigned>(__builtin_ctz(marked));
                if (!structure(at + bit, lastBefore(opening, bit, at, lastOpening_),
                               lastBefore(closing, bit, at, lastClosing_)))
                    return giveUp(start);
            }
            lastOpening_ = lastBefore(opening, kPiece, at, lastOpening_);
            lastClosing_ = lastBefore(closing, kPiece, at, lastClosing_);
            // The piece less the spaces between tokens.
            unsigned dropped = marks.space & outside;
            unsigned from = 0;
            for (; dropped != 0; dropped &= dropped - 1) {
                const auto space = static_cast<unsigned>(__builtin_ctz(dropped));
                std::memcpy(to, piece + from, kPiece);
                to += space - from;
                from = space + 1;
            }
            std::memcpy(to, piece + from, kPiece);
            to += length - std::min<size_t>(from, length);
        }
        out_.resize(static_cast<size_t>(to - out_.data()));
        return true;
    }

private:
    static constexpr size_t kPiece = 16;
    static constexpr size_t kNames = 16;  // as many as forEachCountedMember compares pairwise
    static constexpr int kDeepest = 32;   // as deep as MembersAsWritten goes

    // The bytes of a piece that are each kind, a bit each.
    struct Marks {
        unsigned quote, backslash, space, escapable, numeric, structural;
    };
    static Marks marksOf(const char *piece) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(piece));
        const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        const auto mask = [](__m128i marked) { return static_cast<unsigned>(_mm_movemask_epi8(marked)); };
        const auto any = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
        return {mask(is('"')),
                mask(is('\\')),
                mask(any(any(is(' '), is('\t')), any(is('\n'), is('\r')))),
                mask(any(is('\x7F'), any(is('\xC2'), is('\xE2')))),
                mask(any(any(is('-'), is('.')), any(any(is('e'), is('E')), is('+')))),
                mask(any(any(any(is('{'), is('}')), any(is('['), is(']'))), is(':')))};
#else
        enum Kind : unsigned char {
            kQuote = 1, kBackslash = 2, kSpace = 4, kEscapable = 8, kNumeric = 16, kStructural = 32
        };
        static constexpr auto kKinds = [] {
            std::array<unsigned char, 256> kinds{};
            kinds['"'] = kQuote;
            kinds['\\'] = kBackslash;
            for (const unsigned char byte : std::string_view(" \t\n\r")) kinds[byte] = kSpace;
            for (const unsigned char byte : std::string_view("\x7F\xC2\xE2")) kinds[byte] = kEscapable;
            for (const unsigned char byte : std::string_view("-.eE+")) kinds[byte] = kNumeric;
            for (const unsigned char byte : std::string_view("{}[]:")) kinds[byte] = kStructural;
            return kinds;
        }();
        Marks marks{};
        for (unsigned i = 0; i < kPiece; ++i) {
            const unsigned kind = kKinds[static_cast<unsigned char>(piece[i])], bit = 1u << i;
            marks.quote |= (kind & kQuote) != 0 ? bit : 0;
            marks.backslash |= (kind & kBackslash) != 0 ? bit : 0;
            marks.space |= (kind & kSpace) != 0 ? bit : 0;
            marks.escapable |= (kind & kEscapable) != 0 ? bit : 0;
            marks.numeric |= (kind & kNumeric) != 0 ? bit : 0;
            marks.structural |= (kind & kStructural) != 0 ? bit : 0;
        }
        return marks;
#endif
    }

    // Whether look(at) holds for each byte marked, in order.
    bool looked(unsigned marked, size_t at, bool (MembersCompacted::*look)(size_t)) {
        for (; marked != 0; marked &= marked - 1)
            if (!(this->*look)(at + static_cast<size_t>(__builtin_ctz(marked)))) return false;
        return true;
    }

    char byteAt(size_t at) const { return at < text_.size() ? text_[at] : '\0'; }

    // A byte inside a string that begins no character the output escapes
    // (DEL, a C1 control, U+2028 or U+2029).
    bool plainAt(size_t at) {
        const auto byte = static_cast<unsigned char>(text_[at]), next = static_cast<unsigned char>(byteAt(at + 1)),
                   third = static_cast<unsigned char>(byteAt(at + 2));
        if (byte == 0x7F) return false;
        if (byte == 0xC2) return next < 0x80 || next > 0x9F;
        return next != 0x80 || (third != 0xA8 && third != 0xA9);
    }

    // A byte outside strings that leaves a number as the walk writes it:
    // the 'e' of true or false, or a byte of a number that is either an
    // integer but "-0" (which the parser reads as 0), or one the parser's
    // writer gives as it is written ("1.5" and "8.0", not "1.50" or "1e5").
    bool numberAt(size_t at) {
        if (text_[at] == 'e' && at > 0 && (text_[at - 1] == 'u' || text_[at - 1] == 's')) return true;
        if (at < numberEnd_) return true;  // a number looked at already
        const auto inNumber = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        };
        size_t begin = at, end = at + 1;
        while (begin > 0 && inNumber(text_[begin - 1])) --begin;
        while (end < text_.size() && inNumber(text_[end])) ++end;
        numberEnd_ = end;
        const std::string_view token = text_.substr(begin, end - begin);
        if (token.find_first_of(".eE") == std::string_view::npos) return token != "-0";
        char written[kLongestDouble];
        const char *const last = writtenAgain(token, written);
        return last != nullptr && token == std::string_view(written, static_cast<size_t>(last - written));
    }

    // The place of the last quote marked in a piece at text_[at] before
    // its byte at bit; last where the piece marks none there.
    static size_t lastBefore(unsigned marked, unsigned bit, size_t at, size_t last) {
        marked &= (1u << bit) - 1;
        return marked == 0 ? last : at + 31 - static_cast<size_t>(__builtin_clz(marked));
    }

    // A bracket, or a colon after a name (its quotes at text_[opening] and
    // text_[closing]): no object deeper than kDeepest, and in each no name
    // twice, none of more than kNames, and among the record's own none of
    // the added ones.
    bool structure(size_t at, size_t opening, size_t closing) {
        switch (text_[at]) {
        case '{': case '[':
            if (++depth_ > kDeepest) return false;
            frames_[depth_] = named_;
            return true;
        case '}': case ']':
            named_ = frames_[depth_--];
            return true;
        default: break;
        }
        const size_t begin = opening + 1, size = closing - begin;
        const std::string_view name(text_.data() + begin, size);
        const size_t frame = frames_[depth_];
        if (named_ - frame == kNames ||
            std::any_of(names_ + frame, names_ + named_,
                        [&](const Name &earlier) { return sameName(text_.substr(earlier.at, earlier.size), name); }) ||
            (depth_ == 0 && isAddedMember(name)))
            return false;
        names_[named_].at = begin;
        names_[named_++].size = size;
        return true;
    }

    bool giveUp(size_t start) {
        out_.resize(start);
        return false;
    }

    std::string &out_;
    std::string_view text_;  // the members, between the record's braces
    // The names of the objects open, the outer ones first, as places in
    // text_ (left unset: only those below named_ are read).
    struct Name {
        size_t at, size;
    } names_[kNames * (kDeepest + 1)];
    size_t named_ = 0;
    size_t frames_[kDeepest + 1];  // where each open bracket's names begin in names_ (set as it opens)
    int depth_ = 0;
    size_t lastOpening_ = 0, lastClosing_ = 0;  // the last quotes that opened and closed a string
    size_t numberEnd_ = 0;                      // the end of the last number looked at
    unsigned inString_ = 0;  // all ones where the piece before ended inside a string
};

// The name of a member of the object that begins at out[open].
void appendMember(std::string &out, size_t open, std::string_view name) {
    if (out.size() > open + 1) out += ',';
    appendJsonString(out, name);
    out += ':';
}

// Room for the names of the added members after "line", their commas,
// and the short values among them (a time, a UMI, a status, nulls).
constexpr size_t kAddedNamesLength = 160;

// The name of an added member of the object that begins at out[open],
// given quoted and with its colon (kAddedMembers: plain ASCII, nothing to
// escape).
void appendAddedMember(std::string &out, size_t open, std::string_view quotedName) {
    makeRoom(&out, quotedName.size() + 1);
    if (out.size() > open + 1) out += ',';
    out.append(quotedName);
}

// What a CSV cell holds: a byte that makes it quoted (a comma, a quote, a
// tab, CR or LF), one above ASCII, and one the escaping of the output would
// change (a control but the tab, DEL, or one above ASCII): a cell without
// it is shown as it is.
struct CellBytes {
    bool quoted = false, beyondAscii = false, escaped = false;
};
// Sixteen bytes at a time where the processor has SSE2: every cell of every
// row is looked at, in this one pass where it is printable ASCII.
CellBytes cellBytes(std::string_view text) {
    enum : unsigned char { kQuotes = 1, kBeyondAscii = 2, kEscaped = 4 };
    static constexpr auto kKinds = [] {
        std::array<unsigned char, 256> kinds{};
        for (size_t byte = 0; byte < kinds.size(); ++byte) {
            if (byte < 0x20 && byte != '\t') kinds[byte] |= kEscaped;
            if (byte == 0x7F) kinds[byte] |= kEscaped;
            if (byte >= 0x80) kinds[byte] |= kBeyondAscii | kEscaped;
        }
        for (const unsigned char byte : std::string_view(",\"\t\r\n")) kinds[byte] |= kQuotes;
        return kinds;
    }();
    unsigned kinds = 0;
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), tab = _mm_set1_epi8('\t'),
                  cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), space = _mm_set1_epi8(0x20),
                  del = _mm_set1_epi8(0x7F);
    int quotedMask = 0, highMask = 0, escapedMask = 0;
    // The last sixteen bytes or fewer: those a chunk before took again, or
    // a short cell's in blanks, which change none of the marks.
    char last[sizeof(__m128i)];
    std::memset(last, ' ', sizeof last);
    const size_t lastAt = text.size() < sizeof last ? 0 : text.size() - sizeof last;
    if (text.size() > lastAt) std::memcpy(last, text.data() + lastAt, text.size() - lastAt);
    for (; at < text.size(); at += sizeof(__m128i)) {
        const char *from = at + sizeof(__m128i) <= text.size() ? text.data() + at : last;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i tabs = _mm_cmpeq_epi8(chunk, tab);
        const __m128i marked = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, comma), _mm_cmpeq_epi8(chunk, quote)),
            _mm_or_si128(tabs, _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf))));
        // As signed bytes, everything from 0x80 up is below 0x20 too.
        const __m128i escaped =
            _mm_andnot_si128(tabs, _mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, del)));
        quotedMask |= _mm_movemask_epi8(marked);
        highMask |= _mm_movemask_epi8(chunk);
        escapedMask |= _mm_movemask_epi8(escaped);
    }
    kinds = (quotedMask != 0 ? kQuotes : 0) | (highMask != 0 ? kBeyondAscii : 0) | (escapedMask != 0 ? kEscaped : 0);
#endif
    for (; at < text.size(); ++at) kinds |= kKinds[static_cast<unsigned char>(text[at])];
    CellBytes bytes;
    bytes.quoted = (kinds & kQuotes) != 0;
    bytes.beyondAscii = (kinds & kBeyondAscii) != 0;
    bytes.escaped = (kinds & kEscaped) != 0;
    return bytes;
}

// A cell, after its prefix (none, or the "'" before a formula, which needs
// no quotes itself).
void appendCsvCell(std::string &out, std::string_view prefix, std::string_view utf8, bool quoted) {
    makeRoom(&out, prefix.size() + utf8.size() + (quoted ? 2 : 0));
    if (!quoted) {
        out.append(prefix).append(utf8);
        return;
    }
    out.append("\"").append(prefix);
    for (size_t from = 0;;) {
        const size_t quote = utf8.find('"', from);
        if (quote == std::string_view::npos) {
            out.append(utf8.substr(from));
            break;
        }
        out.append(utf8.substr(from, quote + 1 - from)).append("\"");
        from = quote + 1;
    }
    out += '"';
}

// A cell that is a number to a spreadsheet and nothing else: an optional
// sign, digits, and an optional fraction.
bool isPlainNumber(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    const auto digitsEnd = [text](size_t from) { return std::min(text.find_first_not_of("0123456789", from), text.size()); };
    const size_t whole = digitsEnd(0);
    if (whole == 0 || whole == text.size()) return whole != 0;
    return text[whole] == '.' && whole + 1 < text.size() && digitsEnd(whole + 1) == text.size();
}

// Whether a spreadsheet would take the cell for a formula (the characters
// OWASP names for CSV injection).
bool startsAFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
           !isPlainNumber(text);
}

// A number of at least width digits, zeros in front.
void appendPadded(std::string &out, int64_t value, size_t width) {
    char digits[24];
    const auto length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length < width) out.append(width - length, '0');
    out.append(digits, length);
}

// A number from 0 below 10^width in exactly width digits at *to, zeros in
// front; the end of them.
char *putDigits(char *to, int64_t value, int width) {
    for (int place = width - 1; place >= 0; --place, value /= 10) to[place] = static_cast<char>('0' + value % 10);
    return to + width;
}

// "+01:00", or "+00:53:28" for an offset of seconds.
void appendOffset(std::string &out, int32_t offset) {
    const int32_t magnitude = offset < 0 ? -offset : offset;
    out += offset < 0 ? '-' : '+';
    appendPadded(out, magnitude / 3600, 2);
    out += ':';
    appendPadded(out, magnitude / 60 % 60, 2);
    if (magnitude % 60 == 0) return;
    out += ':';
    appendPadded(out, magnitude % 60, 2);
}

// The ISO form of an instant at an offset, the offset's own suffix after
// it (Z, or the offset written out); a time whose year is outside 1 to
// 9999 there shows as "@" and its seconds since the epoch (rounded down),
// as the library shows its date then.
void appendIsoForm(std::string &out, int64_t epochMs, int32_t offset, bool zulu) {
    const CivilTime civil = utcFromEpochMs(epochMs, offset);
    if (civil.year < 1 || civil.year > 9999) {
        out += '@';
        appendNumber(out, epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
        return;
    }
    // "2026-12-21T22:40:00.000", every part in its width, in one piece.
    char text[24];
    const struct {
        int64_t value;
        int width;
        char after;
    } parts[] = {{civil.year, 4, '-'},  {civil.month, 2, '-'},  {civil.day, 2, 'T'},
                 {civil.hour, 2, ':'},  {civil.minute, 2, ':'}, {civil.second, 2, '.'}};
    char *to = text;
    for (const auto &part : parts) {
        to = putDigits(to, part.value, part.width);
        *to++ = part.after;
    }
    to = putDigits(to, civil.millisecond, 3);
    if (zulu) *to++ = 'Z';
    out.append(text, static_cast<size_t>(to - text));
    if (!zulu) appendOffset(out, offset);
}

}  // namespace

bool parseOutputForm(std::string_view text, OutputForm *form, std::string *error) {
    return parseChoice(text, kOutputFormRows, form, error);
}
bool parseTimeFormat(std::string_view text, TimeFormat *format, std::string *error) {
    return parseChoice(text, kTimeFormats, format, error);
}
bool parseColorMode(std::string_view text, ColorMode *mode, std::string *error) {
    return parseChoice(text, kColorModes, mode, error);
}

// ---- Times ------------------------------------------------------------------

std::string isoTime(int64_t epochMs, const Zone &zone) {
    std::string out;
    appendIsoForm(out, epochMs, zone.offsetAt(epochMs), false);
    return out;
}

std::string isoTimeUtc(int64_t epochMs) {
    std::string out;
    appendIsoForm(out, epochMs, 0, true);
    return out;
}

std::string formattedTime(TimeFormat format, int64_t epochMs, const Zone &zone) {
    switch (format) {
    case TimeFormat::Iso: return isoTime(epochMs, zone);
    case TimeFormat::IsoUtc: return isoTimeUtc(epochMs);
    case TimeFormat::Epoch: return std::to_string(epochMs);
    case TimeFormat::Legacy: break;
    }
    return {};
}

// ---- JSON -------------------------------------------------------------------

JsonForm::JsonForm(Zone zone, NativeToUtf8 toUtf8, bool sequence)
    : zone_(std::move(zone)), toUtf8_(std::move(toUtf8)), sequence_(sequence) {}

void JsonForm::render(const OutputRecord &record, std::string *output) {
    std::string &out = *output;
    if (sequence_) out += '\x1e';
    const size_t open = out.size();
    out += '{';
    // The members as the input wrote them where that is what the walk
    // of the parsed members writes, as it is for most records.
    if (record.members != nullptr && !MembersCompacted(out).append(record.membersText) &&
        !MembersAsWritten(out, record.membersText, names_).append()) {
        out.resize(open + 1);
        forEachCountedMember(*record.members, [&](std::string_view name, simdjson::dom::element value) {
            if (isAddedMember(name)) return;
            appendMember(out, open, name);
            appendJsonValue(out, value);
        });
    }
    // The added members: the first after a comma only when the record has
    // members, the others always, their names written as they are.
    appendAddedMember(out, open, R"("line":)");
    const std::optional<std::pair<size_t, size_t>> escapedBody = appendLine(out, record.line, record.body);
    makeRoom(&out, kAddedNamesLength);
    if (record.view != nullptr && record.view->time)
        appendIsoTime(out, *record.view->time);
    else
        out.append(R"(,"time_iso":null)");
    out.append(R"(,"type_label":)");
    appendLabel(out, record.typeLabel);
    out.append(R"(,"severity_label":)");
    appendLabel(out, record.severityLabel);
    if (record.umi.empty())
        out.append(R"(,"umi":null)");
    else
        out.append(R"(,"umi":")").append(record.umi).append("\"");  // letters, digits and dashes
    out.append(R"(,"body":)");
    if (escapedBody) {
        // The line's end, escaped as it stands there.
        const auto [at, end] = *escapedBody;
        makeRoom(&out, end - at + 2);
        out += '"';
        out.append(out, at, end - at);
        out += '"';
    } else {
        appendText(out, record.body);
    }
    // The status and the object's end in one piece.
    constexpr std::string_view kStatus = R"(,"status":)";
    char status[kStatus.size() + 16];
    std::memcpy(status, kStatus.data(), kStatus.size());
    char *end = std::to_chars(status + kStatus.size(), status + sizeof status - 2, record.status).ptr;
    *end++ = '}';
    *end++ = '\n';
    out.append(status, static_cast<size_t>(end - status));
}

void JsonForm::appendIsoTime(std::string &out, int64_t epochMs) {
    constexpr int64_t kMsPerDay = 86'400'000;
    const int32_t offset = zone_.offsetAt(epochMs);
    if (offset != isoDay_.offset || epochMs < isoDay_.firstMs || epochMs >= isoDay_.endMs) {
        isoDay_ = {};
        const size_t at = out.size();
        out.append(kIsoTimeName);
        appendIsoForm(out, epochMs, offset, false);
        out += '"';
        if (out[at + kIsoTimeName.size()] == '@') return;  // a year outside 1 to 9999 has no day kept
        const CivilTime civil = utcFromEpochMs(epochMs, offset);
        const int64_t intoDay =
            ((civil.hour * 60 + civil.minute) * 60 + civil.second) * int64_t{1000} + civil.millisecond;
        isoDay_.offset = offset;
        isoDay_.firstMs = epochMs - intoDay;
        isoDay_.endMs = isoDay_.firstMs + kMsPerDay;
        isoDay_.member.assign(out, at);
        return;
    }
    // The day's member, and the time of day written over its own.
    const size_t at = out.size() + kIsoTimeName.size() + kIsoDateLength;
    out.append(isoDay_.member);
    const int64_t intoDay = epochMs - isoDay_.firstMs;
    char *to = putDigits(&out[at], intoDay / 3'600'000, 2);
    *to++ = ':';
    to = putDigits(to, intoDay / 60'000 % 60, 2);
    *to++ = ':';
    to = putDigits(to, intoDay / 1000 % 60, 2);
    *to++ = '.';
    putDigits(to, intoDay % 1000, 3);
}

void JsonForm::appendText(std::string &out, std::optional<std::string_view> native) {
    if (!native) {
        out += "null";
        return;
    }
    const std::string_view utf8 = inUtf8(*native, toUtf8_, &converted_);
    appendJsonString(out, simdjson::validate_utf8(utf8.data(), utf8.size()) ? utf8 : validCopy(utf8, &valid_));
}

std::optional<std::pair<size_t, size_t>> JsonForm::appendLine(std::string &out, std::optional<std::string_view> line,
                                                             std::optional<std::string_view> body) {
    // The body is mostly the line's end, cut from it (or from the line
    // the tool's timestamp stands before). Where the line is UTF-8 as it
    // stands and the body begins after an ASCII byte (so between
    // characters, where the escaping of the two parts joins), the body is
    // valid and escaped as the line's end is.
    if (toUtf8_ || !line || !body || body->size() > line->size() ||
        !simdjson::validate_utf8(line->data(), line->size())) {
        appendText(out, line);
        return std::nullopt;
    }
    const size_t head = line->size() - body->size();
    const bool isEnd =
        (body->data() == line->data() + head || std::memcmp(line->data() + head, body->data(), body->size()) == 0) &&
        (head == 0 || static_cast<unsigned char>((*line)[head - 1]) < 0x80);
    if (!isEnd) {
        appendJsonString(out, *line);
        return std::nullopt;
    }
    makeRoom(&out, line->size() + 2);
    out += '"';
    appendJsonChars(out, line->substr(0, head));
    const size_t at = out.size();
    appendJsonChars(out, line->substr(head));
    const size_t end = out.size();
    out += '"';
    return std::pair(at, end);
}

void JsonForm::appendLabel(std::string &out, std::optional<std::string_view> native) {
    if (!native) {
        out += "null";
        return;
    }
    for (const auto &[text, value] : labels_) {
        if (sameName(text, *native)) {
            out.append(value);
            return;
        }
    }
    const size_t at = out.size();
    appendText(out, native);
    if (labels_.size() < kLabelsKept) labels_.emplace_back(std::string(*native), out.substr(at));
}

// ---- CSV --------------------------------------------------------------------

std::vector<uint32_t> csvColumns(uint32_t fields) {
    std::vector<uint32_t> columns;
    for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1)
        if ((fields & bit) != 0 && bit != ORVOLOG_FMT_TEXT) columns.push_back(bit);
    if ((fields & ORVOLOG_FMT_TEXT) != 0) columns.push_back(ORVOLOG_FMT_TEXT);
    return columns;
}

CsvForm::CsvForm(NativeToUtf8 toUtf8, bool raw)
    : toUtf8_(std::move(toUtf8)), raw_(raw), escape_(raw, TextKind::Utf8) {}

void CsvForm::render(const std::vector<std::string_view> &cells, std::string *output) {
    std::string &out = *output;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) out += ',';
        const std::string_view utf8 = inUtf8(cells[i], toUtf8_, &converted_);
        const std::string_view prefix = !raw_ && startsAFormula(utf8) ? "'" : "";
        std::string_view shown = utf8;
        CellBytes bytes = cellBytes(shown);
        if (bytes.escaped) {
            shown = escape_(utf8);
            bytes = cellBytes(shown);
            if (bytes.beyondAscii && !simdjson::validate_utf8(shown.data(), shown.size())) {
                shown = validCopy(shown, &valid_);
                bytes = cellBytes(shown);
            }
        }
        appendCsvCell(out, prefix, shown, bytes.quoted);
    }
    out += "\r\n";
}

// ---- Colour -----------------------------------------------------------------

bool colorWanted(ColorMode mode, bool outputIsTerminal, const char *noColor, const char *term) {
    switch (mode) {
    case ColorMode::Always: return true;
    case ColorMode::Never: return false;
    case ColorMode::Auto: break;
    }
    const bool noColorSet = noColor != nullptr && *noColor != '\0';
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    return outputIsTerminal && !noColorSet && !dumb;
}

std::string_view colorOf(const RecordView &record) {
    if (record.type == kAuditType) return record.auditOutcome == 0 ? kGreen : kRed;
    if (record.severity && *record.severity >= 0 && *record.severity < 5) {
        const std::string_view color = kSeverityColors[*record.severity];
        if (!color.empty()) return color;
    }
    return record.type == kDebugType ? kDim : std::string_view();
}

std::string colored(std::string_view text, const RecordView &record) {
    const std::string_view color = colorOf(record);
    if (color.empty()) return std::string(text);
    std::string out;
    out.reserve(color.size() + text.size() + kReset.size());
    out.append(color).append(text).append(kReset);
    return out;
}

// ---- The forms ----------------------------------------------------------------

namespace {

// The line, escaped for the output and coloured as asked.
void renderLine(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    if (!record.line) return;
    const std::string_view escaped = writers.escape(*record.line);
    if (writers.color) {
        *output += colored(escaped, *record.view);
    } else {
        makeRoom(output, escaped.size());
        output->append(escaped);
    }
    *output += '\n';
}

void renderJson(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    writers.json->render(record, output);
}

void renderCsv(OutputWriters &writers, const OutputRecord &record, std::string *output) {
    if (record.line) writers.csv->render(record.cells, output);
}

}  // namespace

const OutputFormRow kOutputFormRows[4] = {
    {"line", OutputForm::Line, false, false, renderLine},
    {"json", OutputForm::Json, true, false, renderJson},
    {"json-seq", OutputForm::JsonSeq, true, false, renderJson},
    {"csv", OutputForm::Csv, false, true, renderCsv},
};

const OutputFormRow &outputFormRow(OutputForm form) {
    for (const OutputFormRow &row : kOutputFormRows)
        if (row.value == form) return row;
    return kOutputFormRows[0];
}

OutputWriters::OutputWriters(OutputForm form, Zone zone, NativeToUtf8 toUtf8, bool raw, bool color)
    : escape(raw), color(color) {
    if (outputFormRow(form).needsBody) json.emplace(std::move(zone), toUtf8, form == OutputForm::JsonSeq);
    if (outputFormRow(form).needsCells) csv.emplace(std::move(toUtf8), raw);
}

// ---- Summary ----------------------------------------------------------------

void Summary::countParsed(const RecordView &record) {
    if (record.type >= 0 && record.type < 6) ++byType[record.type];
    if (!record.severity)
        ++withoutSeverity;
    else if (*record.severity >= 0 && *record.severity < 5)
        ++bySeverity[*record.severity];
    else
        ++otherSeverity;
}

std::string Summary::text(std::string_view program) const {
    const std::string head = std::string(program) + ": ";
    std::string out = head + "records: " + std::to_string(read) + " read, " + std::to_string(shown) + " shown, " +
                      std::to_string(filteredOut) + " filtered out, " + std::to_string(parseFailed) +
                      " failed to parse, " + std::to_string(renderFailed) + " failed to render\n";
    out += head + "by type:";
    for (int32_t type = 0; type < 6; ++type) {
        const std::string_view name = typeName(type);
        out += std::string(type == 0 ? " " : ", ") + std::string(name.empty() ? "unlabelled" : name) + " " +
               std::to_string(byType[type]);
    }
    out += "\n" + head + "by severity:";
    for (int32_t severity = 0; severity < 5; ++severity)
        out += std::string(severity == 0 ? " " : ", ") + std::string(severityName(severity)) + " " +
               std::to_string(bySeverity[severity]);
    if (otherSeverity != 0) out += ", other " + std::to_string(otherSeverity);
    out += ", none " + std::to_string(withoutSeverity) + "\n";
    return out;
}

}  // namespace orvolog::tool
