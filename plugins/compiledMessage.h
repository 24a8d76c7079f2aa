// The sample localization library's line rendering: a prepared message
// compiled into the parts of its pattern that a line walks, and the format
// that renders lines with that walk where it gives MessageFormat::format's
// text, and with MessageFormat::format itself where it would not.
#ifndef ORVOSAMPLE_COMPILED_MESSAGE_H
#define ORVOSAMPLE_COMPILED_MESSAGE_H

#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/fmtable.h>
#include <unicode/format.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

namespace orvosample {

// One LIS argument as a line reads it. A thread keeps its arguments from
// line to line, so a text reuses the storage of the text read before it.
struct Argument {
    enum Kind { kText, kInteger, kReal };
    Kind kind = kText;
    int64_t integer = 0;
    double real = 0;
    icu::UnicodeString text;
};

// What one line needs besides its arguments, kept by a thread from line to
// line: the rendered text and, for MessageFormat::format, the arguments as
// ICU takes them.
struct LineScratch {
    std::vector<Argument> arguments;
    int32_t argumentCount = 0;
    std::vector<icu::Formattable> formattables;
    icu::UnicodeString rendered;
};

// The top level of a pattern as MessageFormat::format walks it, parsed once
// per pattern: literal text (what lies between the parts, apostrophe quoting
// already applied) and argument references, plus the arguments formatted as
// dates or times at any depth.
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

    // A stretch of literal text, or a top-level argument: {n} (kNone) or
    // {n,type,style} (kSimple), its sub-format being the index-th of the
    // top-level arguments. The text of an argument is what stands for it
    // when the line has no argument n: "{n}" as the pattern spells n.
    struct Segment {
        enum Kind { kLiteral, kNone, kSimple };
        Kind kind;
        int32_t number;
        int32_t formatIndex;
        int32_t textStart;
        int32_t textLength;
    };

    void addText(const icu::UnicodeString &text, int32_t start, int32_t length);

    std::vector<Segment> segments_;
    icu::UnicodeString texts_;  // the segments' texts, one after the other
    // The walk cannot reproduce this pattern's lines: named arguments, or a
    // choice, plural, select or selectordinal argument at the top level.
    bool formatsItself_ = false;
    std::vector<bool> dateArguments_;
};

// A MessageFormat that renders lines, with the sub-formats of its top-level
// arguments for the walk. One renderer formats for one thread at a time:
// ICU's formats change inside themselves even in their const calls.
class MessageRenderer {
public:
    // Takes the format of a pattern and that pattern compiled; an empty
    // renderer when the format's sub-formats cannot be listed (no memory).
    MessageRenderer(std::unique_ptr<icu::MessageFormat> format, std::shared_ptr<const CompiledPattern> pattern);

    bool isValid() const { return format_ != nullptr; }

    // A renderer of its own for another thread: a clone of the format,
    // sharing the compiled pattern. Invalid when memory runs out.
    MessageRenderer clone() const;

    // The line of scratch's arguments into scratch.rendered, which it
    // empties first. The status is MessageFormat::format's.
    void render(LineScratch &scratch, UErrorCode &status) const;

private:
    bool walk(const Argument *arguments, int32_t count, icu::UnicodeString &out, UErrorCode &status) const;
    void formatItself(LineScratch &scratch, UErrorCode &status) const;

    std::unique_ptr<icu::MessageFormat> format_;
    std::shared_ptr<const CompiledPattern> pattern_;
    // getFormats() of format_: one per top-level argument, in order; null
    // for {n} and for a sub-format the format keeps no object of.
    std::vector<const icu::Format *> formats_;
};

}  // namespace orvosample

#endif  // ORVOSAMPLE_COMPILED_MESSAGE_H
