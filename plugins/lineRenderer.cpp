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
#include <charconv>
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
#include <unicode/plurrule.h>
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

// ---- Numbers ----------------------------------------------------------------

namespace {

// A piece of a number's text no longer than this, in either encoding, is
// written through the stack.
constexpr size_t kLongestPiece = 8;
// The most fraction digits of a format whose doubles the writer writes, and
// the size below which it writes them: ICU may write larger ones otherwise.
constexpr int32_t kMostFraction = 20;
constexpr double kLargestReal = 1e15;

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

// The doubles a writer is compared with its format on, of either sign: ties
// and steps of a half at each place up to one below the last fraction digit
// shown, values whose shortest form is a tie their binary one is not (2.675),
// carries into a new digit, every length up to the largest written, tiny
// values, and values ICU leaves to the format (zero's sign, the largest).
std::vector<double> realsToCompare(int32_t maximumFraction) {
    std::vector<double> values = {0.0, -0.0, 2.675, 1.005, 1.115, 0.125, 0.375, 9.995, 999.95, 99999.5, 0.1 + 0.2,
                                  1.0 / 3, 2.0 / 3, 1234.5678, 12345.678901, 5e-324, 1e-300, 1e-7, 4.35,
                                  999999999999999.9, 123456789012.345, 1e14 + 0.5, 1e15, 1e16, 1e21, 9.4, 1284.5};
    double scale = 1;
    for (int32_t place = 0; place <= maximumFraction + 1; ++place, scale *= 10) {
        for (const double tie : {0.5, 1.5, 2.5, 9.5, 99.5, 0.25, 0.75})
            values.push_back(tie / scale);
    }
    double length = 1;
    for (int32_t digits = 1; digits <= 15; ++digits, length *= 10) values.push_back(length * 1.2345678901234567);
    const size_t positive = values.size();
    for (size_t i = 0; i < positive; ++i) values.push_back(-values[i]);
    return values;
}

}  // namespace

std::shared_ptr<const NumberDigits> NumberDigits::of(const icu::NumberFormat &format) {
    // The plain kind: digits, grouping and fraction digits only, with
    // constant affixes; no scaling, rounding increment, padding,
    // significant digits, exponent, decimal separator shown alone, currency
    // or per-cent sign.
    const auto *decimal = dynamic_cast<const icu::DecimalFormat *>(&format);
    if (decimal == nullptr || decimal->areSignificantDigitsUsed() || decimal->isScientificNotation() ||
        decimal->getMultiplier() != 1 || decimal->getMultiplierScale() != 0 ||
        decimal->getRoundingIncrement() != 0 || decimal->getFormatWidth() > 0 ||
        decimal->getMinimumIntegerDigits() > 1 || decimal->isDecimalSeparatorAlwaysShown() ||
        decimal->getMinimumFractionDigits() > kMostFraction)
        return nullptr;
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    if (pattern.indexOf(u'\u00A4') >= 0 || pattern.indexOf(u'%') >= 0 || pattern.indexOf(u'\u2030') >= 0)
        return nullptr;
    const icu::DecimalFormatSymbols *symbols = decimal->getDecimalFormatSymbols();
    if (symbols == nullptr) return nullptr;

    auto made = std::make_shared<NumberDigits>();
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
    taken = taken && takePiece(symbols->getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
                               &made->utf16_.decimal, &made->utf8_.decimal);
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
    made->minimumFraction_ = decimal->getMinimumFractionDigits();
    made->maximumFraction_ = std::max(made->minimumFraction_, decimal->getMaximumFractionDigits());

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
    made->reals_ = decimal->getMinimumIntegerDigits() == 1 && made->maximumFraction_ <= kMostFraction &&
                   decimal->getRoundingMode() == icu::DecimalFormat::kRoundHalfEven;
    if (!made->reals_) return made;
    for (const double value : realsToCompare(made->maximumFraction_)) {
        if (!made->reals_) break;
        icu::UnicodeString expected;
        icu::UnicodeString written;
        icu::FieldPosition ignored(icu::FieldPosition::DONT_CARE);
        UErrorCode status = U_ZERO_ERROR;
        format.format(value, expected, ignored, status);
        made->reals_ = U_SUCCESS(status) && (!made->append(value, written) || written == expected);
    }
    return made;
}

bool NumberDigits::separatorAfter(int32_t place, int32_t digitCount) const {
    if (primary_ == 0 || place < primary_) return false;
    return (place - primary_) % secondary_ == 0 && digitCount - primary_ >= minimumGrouping_;
}

// The double rounded to the format's fraction digits as ICU rounds it: the
// digits of its shortest decimal form (the shortest that reads back as the
// double), half to even at the last fraction digit shown.
bool NumberDigits::decimalOf(double value, Decimal *decimal) const {
    if (!reals_ || !(std::fabs(value) < kLargestReal)) return false;
    char text[32];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    if (written.ec != std::errc()) return false;
    // "d[.ddd]e±xx": the first digit's place is the exponent.
    const char *e = std::find(text, written.ptr, 'e');
    int32_t exponent = 0;
    if (std::from_chars(e + (e[1] == '+' ? 2 : 1), written.ptr, exponent).ec != std::errc()) return false;
    // Places from the highest shown (the ones at least) down to the last
    // fraction digit shown, each digit of the shortest form put in its own.
    const int32_t top = std::max(exponent, 0);
    Decimal &out = *decimal;
    out.count = top + 1 + maximumFraction_;
    out.negative = std::signbit(value);
    std::fill(out.digits, out.digits + out.count, uint8_t{0});
    int32_t half = 0;     // the digit one place below the last shown
    bool beyond = false;  // a digit other than zero below that
    int32_t place = exponent;
    for (const char *c = text; c != e; ++c) {
        if (*c == '.') continue;
        const auto digit = static_cast<uint8_t>(*c - '0');
        if (place >= -maximumFraction_) {
            out.digits[top - place] = digit;
        } else if (place == -maximumFraction_ - 1) {
            half = digit;
        } else if (digit != 0) {
            beyond = true;
        }
        --place;
    }
    const bool up = half > 5 || (half == 5 && (beyond || out.digits[out.count - 1] % 2 == 1));
    if (up) {
        int32_t i = out.count - 1;
        for (; i >= 0 && out.digits[i] == 9; --i) out.digits[i] = 0;
        if (i >= 0) {
            ++out.digits[i];
        } else {
            std::copy_backward(out.digits, out.digits + out.count, out.digits + out.count + 1);
            out.digits[0] = 1;
            ++out.count;
        }
    }
    // A negative that shows as zero is the format's: whether it keeps its
    // sign is ICU's to say.
    if (out.negative && std::all_of(out.digits, out.digits + out.count, [](uint8_t d) { return d == 0; }))
        return false;
    // The fraction's zeros beyond the minimum fall away.
    out.fraction = maximumFraction_;
    while (out.fraction > minimumFraction_ && out.digits[out.count - 1] == 0) {
        --out.count;
        --out.fraction;
    }
    return true;
}

template <typename Text, typename Out>
void NumberDigits::write(int64_t value, const Pieces<Text> &pieces, Out &out) const {
    Decimal decimal{};
    decimal.negative = value < 0;
    uint64_t magnitude = decimal.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    uint8_t reversed[20];
    int32_t length = 0;
    do {
        reversed[length++] = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (length > 0) decimal.digits[decimal.count++] = reversed[--length];
    for (decimal.fraction = 0; decimal.fraction < minimumFraction_; ++decimal.fraction)
        decimal.digits[decimal.count++] = 0;
    write(decimal, pieces, out);
}

template <typename Text, typename Out>
bool NumberDigits::write(double value, const Pieces<Text> &pieces, Out &out) const {
    Decimal decimal{};
    if (!decimalOf(value, &decimal)) return false;
    write(decimal, pieces, out);
    return true;
}

template <typename Text, typename Out>
void NumberDigits::write(const Decimal &decimal, const Pieces<Text> &pieces, Out &out) const {
    // The integer's digits without leading zeros, one at least.
    int32_t first = 0;
    const int32_t integerCount = decimal.count - decimal.fraction;
    while (first < integerCount - 1 && decimal.digits[first] == 0) ++first;
    const int32_t count = integerCount - first;
    // Two affixes, the digits and a separator between each two, and the
    // decimal separator.
    typename Text::value_type buffer[kLongestPiece * (3 + 2 * sizeof decimal.digits)];
    int32_t length = 0;
    // Unit by unit: a piece is mostly one or two, where a call to copy them
    // would cost more than the copy.
    const auto put = [&](const Text &piece) {
        for (const auto unit : piece) buffer[length++] = unit;
    };
    put(pieces.prefix[decimal.negative]);
    for (int32_t place = count - 1; place >= 0; --place) {
        put(pieces.digits[decimal.digits[first + count - 1 - place]]);
        if (separatorAfter(place, count)) put(pieces.separator);
    }
    if (decimal.fraction > 0) put(pieces.decimal);
    for (int32_t i = integerCount; i < decimal.count; ++i) put(pieces.digits[decimal.digits[i]]);
    put(pieces.suffix[decimal.negative]);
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
    if (parts.hasNamedArguments() || !compileMessage(parts, 0, true, segments_)) {
        formatsItself_ = true;
        return;
    }
    addUtf8Texts(segments_);
    for (Plural &plural : plurals_) {
        for (Plural::Choice &choice : plural.choices) addUtf8Texts(choice.segments);
    }
}

// The loop of MessageFormat::format over one message, from the part that
// starts it to the one that ends it. A plural's sub-message is walked by the
// same loop, where a # stands for the plural's number.
bool CompiledPattern::compileMessage(const icu::MessagePattern &parts, int32_t start, bool topLevel,
                                     std::vector<Segment> &segments) {
    const icu::UnicodeString &text = parts.getPatternString();
    int32_t prevIndex = parts.getPart(start).getLimit();
    int32_t formatIndex = 0;
    for (int32_t i = start + 1;; ++i) {
        const icu::MessagePattern::Part &part = parts.getPart(i);
        addText(segments, text, prevIndex, part.getIndex() - prevIndex);
        if (part.getType() == UMSGPAT_PART_TYPE_MSG_LIMIT) return true;
        prevIndex = part.getLimit();
        if (part.getType() == UMSGPAT_PART_TYPE_REPLACE_NUMBER) {
            segments.push_back({Segment::kNumber, 0, 0, texts_.length(), 0, 0, 0});
            continue;
        }
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START) continue;
        const UMessagePatternArgType argType = part.getArgType();
        Segment::Kind kind = Segment::kNone;
        if (argType == UMSGPAT_ARG_TYPE_SIMPLE && topLevel) {
            kind = Segment::kSimple;
        } else if (argType == UMSGPAT_ARG_TYPE_PLURAL && topLevel) {
            kind = Segment::kPlural;
        } else if (argType != UMSGPAT_ARG_TYPE_NONE) {
            return false;
        }
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        Segment argument{kind, number.getValue(), formatIndex++, 0, 0, 0, 0};
        if (kind == Segment::kPlural) {
            argument.formatIndex = static_cast<int32_t>(plurals_.size());
            if (!compilePlural(parts, i)) return false;
        }
        argument.textStart = texts_.length();  // after the texts of a plural's sub-messages
        texts_.append(u'{').append(text, number.getIndex(), number.getLength()).append(u'}');
        argument.textLength = texts_.length() - argument.textStart;
        segments.push_back(argument);
        i = parts.getLimitPartIndex(i);
        prevIndex = parts.getPart(i).getLimit();
    }
}

// A plural argument's offset and sub-messages, from the part that starts it:
// its number, then the offset if it has one, then each selector (with its
// value where it is exact) and its sub-message.
bool CompiledPattern::compilePlural(const icu::MessagePattern &parts, int32_t start) {
    Plural plural{parts.getPluralOffset(start + 2), {}};
    const int32_t limit = parts.getLimitPartIndex(start);
    int32_t i = start + 2;
    if (icu::MessagePattern::Part::hasNumericValue(parts.getPartType(i))) ++i;
    while (i < limit) {
        const icu::MessagePattern::Part &selector = parts.getPart(i++);
        Plural::Choice choice{false, 0, {}, {}};
        if (icu::MessagePattern::Part::hasNumericValue(parts.getPartType(i))) {
            choice.exact = true;
            choice.value = parts.getNumericValue(parts.getPart(i++));
        } else {
            // A copy: the parsed pattern's text goes with the parse.
            choice.keyword.setTo(parts.getPatternString(), selector.getIndex(), selector.getLength());
        }
        if (!compileMessage(parts, i, false, choice.segments)) return false;
        plural.choices.push_back(std::move(choice));
        i = parts.getLimitPartIndex(i) + 1;
    }
    plurals_.push_back(std::move(plural));
    return true;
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

void CompiledPattern::addText(std::vector<Segment> &segments, const icu::UnicodeString &text, int32_t start,
                              int32_t length) {
    if (length == 0) return;
    if (segments.empty() || segments.back().kind != Segment::kLiteral)
        segments.push_back({Segment::kLiteral, 0, 0, texts_.length(), 0, 0, 0});
    texts_.append(text, start, length);
    segments.back().textLength += length;
}

void CompiledPattern::addUtf8Texts(std::vector<Segment> &segments) {
    for (Segment &segment : segments) {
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
    void appendInteger(const NumberDigits &digits, int64_t value) { digits.append(value, out_); }
    bool appendReal(const NumberDigits &digits, double value) { return digits.append(value, out_); }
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
    void appendInteger(const NumberDigits &digits, int64_t value) { digits.append(value, out_); }
    bool appendReal(const NumberDigits &digits, double value) { return digits.append(value, out_); }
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
            if (number != nullptr) made.digits = NumberDigits::of(*number);
            if (made.calendar != nullptr) made.numericDate = NumericDate::of(*date, *made.calendar);
        }
        formats_.push_back(std::move(made));
    }
    lastChoices_.resize(pattern_->plurals_.size());
    if (prepared != nullptr) {
        plainDigits_ = prepared->plainDigits_;
        pluralRules_ = prepared->pluralRules_;
        return;
    }
    // MessageFormat shows a number in {n}, and a plural's number in #, with
    // its locale's default format; a plural chooses by the locale's rules.
    const std::vector<CompiledPattern::Segment> &segments = pattern_->segments_;
    if (pattern_->formatsItself_ || (pattern_->plurals_.empty() &&
                                     std::none_of(segments.begin(), segments.end(), [](const auto &segment) {
                                         return segment.kind == CompiledPattern::Segment::kNone;
                                     })))
        return;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> standard(icu::NumberFormat::createInstance(format_->getLocale(), status));
    if (U_SUCCESS(status) && standard != nullptr) plainDigits_ = NumberDigits::of(*standard);
    if (pattern_->plurals_.empty()) return;
    status = U_ZERO_ERROR;
    pluralRules_.reset(icu::PluralRules::forLocale(format_->getLocale(), UPLURAL_TYPE_CARDINAL, status));
    if (U_FAILURE(status)) pluralRules_.reset();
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
// it; a plural of what is not an integer) or what only a line in UTF-16
// renders.
template <typename Line>
MessageRenderer::Walked MessageRenderer::walk(Line &line, LineScratch &scratch, UErrorCode &status) {
    UErrorCode walkStatus = U_ZERO_ERROR;
    const Walked walked = walkSegments(line, scratch, pattern_->segments_, 0, walkStatus);
    if (walked == Walked::kRendered) status = walkStatus;
    return walked;
}

template <typename Line>
MessageRenderer::Walked MessageRenderer::walkSegments(Line &line, LineScratch &scratch,
                                                      const std::vector<CompiledPattern::Segment> &segments,
                                                      int64_t number, UErrorCode &walkStatus) {
    const CompiledPattern &pattern = *pattern_;
    for (const CompiledPattern::Segment &segment : segments) {
        if (segment.kind == CompiledPattern::Segment::kNumber) {
            if (plainDigits_ == nullptr) return Walked::kNotByWalk;
            line.appendInteger(*plainDigits_, number);
            continue;
        }
        if (segment.kind == CompiledPattern::Segment::kLiteral || segment.number >= scratch.argumentCount) {
            line.appendText(segment);
            continue;
        }
        Argument &argument = scratch.arguments[static_cast<size_t>(segment.number)];
        const bool date = pattern.isDateArgument(segment.number);
        const bool integer = argument.kind() == Argument::kInteger && !date;
        const bool real = argument.kind() == Argument::kReal;
        if (segment.kind == CompiledPattern::Segment::kPlural) {
            const std::vector<CompiledPattern::Segment> *chosen =
                integer ? choose(static_cast<size_t>(segment.formatIndex), argument.integer()) : nullptr;
            if (chosen == nullptr) return Walked::kNotByWalk;
            // The offset is whole and small (see choose): # shows an integer.
            const auto offset = static_cast<int64_t>(pattern.plurals_[static_cast<size_t>(segment.formatIndex)].offset);
            const Walked walked = walkSegments(line, scratch, *chosen, argument.integer() - offset, walkStatus);
            if (walked != Walked::kRendered || U_FAILURE(walkStatus)) return walked;
            continue;
        }
        if (segment.kind == CompiledPattern::Segment::kNone) {
            if (integer && plainDigits_ != nullptr) {
                line.appendInteger(*plainDigits_, argument.integer());
                continue;
            }
            if (real && plainDigits_ != nullptr && line.appendReal(*plainDigits_, argument.real())) continue;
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
        if (real && sub.digits != nullptr && line.appendReal(*sub.digits, argument.real())) continue;
        if (!line.appendFormatted(sub, argument, date, walkStatus)) return Walked::kNotInUtf8;
        if (U_FAILURE(walkStatus)) break;
    }
    return Walked::kRendered;
}

// As MessageFormat chooses, on the integer as a double: the first exact
// selector of the value; else the first keyword the rules give the value
// less the offset, or the first "other". The rules are asked only where a
// keyword other than "other" is met, as there. Only for integers and offsets
// that a double holds exactly, where the value less the offset is the same
// integer as a double and in #.
const std::vector<CompiledPattern::Segment> *MessageRenderer::choose(size_t index, int64_t value) {
    constexpr int64_t kExact = int64_t{1} << 52;
    const CompiledPattern::Plural &plural = pattern_->plurals_[index];
    if (pluralRules_ == nullptr || value > kExact || value < -kExact || !(std::fabs(plural.offset) <= kExact) ||
        plural.offset != std::floor(plural.offset))
        return nullptr;
    Choice &last = lastChoices_[index];
    if (last.made && last.value == value) return &plural.choices[last.choice].segments;
    const auto number = static_cast<double>(value);
    const icu::UnicodeString other(u"other");
    icu::UnicodeString keyword;
    bool matched = false;
    size_t found = plural.choices.size();
    for (size_t i = 0; i < plural.choices.size(); ++i) {
        const CompiledPattern::Plural::Choice &choice = plural.choices[i];
        if (choice.exact) {
            if (choice.value != number) continue;
            found = i;
            break;
        }
        if (matched) continue;
        if (choice.keyword == other) {
            if (found == plural.choices.size()) {
                found = i;
                matched = keyword == other;
            }
            continue;
        }
        if (keyword.isEmpty()) {
            keyword = pluralRules_->select(number - plural.offset);
            if (found != plural.choices.size() && keyword == other) matched = true;
        }
        if (!matched && choice.keyword == keyword) {
            found = i;
            matched = true;
        }
    }
    if (found == plural.choices.size()) return nullptr;
    last = {true, value, found};
    return &plural.choices[found].segments;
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
