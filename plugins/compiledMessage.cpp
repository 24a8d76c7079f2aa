// A line of a prepared message rendered by walking the top level of its
// pattern, as MessageFormat::format does, without that function's per-line
// lookups and temporaries: the literal text between the parts is cut out once
// per pattern, and each argument goes straight to its sub-format. Whatever
// the walk would render differently goes to MessageFormat::format itself.
#include "compiledMessage.h"

#include <unicode/choicfmt.h>
#include <unicode/messagepattern.h>
#include <unicode/plurfmt.h>
#include <unicode/selfmt.h>

namespace orvosample {

namespace {

// Which arguments the pattern formats as dates or times, at any depth: ICU's
// date formats take a date, not the LIS's integer milliseconds.
std::vector<bool> dateArgumentsOf(const icu::MessagePattern &parts) {
    std::vector<bool> dates;
    const icu::UnicodeString &pattern = parts.getPatternString();
    for (int32_t i = 0; i + 2 < parts.countParts(); ++i) {
        const icu::MessagePattern::Part &start = parts.getPart(i);
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        const icu::MessagePattern::Part &type = parts.getPart(i + 2);
        if (start.getType() != UMSGPAT_PART_TYPE_ARG_START ||
            start.getArgType() != UMSGPAT_ARG_TYPE_SIMPLE ||
            number.getType() != UMSGPAT_PART_TYPE_ARG_NUMBER)
            continue;
        const icu::UnicodeString keyword = pattern.tempSubString(type.getIndex(), type.getLength());
        if (keyword.caseCompare(u"date", 0) != 0 && keyword.caseCompare(u"time", 0) != 0) continue;
        const auto index = static_cast<size_t>(number.getValue());
        if (dates.size() <= index) dates.resize(index + 1, false);
        dates[index] = true;
    }
    return dates;
}

// A numeric argument as MessageFormat receives it: an integer of a date or
// time argument is a date.
icu::Formattable numberOrDate(const Argument &argument, bool date) {
    if (argument.kind == Argument::kReal) return icu::Formattable(argument.real);
    if (date) return icu::Formattable(static_cast<UDate>(argument.integer), icu::Formattable::kIsDate);
    return icu::Formattable(argument.integer);
}

}  // namespace

// MessageFormat::format's top-level loop, run once: the text from the end of
// one part to the start of the next is literal (so quoting apostrophes and
// other skipped syntax fall away exactly as there), and an argument resumes
// the text after its limit part.
CompiledPattern::CompiledPattern(const icu::UnicodeString &pattern, UErrorCode &status) {
    const icu::MessagePattern parts(pattern, nullptr, status);
    if (U_FAILURE(status)) return;
    dateArguments_ = dateArgumentsOf(parts);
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
        if (part.getType() == UMSGPAT_PART_TYPE_MSG_LIMIT) return;
        prevIndex = part.getLimit();
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START) continue;
        const UMessagePatternArgType argType = part.getArgType();
        if (argType != UMSGPAT_ARG_TYPE_NONE && argType != UMSGPAT_ARG_TYPE_SIMPLE) {
            formatsItself_ = true;
            return;
        }
        const icu::MessagePattern::Part &number = parts.getPart(i + 1);
        Segment argument{argType == UMSGPAT_ARG_TYPE_NONE ? Segment::kNone : Segment::kSimple,
                         number.getValue(), formatIndex++, texts_.length(), 0};
        texts_.append(u'{').append(text, number.getIndex(), number.getLength()).append(u'}');
        argument.textLength = texts_.length() - argument.textStart;
        segments_.push_back(argument);
        i = parts.getLimitPartIndex(i);
        prevIndex = parts.getPart(i).getLimit();
    }
}

void CompiledPattern::addText(const icu::UnicodeString &text, int32_t start, int32_t length) {
    if (length == 0) return;
    if (segments_.empty() || segments_.back().kind != Segment::kLiteral)
        segments_.push_back({Segment::kLiteral, 0, 0, texts_.length(), 0});
    texts_.append(text, start, length);
    segments_.back().textLength += length;
}

MessageRenderer::MessageRenderer(std::unique_ptr<icu::MessageFormat> format,
                                 std::shared_ptr<const CompiledPattern> pattern)
    : format_(std::move(format)), pattern_(std::move(pattern)) {
    if (format_ == nullptr) return;
    int32_t count = 0;
    const icu::Format **formats = format_->getFormats(count);
    if (formats == nullptr && count != 0) {
        format_.reset();
        return;
    }
    formats_.assign(formats, formats + count);
    // MessageFormat renders a choice, plural or select format set in place
    // of a simple argument as a sub-message; the walk leaves that to it.
    for (const icu::Format *&sub : formats_) {
        if (dynamic_cast<const icu::ChoiceFormat *>(sub) != nullptr ||
            dynamic_cast<const icu::PluralFormat *>(sub) != nullptr ||
            dynamic_cast<const icu::SelectFormat *>(sub) != nullptr)
            sub = nullptr;
    }
}

MessageRenderer MessageRenderer::clone() const {
    return MessageRenderer(std::unique_ptr<icu::MessageFormat>(format_->clone()), pattern_);
}

void MessageRenderer::render(LineScratch &scratch, UErrorCode &status) const {
    scratch.rendered.remove();
    if (!pattern_->formatsItself_ &&
        walk(scratch.arguments.data(), scratch.argumentCount, scratch.rendered, status))
        return;
    scratch.rendered.remove();
    formatItself(scratch, status);
}

// False, before the status is touched, when the line holds what only
// MessageFormat::format renders: a number or a date in {n} (its own default
// formats), a text in a sub-format, or a sub-format it keeps no object of.
bool MessageRenderer::walk(const Argument *arguments, int32_t count, icu::UnicodeString &out,
                           UErrorCode &status) const {
    const CompiledPattern &pattern = *pattern_;
    UErrorCode walkStatus = U_ZERO_ERROR;
    for (const CompiledPattern::Segment &segment : pattern.segments_) {
        if (segment.kind == CompiledPattern::Segment::kLiteral || segment.number >= count) {
            out.append(pattern.texts_, segment.textStart, segment.textLength);
            continue;
        }
        const Argument &argument = arguments[segment.number];
        if (segment.kind == CompiledPattern::Segment::kNone) {
            if (argument.kind != Argument::kText) return false;
            out.append(argument.text);
            continue;
        }
        const icu::Format *format = formats_[segment.formatIndex];
        if (format == nullptr || argument.kind == Argument::kText) return false;
        format->format(numberOrDate(argument, pattern.isDateArgument(segment.number)), out, walkStatus);
        if (U_FAILURE(walkStatus)) break;
    }
    status = walkStatus;
    return true;
}

// The arguments as ICU's own formatting takes them, in slots kept from line
// to line: a text slot takes the next text into its string's storage.
void MessageRenderer::formatItself(LineScratch &scratch, UErrorCode &status) const {
    const auto count = static_cast<size_t>(scratch.argumentCount);
    if (scratch.formattables.size() < count) scratch.formattables.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Argument &argument = scratch.arguments[i];
        icu::Formattable &slot = scratch.formattables[i];
        if (argument.kind != Argument::kText) {
            slot = numberOrDate(argument, pattern_->isDateArgument(static_cast<int32_t>(i)));
        } else if (slot.getType() == icu::Formattable::kString) {
            UErrorCode ignored = U_ZERO_ERROR;
            slot.getString(ignored) = argument.text;
        } else {
            slot.setString(argument.text);
        }
    }
    icu::FieldPosition ignored;
    format_->format(scratch.formattables.data(), scratch.argumentCount, scratch.rendered, ignored, status);
}

}  // namespace orvosample
