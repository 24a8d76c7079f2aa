// The sample localization library's line rendering: a line's arguments as
// it reads them, a prepared message compiled into the parts of its pattern
// that a line walks, and the renderer that walks them where that gives
// MessageFormat::format's text, and calls MessageFormat::format where it
// would not.
#ifndef ORVOSAMPLE_LINE_RENDERER_H
#define ORVOSAMPLE_LINE_RENDERER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/fmtable.h>
#include <unicode/format.h>
#include <unicode/msgfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/messagepattern.h>
#include <unicode/numfmt.h>
#include <unicode/plurrule.h>
#include <unicode/timezone.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace orvosample {

// One LIS argument as a line reads it. A thread keeps its arguments from
// line to line, so a text reuses the storage of the text read before it.
//
// Where the native code page is UTF-8 (the setters are told), a text is also
// kept as UTF-8, which a line in UTF-8 takes as it is: a UTF-8 or native
// text that is valid UTF-8 stays in the LIS, which outlives the call, and is
// made UTF-16 only when a line needs that. A native text that is not valid
// UTF-8 reads as ICU's UTF-8 converter reads it, with U+FFFD for each
// ill-formed sequence.
class Argument {
public:
    enum Kind { kText, kInteger, kReal };

    // False when the text cannot be read: invalid UTF-8 or wide text, or a
    // native text the converter refuses (converter: the native converter, or
    // null for ICU's default; unused where native text is UTF-8).
    bool setUtf8(const char *text, bool nativeUtf8);
    bool setNative(const char *text, UConverter *converter, bool nativeUtf8);
    bool setWide(const wchar_t *text, bool nativeUtf8);
    void setInteger(int64_t value);
    void setReal(double value);

    Kind kind() const { return kind_; }
    int64_t integer() const { return integer_; }
    double real() const { return real_; }
    // The text in UTF-16.
    const icu::UnicodeString &unicode();
    // The text in UTF-8, where native text is UTF-8: the LIS's bytes, or
    // the argument's own (found where they are, as the argument may have
    // moved since).
    const char *utf8() const { return utf8_ != nullptr ? utf8_ : utf8Storage_.data(); }
    int32_t utf8Length() const {
        return utf8_ != nullptr ? utf8Length_ : static_cast<int32_t>(utf8Storage_.size());
    }
    // The UTF-16 text starts or ends with half a surrogate pair, which may
    // pair with its neighbour in the line: only the whole line in UTF-16
    // converts it as MessageFormat's text does. (Only a wide text of a
    // UTF-16 wchar_t can hold one.)
    bool halfPairAtEdge() const { return halfPairAtEdge_; }

private:
    void setText(bool hasUnicode);
    void keepUtf8Of(const icu::UnicodeString &text);

    Kind kind_ = kText;
    int64_t integer_ = 0;
    double real_ = 0;
    icu::UnicodeString unicode_;
    bool hasUnicode_ = false;
    const char *utf8_ = nullptr;  // in the LIS; null: utf8Storage_
    int32_t utf8Length_ = 0;
    std::string utf8Storage_;
    bool halfPairAtEdge_ = false;
};

// What one line needs besides its arguments, kept by a thread from line to
// line: the arguments, the rendered line (in UTF-8 or in UTF-16), a number's
// text and, for MessageFormat::format, the arguments as ICU takes them (and
// their names, where a pattern's arguments shown in a zone are named).
struct LineScratch {
    std::vector<Argument> arguments;
    int32_t argumentCount = 0;
    std::string utf8Line;
    icu::UnicodeString unicodeLine;
    icu::UnicodeString formatted;
    std::vector<icu::Formattable> formattables;
    std::vector<icu::UnicodeString> argumentNames;
};

// The top level of a pattern as MessageFormat::format walks it, parsed once
// per pattern: literal text (what lies between the parts, apostrophe quoting
// already applied, in UTF-16 and in UTF-8) and argument references, each
// plural argument's sub-messages compiled alike, plus the arguments
// formatted as dates or times at any depth.
class CompiledPattern {
public:
    // Parses the pattern as MessageFormat does; the status is the parse's.
    explicit CompiledPattern(const icu::UnicodeString &pattern, UErrorCode &status);

    // {n} is a date or time in some sub-format: an integer there is
    // milliseconds since the Unix epoch, throughout the pattern.
    bool isDateArgument(int32_t number) const {
        return number >= 0 && static_cast<size_t>(number) < dateArguments_.size() && dateArguments_[number];
    }

private:
    friend class MessageRenderer;
    friend class Utf16Line;
    friend class Utf8Line;

    // An argument whose date a zone set on the top-level formats does not
    // reach: a date or time format nested in a sub-message, and a plain {n}
    // that MessageFormat shows a date in with its own default format. The
    // pattern's text of the argument, and of its number.
    struct ZonedArgument {
        bool plain;
        int32_t number;
        icu::UnicodeString numberText;
        icu::UnicodeString text;
    };
    void findZonedArguments(const icu::MessagePattern &parts);

    // A stretch of literal text, or an argument: {n} (kNone),
    // {n,type,style} (kSimple), its sub-format being the formatIndex-th of
    // the top-level arguments, or {n,plural,...} (kPlural), the
    // formatIndex-th of plurals_; or, in a plural's sub-message, its number
    // (kNumber, a #). The text of an argument is what stands for it when the
    // line has no argument n: "{n}" as the pattern spells n.
    struct Segment {
        enum Kind { kLiteral, kNone, kSimple, kPlural, kNumber };
        Kind kind;
        int32_t number;
        int32_t formatIndex;
        int32_t textStart;
        int32_t textLength;
        size_t utf8Start;
        size_t utf8Length;
    };
    // A plural argument at the top level: its offset, and its sub-messages
    // with their selectors in the pattern's order, an exact one (=value) or
    // a keyword of the locale's plural rules. A sub-message holds literal
    // text, the plural's number and plain arguments only.
    struct Plural {
        struct Choice {
            bool exact;
            double value;
            icu::UnicodeString keyword;
            std::vector<Segment> segments;
        };
        double offset;
        std::vector<Choice> choices;
    };

    // Compiles the message that starts at part start into segments, as
    // MessageFormat::format walks it; false where the walk cannot reproduce
    // it. topLevel: the pattern's own message, which may hold simple and
    // plural arguments, else a plural's sub-message.
    bool compileMessage(const icu::MessagePattern &parts, int32_t start, bool topLevel,
                        std::vector<Segment> &segments);
    bool compilePlural(const icu::MessagePattern &parts, int32_t start);
    void addText(std::vector<Segment> &segments, const icu::UnicodeString &text, int32_t start, int32_t length);
    void addUtf8Texts(std::vector<Segment> &segments);

    std::vector<Segment> segments_;
    std::vector<Plural> plurals_;
    icu::UnicodeString texts_;  // the segments' texts, one after the other
    std::string utf8Texts_;     // the same in UTF-8
    // The walk cannot reproduce this pattern's lines: named arguments, a
    // choice, select or selectordinal argument at the top level, or a plural
    // one whose sub-messages hold more than text, its number and {n}.
    bool formatsItself_ = false;
    // A literal starts or ends with half a surrogate pair: its lines are
    // made in UTF-16, where halves meeting across an argument pair up.
    bool halfPairAtEdge_ = false;
    std::vector<bool> dateArguments_;
    // The pattern's zoned arguments, and the pattern with each of them made
    // a named argument of its own (see zonedArgumentName), whose text a
    // format in the zone renders for each line.
    std::vector<ZonedArgument> zoned_;
    icu::UnicodeString zonedPattern_;
};

// A number as a number format of the plain kind writes it: the locale's
// digits, grouped as the format groups them, its decimal separator and
// fraction digits (at least its minimum, at most its maximum), between the
// format's affixes for its sign. Taken from a format once per prepared
// message, and only where the format's own output for integers of every
// length and sign, and every digit, is the writer's; elsewhere there is none
// and the format serves. A double is written only where, besides, the
// format's output for a set of doubles (ties, steps of a half, either sign,
// large and tiny values) is the writer's, as ICU rounds it: from the double's
// shortest decimal form, half to even at the last fraction digit shown.
class NumberDigits {
public:
    // The writer of a format's numbers; null where the format is not of the
    // plain kind or its output for integers differs from the writer's.
    static std::shared_ptr<const NumberDigits> of(const icu::NumberFormat &format);

    void append(int64_t value, std::string &out) const { write(value, utf8_, out); }
    void append(int64_t value, icu::UnicodeString &out) const { write(value, utf16_, out); }
    // False (out as it was) where the format itself is to write the double:
    // not a finite double below 1e15 in size, a negative one that shows as
    // zero, or a format whose doubles the writer does not write.
    bool append(double value, std::string &out) const { return write(value, utf8_, out); }
    bool append(double value, icu::UnicodeString &out) const { return write(value, utf16_, out); }

private:
    // The texts a number is made of, in one encoding.
    template <typename Text>
    struct Pieces {
        Text digits[10];
        Text separator;
        Text decimal;
        Text prefix[2];  // [0]: of a value >= 0, [1]: of a negative one
        Text suffix[2];
    };
    // A number's digits from the highest place down, the last fraction
    // digits places below the ones.
    struct Decimal {
        uint8_t digits[40];
        int32_t count;
        int32_t fraction;
        bool negative;
    };
    bool decimalOf(double value, Decimal *decimal) const;
    template <typename Text, typename Out>
    void write(int64_t value, const Pieces<Text> &pieces, Out &out) const;
    template <typename Text, typename Out>
    bool write(double value, const Pieces<Text> &pieces, Out &out) const;
    template <typename Text, typename Out>
    void write(const Decimal &decimal, const Pieces<Text> &pieces, Out &out) const;
    // A separator follows the digit of this place (0: the ones) in a number
    // of digitCount digits.
    bool separatorAfter(int32_t place, int32_t digitCount) const;

    Pieces<std::string> utf8_;
    Pieces<std::u16string> utf16_;
    int32_t primary_ = 0;    // digits of the lowest group; 0: no grouping
    int32_t secondary_ = 0;  // digits of each group above it
    int32_t minimumGrouping_ = 1;
    int32_t minimumFraction_ = 0;
    int32_t maximumFraction_ = 0;
    bool reals_ = false;  // doubles are written too
};

// A date or time pattern of numbers and literal text only (days, months and
// years, hours, minutes and seconds as digits), written from a calendar's
// fields with the digits of the date format's numbers, where ICU writes each
// number through a number formatter of its own. Taken once per prepared
// message, and only for a Gregorian calendar where the format's own output
// on a range of dates is the writer's; elsewhere there is none.
class NumericDate {
public:
    static std::shared_ptr<const NumericDate> of(const icu::DateFormat &format, const icu::Calendar &calendar);

    // Appends the calendar's date; false (out as it was) when a field cannot
    // be read.
    bool append(icu::Calendar &calendar, icu::UnicodeString &out) const;

private:
    // Literal text (maxDigits 0), or a field of at least minDigits digits,
    // of which only the lowest maxDigits show; the month counts from 1.
    struct Piece {
        std::u16string literal;
        UCalendarDateFields field;
        int32_t minDigits;
        int32_t maxDigits;
    };
    std::vector<Piece> pieces_;
    std::u16string digits_[10];
};

// The sub-format of a top-level argument, and the same as a number format
// or a date format where it is one. Null for {n} and for a sub-format the
// walk leaves to MessageFormat::format. A date format formats on a calendar
// kept from line to line, a clone of its own: DateFormat::format clones one
// for each date.
//
// A number format that shows fraction digits also has shared: the
// LocalizedNumberFormatter inside the prepared message's own DecimalFormat,
// which ICU documents as safe from several threads at once. Such a format
// never takes DecimalFormat's fast path for integers, so its numbers come
// out of that formatter exactly as out of DecimalFormat::format; every
// renderer of the message formats through the one formatter, which ICU
// builds once, where each renderer's own copy would be built anew by ICU
// (three times, on its first three numbers) and each thread would queue for
// ICU's global lock meanwhile.
//
// A number format of the plain kind writes integers, and doubles where its
// writer takes them, through its NumberDigits, shared like the formatter. A date format whose pattern is
// of numbers only writes its dates through its NumericDate, shared alike.
// One whose pattern shows nothing finer than a second keeps the last date it
// showed: a date of the same second shows the same text (every field of a
// calendar and every offset of a zone changes on a whole second).
struct SubFormat {
    const icu::Format *format;
    const icu::NumberFormat *number;
    const icu::DateFormat *date;
    std::unique_ptr<icu::Calendar> calendar;
    const icu::number::LocalizedNumberFormatter *shared;
    std::shared_ptr<const NumberDigits> digits;
    std::shared_ptr<const NumericDate> numericDate;
    bool wholeSeconds = false;
    double shownSecond = 0;  // of shownText, when hasShown
    bool hasShown = false;
    icu::UnicodeString shownText;
};

// A MessageFormat that renders lines, with the sub-formats of its top-level
// arguments for the walk. One renderer formats for one thread at a time:
// ICU's formats change inside themselves even in their const calls, and a
// line sets the date formats' calendars.
//
// A renderer made for a zone shows every date and time of its pattern in
// that zone, whatever zone the locale names: the zone is set on the
// top-level date formats, and each zoned argument of the pattern (see
// CompiledPattern) is rendered by a format of its own in the zone and
// handed to MessageFormat as a text, in the place of the sub-message that
// shows it. MessageFormat itself makes nested and default formats only in
// the zone of the locale's "timezone" keyword, which names a zone of ICU's
// own data.
class MessageRenderer {
public:
    // The renderer of a pattern for a locale, its dates and times in zone
    // (null: in the zone of the locale's formats). The status is the
    // pattern's; an invalid renderer when memory runs out.
    static MessageRenderer prepare(const icu::UnicodeString &pattern, const icu::Locale &locale,
                                   const icu::TimeZone *zone, UErrorCode &status);

    bool isValid() const { return format_ != nullptr; }

    // A renderer of its own for another thread: a clone of the format,
    // sharing the compiled pattern and this renderer's shared number
    // formatters (so this renderer must outlive the clone's use). Invalid
    // when memory runs out.
    MessageRenderer clone() const;

    // The line of scratch's arguments: with utf8 (the native code page is
    // UTF-8) in UTF-8 into scratch.utf8Line, else in UTF-16 into
    // scratch.unicodeLine. The status is MessageFormat::format's.
    void render(LineScratch &scratch, bool utf8, UErrorCode &status);

private:
    // Takes the format of a pattern, that pattern compiled and the formats
    // of its zoned arguments (none: the pattern's own zone); an invalid
    // renderer when the format's sub-formats cannot be listed (no memory).
    // A clone takes the shared number formatters of prepared, the renderer
    // it is cloned from, which must outlive its use.
    MessageRenderer(std::unique_ptr<icu::MessageFormat> format, std::shared_ptr<const CompiledPattern> pattern,
                    std::vector<std::unique_ptr<icu::Format>> zoned, const MessageRenderer *prepared = nullptr);

    enum class Walked { kRendered, kNotInUtf8, kNotByWalk };
    template <typename Line>
    Walked walk(Line &line, LineScratch &scratch, UErrorCode &status);
    // The segments of a message walked into the line; number: the plural's
    // number that a # shows. kRendered also where a sub-format fails
    // (walkStatus tells), which ends the line.
    template <typename Line>
    Walked walkSegments(Line &line, LineScratch &scratch, const std::vector<CompiledPattern::Segment> &segments,
                        int64_t number, UErrorCode &walkStatus);
    // The sub-message of the index-th plural for the integer value, as
    // MessageFormat chooses it; null where the walk leaves it to
    // MessageFormat.
    const std::vector<CompiledPattern::Segment> *choose(size_t index, int64_t value);
    void formatItself(LineScratch &scratch, UErrorCode &status) const;
    void formatZoned(LineScratch &scratch, UErrorCode &status) const;

    std::unique_ptr<icu::MessageFormat> format_;
    std::shared_ptr<const CompiledPattern> pattern_;
    // getFormats() of format_: one per top-level argument, in order.
    std::vector<SubFormat> formats_;
    // MessageFormat's default number format's integers, which a {n} shows an
    // integer with; null where the walk leaves those to MessageFormat.
    std::shared_ptr<const NumberDigits> plainDigits_;
    // The locale's plural rules, which choose a plural's sub-message, where
    // the pattern has plurals; shared with the renderer's clones, as they
    // change nothing in themselves. And each plural's last choice: the
    // value chosen for and the sub-message chosen.
    std::shared_ptr<const icu::PluralRules> pluralRules_;
    struct Choice {
        bool made = false;
        int64_t value = 0;
        size_t choice = 0;
    };
    std::vector<Choice> lastChoices_;
    // One per zoned argument of the pattern, in order: a MessageFormat of
    // the argument's own text, or the default date format of a plain {n}.
    std::vector<std::unique_ptr<icu::Format>> zoned_;
};

}  // namespace orvosample

#endif  // ORVOSAMPLE_LINE_RENDERER_H
