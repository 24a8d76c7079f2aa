// A line of a prepared message rendered by walking the top level of its
// pattern, as MessageFormat::format does, without that function's per-line
// lookups and temporaries: the literal text between the parts is cut out once
// per pattern, and each argument goes straight to its sub-format. Where the
// native code page is UTF-8 the line is made in UTF-8 from the start, which
// gives the same bytes as converting MessageFormat's UTF-16 text: UTF-16 to
// UTF-8 maps each character on its own, and the only characters that depend
// on their neighbours, halves of a surrogate pair meeting across a part, keep
// the line in UTF-16. Whatever the walk would render differently goes to
// MessageFormat::format itself.
#include "lineRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include <unicode/appendable.h>
#include <unicode/choicfmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/messagepattern.h>
#include <unicode/plurfmt.h>
#include <unicode/selfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

namespace orvosample {

namespace {

// What ICU's UTF-8 converter writes and reads for what is no character.
constexpr UChar32 kReplacement = 0xFFFD;

int32_t checkedLength(size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    return static_cast<int32_t>(length);
}

// A text converted into out's own storage, which is kept from line to line;
// capacity is enough for the whole text unless convert reports otherwise,
// then the length it reports is. convert(buffer, capacity, &length, status)
// fails on input it does not take.
template <typename Convert>
bool convertInto(size_t capacity, Convert convert, icu::UnicodeString *out) {
    out->remove();
    for (int attempt = 0;; ++attempt) {
        UChar *buffer = out->getBuffer(checkedLength(capacity));
        if (buffer == nullptr) throw std::bad_alloc();
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        convert(buffer, out->getCapacity(), &length, status);
        const bool retry = status == U_BUFFER_OVERFLOW_ERROR && attempt == 0;
        out->releaseBuffer(U_SUCCESS(status) ? length : 0);
        if (!retry) return U_SUCCESS(status);
        capacity = static_cast<size_t>(length);
    }
}

// UTF-8 into out's storage: strictly (u_strFromUTF8, replacement
// U_SENTINEL) or with each ill-formed sequence read as the replacement. A
// byte gives at most one UTF-16 unit.
bool fromUtf8(const char *text, int32_t length, UChar32 replacement, icu::UnicodeString *out) {
    return convertInto(static_cast<size_t>(length), [&](UChar *buffer, int32_t capacity, int32_t *converted,
                                                        UErrorCode &status) {
        u_strFromUTF8WithSub(buffer, capacity, converted, text, length, replacement, nullptr, &status);
    }, out);
}

// The length of a UTF-8 text as ICU reads it strictly (u_strFromUTF8), each
// sequence well formed; -1 when one is not.
int32_t validUtf8Length(const char *text) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    for (int32_t i = 0;;) {
        if (bytes[i] == 0) return i;
        if (i > INT32_MAX - U8_MAX_LENGTH) throw std::bad_alloc();
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, -1, c);
        if (c < 0) return -1;
    }
}

// The text starts or ends with half a surrogate pair.
bool hasHalfPairAtEdge(const UChar *text, int32_t length) {
    return length > 0 && (U16_IS_TRAIL(text[0]) || U16_IS_LEAD(text[length - 1]));
}

// Appends text in UTF-8 with U+FFFD for half a surrogate pair, as ICU's
// UTF-8 converter writes it. A UTF-16 unit takes at most three bytes; a
// short text (a number, say) goes through the stack.
void appendUtf8(const UChar *text, int32_t length, std::string *out) {
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    char bytes[96];
    if (length <= static_cast<int32_t>(sizeof bytes / 3)) {
        u_strToUTF8WithSub(bytes, sizeof bytes, &written, text, length, kReplacement, nullptr, &status);
        if (U_SUCCESS(status)) out->append(bytes, static_cast<size_t>(written));
        return;
    }
    const size_t start = out->size();
    const int32_t capacity = checkedLength(3 * static_cast<size_t>(length));
    out->resize(start + static_cast<size_t>(capacity));
    u_strToUTF8WithSub(&(*out)[start], capacity, &written, text, length, kReplacement, nullptr, &status);
    out->resize(start + static_cast<size_t>(U_SUCCESS(status) ? written : 0));
}

void appendUtf8(const icu::UnicodeString &text, std::string *out) {
    appendUtf8(text.getBuffer(), text.length(), out);
}

// Part i starts a numbered argument of a date or time sub-format.
bool startsDateArgument(const icu::MessagePattern &parts, int32_t i) {
    if (i + 2 >= parts.countParts()) return false;
    const icu::MessagePattern::Part &start = parts.getPart(i);
    const icu::MessagePattern::Part &number = parts.getPart(i + 1);
    const icu::MessagePattern::Part &type = parts.getPart(i + 2);
    if (start.getType() != UMSGPAT_PART_TYPE_ARG_START || start.getArgType() != UMSGPAT_ARG_TYPE_SIMPLE ||
        number.getType() != UMSGPAT_PART_TYPE_ARG_NUMBER)
        return false;
    const icu::UnicodeString keyword = parts.getPatternString().tempSubString(type.getIndex(), type.getLength());
    return keyword.caseCompare(u"date", 0) == 0 || keyword.caseCompare(u"time", 0) == 0;
}

// Which arguments the pattern formats as dates or times, at any depth: ICU's
// date formats take a date, not the LIS's integer milliseconds.
std::vector<bool> dateArgumentsOf(const icu::MessagePattern &parts) {
    std::vector<bool> dates;
    for (int32_t i = 0; i < parts.countParts(); ++i) {
        if (!startsDateArgument(parts, i)) continue;
        const auto index = static_cast<size_t>(parts.getPart(i + 1).getValue());
        if (dates.size() <= index) dates.resize(index + 1, false);
        dates[index] = true;
    }
    return dates;
}

// The name a zoned argument takes in the pattern MessageFormat is given: a
// private-use character, which no pattern of a catalog names an argument
// with, and the argument's place among the zoned ones.
icu::UnicodeString zonedArgumentName(size_t index) {
    icu::UnicodeString name(static_cast<UChar>(0xE000));
    for (const char digit : std::to_string(index)) name.append(static_cast<UChar>(digit));
    return name;
}

// The zone set on the date and time formats of the format's top-level
// arguments. False when memory runs out.
bool showDatesIn(icu::MessageFormat &format, const icu::TimeZone &zone) {
    int32_t count = 0;
    const icu::Format **formats = format.getFormats(count);
    if (formats == nullptr && count != 0) return false;
    std::vector<std::pair<int32_t, std::unique_ptr<icu::DateFormat>>> zoned;
    for (int32_t i = 0; i < count; ++i) {
        const auto *date = dynamic_cast<const icu::DateFormat *>(formats[i]);
        if (date == nullptr) continue;
        std::unique_ptr<icu::DateFormat> copy(date->clone());
        if (copy == nullptr) return false;
        copy->setTimeZone(zone);
        zoned.emplace_back(i, std::move(copy));
    }
    // The formats are replaced once all are copied: a replaced one is gone.
    for (auto &[index, copy] : zoned) format.adoptFormat(index, copy.release());
    return true;
}

// A numeric argument as MessageFormat receives it: an integer of a date or
// time argument is a date.
icu::Formattable numberOrDate(const Argument &argument, bool date) {
    if (argument.kind() == Argument::kReal) return icu::Formattable(argument.real());
    if (date) return icu::Formattable(static_cast<UDate>(argument.integer()), icu::Formattable::kIsDate);
    return icu::Formattable(argument.integer());
}

// The second a date falls in, where it is found exactly: a date beyond about
// 30,000 years from the epoch has none.
bool secondOf(UDate when, double *second) {
    if (!(std::fabs(when) < 1e15)) return false;
    const double found = std::floor(when / 1000);
    if (!(found * 1000 <= when && when < (found + 1) * 1000)) return false;
    *second = found;
    return true;
}

// The date format's pattern shows no field finer than a second (fractional
// seconds, milliseconds in the day), quoted text aside: its text is the same
// for every date of one second.
bool showsWholeSeconds(const icu::DateFormat &format) {
    const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(&format);
    if (simple == nullptr) return false;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && (c == u'S' || c == u'A')) {
            return false;
        }
    }
    return true;
}

// Appends what was written into a buffer of the line's encoding.
void appendWritten(std::string &out, const char *text, int32_t length) {
    out.append(text, static_cast<size_t>(length));
}

void appendWritten(icu::UnicodeString &out, const char16_t *text, int32_t length) {
    out.append(text, length);
}

// A number or date by its sub-format, appended to out, as Format::format
// does with the Formattable MessageFormat would pass. A number format takes
// an integer or a double itself, as NumberFormat::format passes on the one a
// Formattable holds. A date format takes a date or a double as a date on its
// calendar, as DateFormat::format does on a fresh clone, failures unreported.
void formatInto(SubFormat &sub, const Argument &argument, bool date, icu::UnicodeString &out,
                UErrorCode &status) {
    const bool integerDate = date && argument.kind() == Argument::kInteger;
    icu::FieldPosition ignored(icu::FieldPosition::DONT_CARE);
    if (sub.calendar != nullptr && (integerDate || argument.kind() == Argument::kReal)) {
        const UDate when = integerDate ? static_cast<UDate>(argument.integer()) : argument.real();
        double second = 0;
        const bool keep = sub.wholeSeconds && secondOf(when, &second);
        if (keep && sub.hasShown && second == sub.shownSecond) {
            out.append(sub.shownText);
            return;
        }
        UErrorCode unreported = U_ZERO_ERROR;
        sub.calendar->setTime(when, unreported);
        if (U_FAILURE(unreported)) return;
        const int32_t start = out.length();
        if (sub.numericDate == nullptr || !sub.numericDate->append(*sub.calendar, out))
            sub.date->format(*sub.calendar, out, ignored);
        if (!keep) return;
        sub.shownText.setTo(out, start);
        sub.shownSecond = second;
        sub.hasShown = true;
        return;
    }
    if (sub.shared != nullptr && !integerDate) {
        // As DecimalFormat::format does past its fast path: the same
        // formatting, appended.
        icu::UnicodeStringAppendable appendable(out);
        const icu::number::FormattedNumber number = argument.kind() == Argument::kReal
                                                        ? sub.shared->formatDouble(argument.real(), status)
                                                        : sub.shared->formatInt(argument.integer(), status);
        number.appendTo(appendable, status);
        return;
    }
    if (sub.number != nullptr && !integerDate) {
        if (argument.kind() == Argument::kReal) {
            sub.number->format(argument.real(), out, ignored, status);
        } else {
            sub.number->format(argument.integer(), out, ignored, status);
        }
        return;
    }
    sub.format->format(numberOrDate(argument, date), out, status);
}

}  // namespace

// ---- Integers ---------------------------------------------------------------

namespace {

// A piece of an integer's text no longer than this, in either encoding, is
// written through the stack.
constexpr size_t kLongestPiece = 8;

// A piece in both encodings; false when it holds what is no character or is
// longer than kLongestPiece.
bool takePiece(const icu::UnicodeString &text, std::u16string *utf16, std::string *utf8) {
    char bytes[4 * kLongestPiece];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(bytes, sizeof bytes, &length, text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || static_cast<size_t>(length) > kLongestPiece ||
        static_cast<size_t>(text.length()) > kLongestPiece)
        return false;
    utf16->assign(text.getBuffer(), static_cast<size_t>(text.length()));
    utf8->assign(bytes, static_cast<size_t>(length));
    return true;
}

// The integers a writer is compared with its format on: every length of
// either sign, the last holding every digit, and the ends of the range.
std::vector<int64_t> integersToCompare() {
    std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX};
    int64_t value = 0;
    for (int digit = 1; digit <= 19; ++digit) {
        value = value * 10 + digit % 10;
        values.push_back(value);
        values.push_back(-value);
    }
    return values;
}

}  // namespace

std::shared_ptr<const IntegerDigits> IntegerDigits::of(const icu::NumberFormat &format) {
    // The plain kind: digits and grouping only, with constant affixes; no
    // scaling, rounding, padding, significant digits, exponent, fraction
    // digits, currency or per-cent sign.
    const auto *decimal = dynamic_cast<const icu::DecimalFormat *>(&format);
    if (decimal == nullptr || decimal->areSignificantDigitsUsed() || decimal->isScientificNotation() ||
        decimal->getMultiplier() != 1 || decimal->getMultiplierScale() != 0 ||
        decimal->getRoundingIncrement() != 0 || decimal->getFormatWidth() > 0 ||
        decimal->getMinimumIntegerDigits() > 1 || decimal->getMinimumFractionDigits() != 0)
        return nullptr;
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    if (pattern.indexOf(u'\u00A4') >= 0 || pattern.indexOf(u'%') >= 0 || pattern.indexOf(u'\u2030') >= 0)
        return nullptr;
    const icu::DecimalFormatSymbols *symbols = decimal->getDecimalFormatSymbols();
    if (symbols == nullptr) return nullptr;

    auto made = std::make_shared<IntegerDigits>();
    bool taken = true;
    for (int32_t digit = 0; digit < 10; ++digit) {
        const auto symbol = digit == 0 ? icu::DecimalFormatSymbols::kZeroDigitSymbol
                                       : static_cast<icu::DecimalFormatSymbols::ENumberFormatSymbol>(
                                             icu::DecimalFormatSymbols::kOneDigitSymbol + digit - 1);
        taken = taken && takePiece(symbols->getConstSymbol(symbol), &made->utf16_.digits[digit],
                                   &made->utf8_.digits[digit]);
    }
    taken = taken && takePiece(symbols->getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
                               &made->utf16_.separator, &made->utf8_.separator);
    icu::UnicodeString affixes[4];
    decimal->getPositivePrefix(affixes[0]);
    decimal->getNegativePrefix(affixes[1]);
    decimal->getPositiveSuffix(affixes[2]);
    decimal->getNegativeSuffix(affixes[3]);
    for (int sign = 0; sign < 2; ++sign) {
        taken = taken && takePiece(affixes[sign], &made->utf16_.prefix[sign], &made->utf8_.prefix[sign]) &&
                takePiece(affixes[2 + sign], &made->utf16_.suffix[sign], &made->utf8_.suffix[sign]);
    }
    if (!taken) return nullptr;
    if (decimal->isGroupingUsed() && decimal->getGroupingSize() > 0) {
        made->primary_ = decimal->getGroupingSize();
        made->secondary_ = decimal->getSecondaryGroupingSize() > 0 ? decimal->getSecondaryGroupingSize()
                                                                   : made->primary_;
        made->minimumGrouping_ = std::max(1, decimal->getMinimumGroupingDigits());
    }

    // The writer serves only where it writes what the format writes.
    for (const int64_t value : integersToCompare()) {
        icu::UnicodeString expected;
        icu::UnicodeString written;
        icu::FieldPosition ignored(icu::FieldPosition::DONT_CARE);
        UErrorCode status = U_ZERO_ERROR;
        format.format(value, expected, ignored, status);
        made->append(value, written);
        if (U_FAILURE(status) || written != expected) return nullptr;
    }
    return made;
}

bool IntegerDigits::separatorAfter(int32_t place, int32_t digitCount) const {
    if (primary_ == 0 || place < primary_) return false;
    return (place - primary_) % secondary_ == 0 && digitCount - primary_ >= minimumGrouping_;
}

template <typename Text, typename Out>
void IntegerDigits::write(int64_t value, const Pieces<Text> &pieces, Out &out) const {
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    uint8_t digits[20];
    int32_t count = 0;
    do {
        digits[count++] = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Two affixes, the digits and a separator between each two.
    typename Text::value_type buffer[kLongestPiece * (2 + 2 * sizeof digits)];
    int32_t length = 0;
    // Unit by unit: a piece is mostly one or two, where a call to copy them
    // would cost more than the copy.
    const auto put = [&](const Text &piece) {
        for (const auto unit : piece) buffer[length++] = unit;
    };
    put(pieces.prefix[negative]);
    for (int32_t place = count - 1; place >= 0; --place) {
        put(pieces.digits[digits[place]]);
        if (separatorAfter(place, count)) put(pieces.separator);
    }
    put(pieces.suffix[negative]);
    appendWritten(out, buffer, length);
}

// ---- Dates of numbers --------------------------------------------------------

namespace {

// The most digits SimpleDateFormat shows of a number, and the longest line
// of a date this writer makes.
constexpr int32_t kMostDateDigits = 10;
constexpr size_t kLongestDate = 256;

// The calendar field and digits of a run of one pattern letter that
// SimpleDateFormat shows as a number; false for any other.
bool numericField(char16_t letter, int32_t count, UCalendarDateFields *field, int32_t *minDigits,
                  int32_t *maxDigits) {
    *minDigits = count;
    *maxDigits = kMostDateDigits;
    if (count > 4) return false;
    switch (letter) {
    case u'y':
        *field = UCAL_YEAR;
        if (count == 2) *maxDigits = 2;  // the year of the century
        return true;
    case u'M': *field = UCAL_MONTH; return count <= 2;  // more letters: the month's name
    case u'd': *field = UCAL_DATE; return true;
    case u'H': *field = UCAL_HOUR_OF_DAY; return true;
    case u'm': *field = UCAL_MINUTE; return true;
    case u's': *field = UCAL_SECOND; return true;
    default: return false;
    }
}

bool isPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The dates a writer is compared with its format on: the epoch and the
// millisecond before it, one- and two-digit fields, the first and last of a
// year, years of one to five digits, before the Gregorian change and before
// the common era.
constexpr UDate kDatesToCompare[] = {0, -1, 1797912900000, 946684799000, 1009843200000, 1234567890123,
                                     -62135596800000, 253402300799000, 253402300800000, -12219292800001,
                                     -70000000000000, -61000000000000};

}  // namespace

std::shared_ptr<const NumericDate> NumericDate::of(const icu::DateFormat &format, const icu::Calendar &calendar) {
    const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(&format);
    const auto *numbers = dynamic_cast<const icu::DecimalFormat *>(format.getNumberFormat());
    if (simple == nullptr || numbers == nullptr || std::strcmp(calendar.getType(), "gregorian") != 0) return nullptr;
    const icu::DecimalFormatSymbols *symbols = numbers->getDecimalFormatSymbols();
    if (symbols == nullptr) return nullptr;
    auto made = std::make_shared<NumericDate>();
    size_t longestDigit = 0;
    for (int32_t digit = 0; digit < 10; ++digit) {
        const auto symbol = digit == 0 ? icu::DecimalFormatSymbols::kZeroDigitSymbol
                                       : static_cast<icu::DecimalFormatSymbols::ENumberFormatSymbol>(
                                             icu::DecimalFormatSymbols::kOneDigitSymbol + digit - 1);
        const icu::UnicodeString &text = symbols->getConstSymbol(symbol);
        made->digits_[digit].assign(text.getBuffer(), static_cast<size_t>(text.length()));
        longestDigit = std::max(longestDigit, made->digits_[digit].size());
    }

    // The pattern as SimpleDateFormat reads it: runs of one letter are
    // fields, anything else literal, apostrophes quoting ('' is one).
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    size_t longest = 0;
    std::u16string literal;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            if (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'\'') {
                literal += u'\'';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        if (quoted || !isPatternLetter(c)) {
            literal += c;
            ++i;
            continue;
        }
        int32_t count = 1;
        while (i + count < pattern.length() && pattern.charAt(i + count) == c) ++count;
        Piece field{{}, UCAL_YEAR, 0, 0};
        if (!numericField(c, count, &field.field, &field.minDigits, &field.maxDigits)) return nullptr;
        longest += literal.size() + static_cast<size_t>(kMostDateDigits) * longestDigit;
        if (!literal.empty()) made->pieces_.push_back({std::move(literal), UCAL_YEAR, 0, 0});
        literal.clear();
        made->pieces_.push_back(std::move(field));
        i += count;
    }
    longest += literal.size();
    if (!literal.empty()) made->pieces_.push_back({std::move(literal), UCAL_YEAR, 0, 0});
    if (quoted || longest > kLongestDate) return nullptr;

    // The writer serves only where it writes what the format writes.
    const std::unique_ptr<icu::Calendar> own(calendar.clone());
    if (own == nullptr) return nullptr;
    for (const UDate when : kDatesToCompare) {
        UErrorCode status = U_ZERO_ERROR;
        own->setTime(when, status);
        if (U_FAILURE(status)) return nullptr;
        icu::UnicodeString expected;
        icu::UnicodeString written;
        icu::FieldPosition ignored(icu::FieldPosition::DONT_CARE);
        format.format(*own, expected, ignored);
        if (!made->append(*own, written) || written != expected) return nullptr;
    }
    return made;
}

bool NumericDate::append(icu::Calendar &calendar, icu::UnicodeString &out) const {
    char16_t buffer[kLongestDate];
    int32_t length = 0;
    const auto put = [&](const std::u16string &text) {
        for (const char16_t unit : text) buffer[length++] = unit;
    };
    for (const Piece &piece : pieces_) {
        if (piece.maxDigits == 0) {
            put(piece.literal);
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        int32_t value = calendar.get(piece.field, status) + (piece.field == UCAL_MONTH ? 1 : 0);
        if (U_FAILURE(status) || value < 0) return false;
        uint8_t digits[kMostDateDigits];
        int32_t count = 0;
        for (; count < piece.maxDigits && (value != 0 || count < piece.minDigits || count == 0); ++count) {
            digits[count] = static_cast<uint8_t>(value % 10);
            value /= 10;
        }
        while (count > 0) put(digits_[digits[--count]]);
    }
    out.append(buffer, length);
    return true;
}

// ---- Arguments -------------------------------------------------------------

void Argument::setText(bool hasUnicode) {
    kind_ = kText;
    hasUnicode_ = hasUnicode;
    utf8_ = nullptr;
    utf8Length_ = 0;
    halfPairAtEdge_ = false;
}

bool Argument::setUtf8(const char *text, bool nativeUtf8) {
    if (nativeUtf8) {
        setText(false);
        utf8_ = text;
        utf8Length_ = validUtf8Length(text);
        return utf8Length_ >= 0;
    }
    setText(true);
    return fromUtf8(text, checkedLength(std::strlen(text)), U_SENTINEL, &unicode_);
}

bool Argument::setNative(const char *text, UConverter *converter, bool nativeUtf8) {
    if (!nativeUtf8) {
        setText(true);
        UErrorCode status = U_ZERO_ERROR;
        unicode_ = icu::UnicodeString(text, -1, converter, status);
        return U_SUCCESS(status);
    }
    if (setUtf8(text, true)) return true;
    // Each ill-formed sequence becomes one U+FFFD, as the converter reads it.
    setText(true);
    if (!fromUtf8(text, checkedLength(std::strlen(text)), kReplacement, &unicode_)) return false;
    keepUtf8Of(unicode_);
    return true;
}

bool Argument::setWide(const wchar_t *text, bool nativeUtf8) {
    const size_t length = std::wcslen(text);
    setText(true);
    // A wchar_t of UTF-32 beyond the BMP takes two UTF-16 units.
    const bool read = convertInto(2 * length, [&](UChar *buffer, int32_t capacity, int32_t *converted,
                                                  UErrorCode &status) {
        u_strFromWCS(buffer, capacity, converted, text, checkedLength(length), &status);
    }, &unicode_);
    if (read && nativeUtf8) keepUtf8Of(unicode_);
    return read;
}

void Argument::setInteger(int64_t value) {
    kind_ = kInteger;
    integer_ = value;
}

void Argument::setReal(double value) {
    kind_ = kReal;
    real_ = value;
}

void Argument::keepUtf8Of(const icu::UnicodeString &text) {
    halfPairAtEdge_ = hasHalfPairAtEdge(text.getBuffer(), text.length());
    utf8Storage_.clear();
    appendUtf8(text, &utf8Storage_);
    utf8_ = nullptr;
}

const icu::UnicodeString &Argument::unicode() {
    if (!hasUnicode_) {
        // The UTF-8 was found valid when it was read.
        fromUtf8(utf8_, utf8Length_, U_SENTINEL, &unicode_);
        hasUnicode_ = true;
    }
    return unicode_;
}

// ---- The compiled pattern --------------------------------------------------

// MessageFormat::format's top-level loop, run once: the text from the end of
// one part to the start of the next is literal (so quoting apostrophes and
// other skipped syntax fall away exactly as there), and an argument resumes
// the text after its limit part.
CompiledPattern::CompiledPattern(const icu::UnicodeString &pattern, UErrorCode &status) {
    const icu::MessagePattern parts(pattern, nullptr, status);
    if (U_FAILURE(status)) return;
    dateArguments_ = dateArgumentsOf(parts);
    findZonedArguments(parts);
    if (parts.hasNamedArguments()) {
        formatsItself_ = true;
        return;
    }
    const icu::UnicodeString &text = parts.getPatternString();
    int32_t prevIndex = parts.getPart(0).getLimit();
    int32_t formatIndex = 0;
    for (int32_t i = 1;; ++i) {
        const icu::MessagePattern::Part &part = parts.getPart(i);
        addText(text, prevIndex, part.getIndex() - prevIndex);
        if (part.getType() == UMSGPAT_PART_TYPE_MSG_LIMIT) break;
        prevIndex = part.getLimit();
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START) continue;
        const UMessagePatternArgType argType = part.getArgType();
        if (argType != UMSGPAT_ARG_TYPE_NONE && argType != UMSGPAT_ARG_TYPE_SIMPLE) {
            formatsItself_ = true;
            return;
        }
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        Segment argument{argType == UMSGPAT_ARG_TYPE_NONE ? Segment::kNone : Segment::kSimple,
                         number.getValue(), formatIndex++, texts_.length(), 0, 0, 0};
        texts_.append(u'{').append(text, number.getIndex(), number.getLength()).append(u'}');
        argument.textLength = texts_.length() - argument.textStart;
        segments_.push_back(argument);
        i = parts.getLimitPartIndex(i);
        prevIndex = parts.getPart(i).getLimit();
    }
    addUtf8Texts();
}

// Each numbered argument the zone of the top-level formats does not reach,
// and the pattern with the text of each made the name of its own.
void CompiledPattern::findZonedArguments(const icu::MessagePattern &parts) {
    const icu::UnicodeString &text = parts.getPatternString();
    std::vector<int32_t> levels;  // of the (sub-)messages the part is inside
    int32_t copied = 0;           // the pattern's text up to here is in zonedPattern_
    for (int32_t i = 0; i < parts.countParts(); ++i) {
        const icu::MessagePattern::Part &part = parts.getPart(i);
        if (part.getType() == UMSGPAT_PART_TYPE_MSG_START) levels.push_back(part.getValue());
        if (part.getType() == UMSGPAT_PART_TYPE_MSG_LIMIT && !levels.empty()) levels.pop_back();
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START || i + 1 >= parts.countParts()) continue;
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        if (number.getType() != UMSGPAT_PART_TYPE_ARG_NUMBER) continue;
        const bool plain = part.getArgType() == UMSGPAT_ARG_TYPE_NONE;
        const bool nested = !levels.empty() && levels.back() > 0;
        if (plain ? !isDateArgument(number.getValue()) : !(nested && startsDateArgument(parts, i))) continue;
        const int32_t limit = parts.getPart(parts.getLimitPartIndex(i)).getLimit();
        zonedPattern_.append(text, copied, part.getIndex() - copied);
        zonedPattern_.append(u'{').append(zonedArgumentName(zoned_.size())).append(u'}');
        copied = limit;
        // Copies: the parsed pattern's text goes with the parse.
        zoned_.push_back({plain, number.getValue(), icu::UnicodeString(text, number.getIndex(), number.getLength()),
                          icu::UnicodeString(text, part.getIndex(), limit - part.getIndex())});
        i = parts.getLimitPartIndex(i);  // a simple or plain argument holds no other part
    }
    if (zoned_.empty()) return;
    zonedPattern_.append(text, copied, text.length() - copied);
}

void CompiledPattern::addText(const icu::UnicodeString &text, int32_t start, int32_t length) {
    if (length == 0) return;
    if (segments_.empty() || segments_.back().kind != Segment::kLiteral)
        segments_.push_back({Segment::kLiteral, 0, 0, texts_.length(), 0, 0, 0});
    texts_.append(text, start, length);
    segments_.back().textLength += length;
}

void CompiledPattern::addUtf8Texts() {
    for (Segment &segment : segments_) {
        const UChar *text = texts_.getBuffer() + segment.textStart;
        if (segment.kind == Segment::kLiteral && hasHalfPairAtEdge(text, segment.textLength))
            halfPairAtEdge_ = true;
        segment.utf8Start = utf8Texts_.size();
        appendUtf8(text, segment.textLength, &utf8Texts_);
        segment.utf8Length = utf8Texts_.size() - segment.utf8Start;
    }
}

// ---- Lines -----------------------------------------------------------------

// A line in UTF-16, as MessageFormat::format makes it.
class Utf16Line {
public:
    Utf16Line(const CompiledPattern &pattern, icu::UnicodeString &out) : pattern_(pattern), out_(out) {}

    void appendText(const CompiledPattern::Segment &segment) {
        out_.append(pattern_.texts_, segment.textStart, segment.textLength);
    }
    bool appendArgument(Argument &argument) {
        out_.append(argument.unicode());
        return true;
    }
    void appendInteger(const IntegerDigits &digits, int64_t value) { digits.append(value, out_); }
    bool appendFormatted(SubFormat &sub, const Argument &argument, bool date, UErrorCode &status) {
        formatInto(sub, argument, date, out_, status);
        return true;
    }

private:
    const CompiledPattern &pattern_;
    icu::UnicodeString &out_;
};

// A line in UTF-8: the literals as converted once, the texts as read, a
// sub-format's text converted as it comes. False where half a surrogate pair
// would meet a neighbour.
class Utf8Line {
public:
    Utf8Line(const CompiledPattern &pattern, std::string &out, icu::UnicodeString &formatted)
        : pattern_(pattern), out_(out), formatted_(formatted) {}

    void appendText(const CompiledPattern::Segment &segment) {
        out_.append(pattern_.utf8Texts_, segment.utf8Start, segment.utf8Length);
    }
    bool appendArgument(Argument &argument) {
        if (argument.halfPairAtEdge()) return false;
        out_.append(argument.utf8(), static_cast<size_t>(argument.utf8Length()));
        return true;
    }
    void appendInteger(const IntegerDigits &digits, int64_t value) { digits.append(value, out_); }
    bool appendFormatted(SubFormat &sub, const Argument &argument, bool date, UErrorCode &status) {
        formatted_.remove();
        formatInto(sub, argument, date, formatted_, status);
        if (U_FAILURE(status)) return true;
        if (hasHalfPairAtEdge(formatted_.getBuffer(), formatted_.length())) return false;
        appendUtf8(formatted_, &out_);
        return true;
    }

private:
    const CompiledPattern &pattern_;
    std::string &out_;
    icu::UnicodeString &formatted_;
};

// ---- The renderer ----------------------------------------------------------

MessageRenderer MessageRenderer::prepare(const icu::UnicodeString &pattern, const icu::Locale &locale,
                                         const icu::TimeZone *zone, UErrorCode &status) {
    const auto invalid = [] { return MessageRenderer(nullptr, nullptr, {}); };
    auto compiled = std::make_shared<const CompiledPattern>(pattern, status);
    if (U_FAILURE(status)) return invalid();
    const bool zonedArguments = zone != nullptr && !compiled->zoned_.empty();
    auto format = std::make_unique<icu::MessageFormat>(zonedArguments ? compiled->zonedPattern_ : pattern, locale,
                                                       status);
    if (U_FAILURE(status)) return invalid();
    std::vector<std::unique_ptr<icu::Format>> zoned;
    if (zone != nullptr && !showDatesIn(*format, *zone)) return invalid();
    for (size_t i = 0; zonedArguments && i < compiled->zoned_.size(); ++i) {
        const CompiledPattern::ZonedArgument &argument = compiled->zoned_[i];
        if (argument.plain) {
            // MessageFormat's default format of a date.
            std::unique_ptr<icu::DateFormat> date(
                icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
            if (date == nullptr) return invalid();
            date->setTimeZone(*zone);
            zoned.push_back(std::move(date));
            continue;
        }
        auto own = std::make_unique<icu::MessageFormat>(argument.text, locale, status);
        if (U_FAILURE(status) || !showDatesIn(*own, *zone)) return invalid();
        zoned.push_back(std::move(own));
    }
    return MessageRenderer(std::move(format), std::move(compiled), std::move(zoned));
}

MessageRenderer::MessageRenderer(std::unique_ptr<icu::MessageFormat> format,
                                 std::shared_ptr<const CompiledPattern> pattern,
                                 std::vector<std::unique_ptr<icu::Format>> zoned, const MessageRenderer *prepared)
    : format_(std::move(format)), pattern_(std::move(pattern)), zoned_(std::move(zoned)) {
    if (format_ == nullptr) return;
    int32_t count = 0;
    const icu::Format **formats = format_->getFormats(count);
    if (formats == nullptr && count != 0) {
        format_.reset();
        return;
    }
    // MessageFormat renders a choice, plural or select format set in place
    // of a simple argument as a sub-message; the walk leaves that to it.
    for (int32_t i = 0; i < count; ++i) {
        const icu::Format *sub = formats[i];
        if (dynamic_cast<const icu::ChoiceFormat *>(sub) != nullptr ||
            dynamic_cast<const icu::PluralFormat *>(sub) != nullptr ||
            dynamic_cast<const icu::SelectFormat *>(sub) != nullptr)
            sub = nullptr;
        const auto *date = dynamic_cast<const icu::DateFormat *>(sub);
        std::unique_ptr<icu::Calendar> calendar;
        if (date != nullptr && date->getCalendar() != nullptr) {
            calendar.reset(date->getCalendar()->clone());
            if (calendar == nullptr) {
                format_.reset();
                return;
            }
        }
        const auto *number = dynamic_cast<const icu::NumberFormat *>(sub);
        SubFormat made{sub, number, date, std::move(calendar), nullptr, nullptr, nullptr,
                       date != nullptr && showsWholeSeconds(*date), 0, false, {}};
        // What serves every renderer of the message is made once, by the
        // prepared message, and shared by its clones.
        if (prepared != nullptr) {
            if (static_cast<size_t>(i) < prepared->formats_.size()) {
                const SubFormat &from = prepared->formats_[static_cast<size_t>(i)];
                made.shared = from.shared;
                made.digits = from.digits;
                made.numericDate = from.numericDate;
            }
        } else {
            if (const auto *decimal = dynamic_cast<const icu::DecimalFormat *>(number);
                decimal != nullptr && decimal->getMinimumFractionDigits() > 0) {
                UErrorCode status = U_ZERO_ERROR;  // without it, the format's own copy serves
                made.shared = decimal->toNumberFormatter(status);
                if (U_FAILURE(status)) made.shared = nullptr;
            }
            if (number != nullptr) made.digits = IntegerDigits::of(*number);
            if (made.calendar != nullptr) made.numericDate = NumericDate::of(*date, *made.calendar);
        }
        formats_.push_back(std::move(made));
    }
    if (prepared != nullptr) {
        plainDigits_ = prepared->plainDigits_;
        return;
    }
    // MessageFormat shows a number in {n} with its locale's default format.
    const std::vector<CompiledPattern::Segment> &segments = pattern_->segments_;
    if (pattern_->formatsItself_ || std::none_of(segments.begin(), segments.end(), [](const auto &segment) {
            return segment.kind == CompiledPattern::Segment::kNone;
        }))
        return;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> standard(icu::NumberFormat::createInstance(format_->getLocale(), status));
    if (U_SUCCESS(status) && standard != nullptr) plainDigits_ = IntegerDigits::of(*standard);
}

MessageRenderer MessageRenderer::clone() const {
    std::vector<std::unique_ptr<icu::Format>> zoned;
    for (const std::unique_ptr<icu::Format> &format : zoned_) {
        zoned.emplace_back(format->clone());
        if (zoned.back() == nullptr) return MessageRenderer(nullptr, nullptr, {});
    }
    return MessageRenderer(std::unique_ptr<icu::MessageFormat>(format_->clone()), pattern_, std::move(zoned), this);
}

void MessageRenderer::render(LineScratch &scratch, bool utf8, UErrorCode &status) {
    const CompiledPattern &pattern = *pattern_;
    Walked walked = pattern.formatsItself_ ? Walked::kNotByWalk : Walked::kNotInUtf8;
    if (walked == Walked::kNotInUtf8 && utf8 && !pattern.halfPairAtEdge_) {
        scratch.utf8Line.clear();
        Utf8Line line(pattern, scratch.utf8Line, scratch.formatted);
        walked = walk(line, scratch, status);
        if (walked == Walked::kRendered) return;
    }
    scratch.unicodeLine.remove();
    if (walked == Walked::kNotInUtf8) {
        Utf16Line line(pattern, scratch.unicodeLine);
        walked = walk(line, scratch, status);
    }
    if (walked != Walked::kRendered) {
        scratch.unicodeLine.remove();
        formatItself(scratch, status);
    }
    if (utf8 && U_SUCCESS(status)) {
        scratch.utf8Line.clear();
        appendUtf8(scratch.unicodeLine, &scratch.utf8Line);
    }
}

// Stops, before the status is touched, where the line holds what only
// MessageFormat::format renders (a number or a date in {n}, with its own
// default formats; a text in a sub-format; a sub-format the walk leaves to
// it) or what only a line in UTF-16 renders.
template <typename Line>
MessageRenderer::Walked MessageRenderer::walk(Line &line, LineScratch &scratch, UErrorCode &status) {
    const CompiledPattern &pattern = *pattern_;
    UErrorCode walkStatus = U_ZERO_ERROR;
    for (const CompiledPattern::Segment &segment : pattern.segments_) {
        if (segment.kind == CompiledPattern::Segment::kLiteral || segment.number >= scratch.argumentCount) {
            line.appendText(segment);
            continue;
        }
        Argument &argument = scratch.arguments[static_cast<size_t>(segment.number)];
        const bool integer = argument.kind() == Argument::kInteger && !pattern.isDateArgument(segment.number);
        if (segment.kind == CompiledPattern::Segment::kNone) {
            if (integer && plainDigits_ != nullptr) {
                line.appendInteger(*plainDigits_, argument.integer());
                continue;
            }
            if (argument.kind() != Argument::kText) return Walked::kNotByWalk;
            if (!line.appendArgument(argument)) return Walked::kNotInUtf8;
            continue;
        }
        SubFormat &sub = formats_[static_cast<size_t>(segment.formatIndex)];
        if (sub.format == nullptr || argument.kind() == Argument::kText) return Walked::kNotByWalk;
        if (integer && sub.digits != nullptr) {
            line.appendInteger(*sub.digits, argument.integer());
            continue;
        }
        if (!line.appendFormatted(sub, argument, pattern.isDateArgument(segment.number), walkStatus))
            return Walked::kNotInUtf8;
        if (U_FAILURE(walkStatus)) break;
    }
    status = walkStatus;
    return Walked::kRendered;
}

// The arguments as ICU's own formatting takes them, in slots kept from line
// to line: a text slot takes the next text into its string's storage.
void MessageRenderer::formatItself(LineScratch &scratch, UErrorCode &status) const {
    const auto count = static_cast<size_t>(scratch.argumentCount);
    if (scratch.formattables.size() < count) scratch.formattables.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Argument &argument = scratch.arguments[i];
        icu::Formattable &slot = scratch.formattables[i];
        if (argument.kind() != Argument::kText) {
            slot = numberOrDate(argument, pattern_->isDateArgument(static_cast<int32_t>(i)));
        } else if (slot.getType() == icu::Formattable::kString) {
            UErrorCode ignored = U_ZERO_ERROR;
            slot.getString(ignored) = argument.unicode();
        } else {
            slot.setString(argument.unicode());
        }
    }
    if (!zoned_.empty()) {
        formatZoned(scratch, status);
        return;
    }
    icu::FieldPosition ignored;
    format_->format(scratch.formattables.data(), scratch.argumentCount, scratch.unicodeLine, ignored, status);
}

// The line of a pattern with zoned arguments: each rendered in the zone by
// its own format, from the same arguments, as MessageFormat would render it
// in the pattern; the line's arguments by their numbers' names, the zoned
// ones' texts by theirs. A zoned argument that fails to render fails the
// line only where the line shows it: its name then stands for what is no
// text (an empty array), which MessageFormat refuses to show.
void MessageRenderer::formatZoned(LineScratch &scratch, UErrorCode &status) const {
    const CompiledPattern &pattern = *pattern_;
    const auto count = static_cast<size_t>(scratch.argumentCount);
    const size_t total = count + zoned_.size();
    if (scratch.formattables.size() < total) scratch.formattables.resize(total);
    if (scratch.argumentNames.size() < total) scratch.argumentNames.resize(total);
    for (size_t i = 0; i < count; ++i) scratch.argumentNames[i] = icu::UnicodeString::fromUTF8(std::to_string(i));
    for (size_t z = 0; z < zoned_.size(); ++z) {
        const CompiledPattern::ZonedArgument &argument = pattern.zoned_[z];
        const auto number = static_cast<size_t>(argument.number);
        icu::Formattable &slot = scratch.formattables[count + z];
        scratch.argumentNames[count + z] = zonedArgumentName(z);
        icu::UnicodeString text;
        UErrorCode rendered = U_ZERO_ERROR;
        if (!argument.plain) {
            icu::FieldPosition ignored;
            static_cast<const icu::MessageFormat &>(*zoned_[z])
                .format(scratch.formattables.data(), scratch.argumentCount, text, ignored, rendered);
        } else if (number >= count) {
            text.append(u'{').append(argument.numberText).append(u'}');
        } else if (scratch.formattables[number].getType() == icu::Formattable::kDate) {
            zoned_[z]->format(scratch.formattables[number], text, rendered);
        } else {
            slot = scratch.formattables[number];
            continue;
        }
        if (U_SUCCESS(rendered)) {
            slot.setString(text);
        } else {
            slot = icu::Formattable(static_cast<const icu::Formattable *>(nullptr), 0);
        }
    }
    format_->format(scratch.argumentNames.data(), scratch.formattables.data(), static_cast<int32_t>(total),
                    scratch.unicodeLine, status);
}

}  // namespace orvosample
