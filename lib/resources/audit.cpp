// Audit message texts: the pattern of an audit message number from the
// logging bundle's table "orvolog"/"auditmsgs", filled with the string
// arguments of the message's LIS and handed back as native text. A pattern of
// plain placeholders is compiled once per number into literal pieces and
// argument references, so a line is assembled without a formatter; any other
// pattern goes through a MessageFormat prepared once per number and locale.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include <unicode/fmtable.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "common/core_alloc.h"
#include "common/lists.h"
#include "orvoLogFormatMsg.h"
#include "resources/resources.h"

namespace orvolog {
namespace {

constexpr int32_t kMaxAuditArgs = 3;

// How many string arguments an audit message takes, and what a LIS with
// fewer arguments of any kind gets.
struct AuditArgs {
    int32_t count;
    int tooFewStatus;
};

constexpr AuditArgs kNoArgs{0, ORVOLOG_OK};
constexpr AuditArgs kTwoArgs{2, ORVOLOG_E_ARGS_2};
constexpr AuditArgs kThreeArgs{3, ORVOLOG_E_ARGS_3};

// Audit message number n (1 to 12) at index n - 1; any other number is refused.
constexpr AuditArgs kAuditMessages[] = {
    kNoArgs,    kNoArgs,    kNoArgs,    kNoArgs,   kNoArgs,    kTwoArgs,
    kThreeArgs, kTwoArgs,   kThreeArgs, kThreeArgs, kThreeArgs, kNoArgs,
};
constexpr uint32_t kAuditMessageCount = static_cast<uint32_t>(std::size(kAuditMessages));
static_assert(kAuditMessageCount == 12, "audit message numbers run from 1 to 12");

// The names under which the collected arguments are handed to the pattern,
// so the formatter knows how many there are and never reads past them. "{0}"
// to "{2}" find their argument. A pattern naming one the message number does
// not supply (a translator's "{3}", or a named "{user}") still formats, with
// that placeholder written out as "{" + its name + "}": ICU's own rendering
// of a missing argument, which u_vformatMessage gives for a named one too.
// The line keeps its text and a reader sees the slip, rather than losing the
// line to 40.
constexpr char16_t kArgNames[kMaxAuditArgs][2] = {u"0", u"1", u"2"};

// One string argument of a line in UTF-16, NUL-terminated: on the stack
// when it fits, else in a core block of its measured length, which
// FreeLisStringArgs releases. text stays null when the argument's text is
// not available.
constexpr int32_t kArgStackUnits = 128;

struct ArgSlot {
    const UChar *text = nullptr;
    int32_t length = 0;
    UChar *longText = nullptr;
    UChar stack[kArgStackUnits];
};

// ICU's conversions into UTF-16 (u_strFromUTF8, u_strFromWCS).
template <typename Source>
using ToUtf16 = UChar *(*)(UChar *, int32_t, int32_t *, const Source *, int32_t, UErrorCode *);

// Fills the slot with text converted by convert. The first conversion goes
// into the slot's stack room; a text that does not fit there with its NUL
// has been measured by it and is converted again into a core block of that
// length, so a wide character outside the Basic Multilingual Plane gets its
// two units. A text ICU cannot convert leaves the slot without text. 0, or
// ORVOLOG_E_NO_MEMORY without a block.
template <typename Source>
int ConvertArgToUtf16(ToUtf16<Source> convert, const Source *text, ArgSlot &slot) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    UChar *converted = slot.stack;
    convert(converted, kArgStackUnits, &length, text, -1, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        slot.longText = AllocZeroedArray<UChar>(static_cast<size_t>(length) + 1);
        if (slot.longText == nullptr) return ORVOLOG_E_NO_MEMORY;
        converted = slot.longText;
        status = U_ZERO_ERROR;
        convert(converted, length + 1, nullptr, text, -1, &status);
    }
    if (U_SUCCESS(status)) {
        slot.text = converted;
        slot.length = length;
    }
    return ORVOLOG_OK;
}

// Readers of the string kinds: each fills the slot with the argument's UTF-16
// text, or leaves it without text when the text is not available (the read
// fails, the text does not convert). 0, or ORVOLOG_E_NO_MEMORY.
int ReadWideArg(const LisArgIterator &it, ArgSlot &slot) {
    const wchar_t *wide = nullptr;
    if (orvoLisGetArg_wstring(&it, &wide) != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromWCS, wide, slot);
}

int ReadUtf8Arg(const LisArgIterator &it, ArgSlot &slot) {
    const char *utf8 = nullptr;
    if (orvoLisGetArg_utf8string(&it, &utf8) != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromUTF8, utf8, slot);
}

// The UTF-8 form from mbs2utf8 is ours and goes back after the conversion.
// The core running out of memory there fails the collection like any other
// argument block; a native text it cannot convert leaves the slot without text.
int ReadNativeArg(const LisArgIterator &it, ArgSlot &slot) {
    const char *native = nullptr;
    if (orvoLisGetArg_nativeString(&it, &native) != 0) return ORVOLOG_OK;
    CoreText utf8;
    const int converted = mbs2utf8(utf8.out(), native);
    if (converted == ORVOLOG_E_NO_MEMORY) return ORVOLOG_E_NO_MEMORY;
    if (converted != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromUTF8, utf8.get(), slot);
}

using StringArgReader = int (*)(const LisArgIterator &, ArgSlot &);

struct StringArgKind {
    int32_t kind;
    StringArgReader read;
};

// The LIS argument kinds that count as string arguments; others are passed over.
constexpr StringArgKind kStringArgKinds[] = {
    {ORVOLIS_ARG_WSTRING, ReadWideArg},
    {ORVOLIS_ARG_UTF8, ReadUtf8Arg},
    {ORVOLIS_ARG_NATIVE, ReadNativeArg},
};

StringArgReader FindStringArgReader(int32_t kind) {
    for (const StringArgKind &entry : kStringArgKinds)
        if (entry.kind == kind) return entry.read;
    return nullptr;
}

void FreeLisStringArgs(ArgSlot *slots, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        orvoLogFree(slots[i].longText);
        slots[i].longText = nullptr;
        slots[i].text = nullptr;
        slots[i].length = 0;
    }
}

// Walks the first count string arguments of the LIS (other kinds are passed
// over), handing each with its kind to take, which gives 0 to go on: 0 when
// count were taken; otherwise 1 (a kind that cannot be read), take's
// status, or 41 (too few string arguments).
template <typename Take>
int WalkStringArgs(const LIS *lis, int32_t count, Take take) {
    int32_t taken = 0;
    LisArgIterator it = 0;
    for (bool more = orvoLisGetArgsBegin(lis, &it) == 0; more && taken < count;
         more = orvoLisGetNextArg(&it) == 0) {
        int32_t kind = 0;
        if (orvoLisGetArgTypeId(&it, &kind) != 0) return ORVOLOG_E_FAILED;
        const StringArgReader read = FindStringArgReader(kind);
        if (read == nullptr) continue;
        if (const int status = take(it, kind, read, taken); status != ORVOLOG_OK) return status;
        ++taken;
    }
    return taken < count ? ORVOLOG_E_ARGS : ORVOLOG_OK;
}

// The first count string arguments of the LIS, one per slot (without text
// when the argument's text is not available). 0 when every slot was taken;
// otherwise 3 (null LIS or slots, count 0), 41 (too few string arguments), 1
// (a kind that cannot be read) or 4 (no memory), with every slot released.
int CollectLisStringArgs(const LIS *lis, ArgSlot *slots, int32_t count) {
    if (lis == nullptr || slots == nullptr || count <= 0) return ORVOLOG_E_INVALID_ARG;
    // A slot without text still counts: the pattern decides whether it matters.
    const int result = WalkStringArgs(lis, count, [slots](const LisArgIterator &it, int32_t, StringArgReader read,
                                                          int32_t index) { return read(it, slots[index]); });
    if (result != ORVOLOG_OK) FreeLisStringArgs(slots, count);
    return result;
}

// A compiled audit pattern: the pieces that MessageFormat's top-level walk
// appends, in order, for a pattern whose placeholders are all plain ("{0}",
// "{ 1 }", "{user}"). A literal piece is pattern text between the syntax
// that the walk skips (an argument, the apostrophe of a quote or of "''"); an
// argument piece is one of the message's string arguments; an unsupplied
// piece is a placeholder whose name the message does not supply, written out
// as "{" + name + "}" as MessageFormat does. A zeroed piece ends the list.
// Literals and names point into the pattern, in the bundle's data. Each
// literal and unsupplied piece also has its UTF-8 text (an unsupplied one's
// with its braces), in the block after the pieces, for native text in UTF-8;
// null for a piece that holds a lone surrogate, which the UTF-16 way
// replaces as a whole text.
struct AuditPiece {
    enum Kind : int32_t { kEnd, kLiteral, kArgument, kUnsupplied };
    Kind kind;
    int32_t argument;   // kArgument
    const UChar *text;  // kLiteral: the text; kUnsupplied: the name
    int32_t length;
    const char *utf8 = nullptr;  // kLiteral, kUnsupplied
    int32_t utf8Length = 0;
};

// Which of the message's argCount argument names a placeholder's name is, or
// -1 for none: MessageFormat matches the names exactly.
int32_t SuppliedArgument(const UChar *name, int32_t length, int32_t argCount) {
    for (int32_t i = 0; i < argCount && i < kMaxAuditArgs; ++i)
        if (length == 1 && name[0] == kArgNames[i][0]) return i;
    return -1;
}

// Gives each literal and unsupplied piece its UTF-8 text, written from at
// on (room bytes, enough for all of them): strictly converted, so that a
// piece with a lone surrogate keeps none.
void AddUtf8Texts(AuditPiece *pieces, char *at, size_t room) {
    for (AuditPiece *piece = pieces; piece->kind != AuditPiece::kEnd; ++piece) {
        if (piece->kind == AuditPiece::kArgument) continue;
        const bool braces = piece->kind == AuditPiece::kUnsupplied;
        char *start = at;
        if (braces) *at++ = '{';
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        const size_t capacity = room - (braces ? 2 : 0);
        u_strToUTF8(at, static_cast<int32_t>(std::min<size_t>(capacity, INT32_MAX)), &length, piece->text,
                    piece->length, &status);
        if (U_FAILURE(status)) {
            at = start;
            continue;
        }
        at += length;
        if (braces) *at++ = '}';
        piece->utf8 = start;
        piece->utf8Length = static_cast<int32_t>(at - start);
        room -= static_cast<size_t>(at - start);
    }
}

// Outcomes of a compilation.
enum class Compiled { kDone, kNeedsFormat, kNoMemory };

// The pieces of pattern for a message of argCount arguments in a new core
// block, walked over ICU's own parse (default apostrophe mode) exactly as
// MessageFormat::format walks it: "append pattern[prevIndex, part index),
// prevIndex = part limit", an argument skipped to its limit part. A pattern
// ICU refuses, or one with an argument of any other type (a sub-format,
// plural, select, choice), needs the formatter.
Compiled CompileAuditPattern(const UChar *pattern, int32_t argCount, AuditPiece **out) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessagePattern parsed(status);
    parsed.parse(icu::UnicodeString(true, pattern, -1), nullptr, status);
    if (U_FAILURE(status)) return Compiled::kNeedsFormat;
    // Each part adds at most one literal and one argument piece; their UTF-8
    // texts, in the same block, take at most three bytes a unit of the
    // pattern and the braces of each name.
    const int32_t partCount = parsed.countParts();
    const size_t pieceCount = 2 * static_cast<size_t>(partCount) + 1;
    const size_t utf8Room = 3 * static_cast<size_t>(u_strlen(pattern)) + 2 * pieceCount;
    CoreBlock<AuditPiece> pieces(static_cast<AuditPiece *>(
        AllocZeroed(1, pieceCount * sizeof(AuditPiece) + utf8Room)));
    if (!pieces) return Compiled::kNoMemory;
    AuditPiece *next = pieces.get();
    int32_t prevIndex = parsed.getPart(0).getLimit();
    for (int32_t i = 1; i < partCount; ++i) {
        const icu::MessagePattern::Part &part = parsed.getPart(i);
        if (part.getIndex() > prevIndex)
            *next++ = {AuditPiece::kLiteral, 0, pattern + prevIndex, part.getIndex() - prevIndex};
        const UMessagePatternPartType type = part.getType();
        if (type == UMSGPAT_PART_TYPE_MSG_LIMIT) {
            AddUtf8Texts(pieces.get(), reinterpret_cast<char *>(pieces.get() + pieceCount), utf8Room);
            *out = pieces.release();
            return Compiled::kDone;
        }
        prevIndex = part.getLimit();
        if (type != UMSGPAT_PART_TYPE_ARG_START) continue;
        if (part.getArgType() != UMSGPAT_ARG_TYPE_NONE) return Compiled::kNeedsFormat;
        const icu::MessagePattern::Part &name = parsed.getPart(i + 1);
        const UChar *nameText = pattern + name.getIndex();
        const int32_t argument = SuppliedArgument(nameText, name.getLength(), argCount);
        *next++ = argument >= 0 ? AuditPiece{AuditPiece::kArgument, argument, nullptr, 0}
                                : AuditPiece{AuditPiece::kUnsupplied, 0, nameText, name.getLength()};
        i = parsed.getLimitPartIndex(i);
        prevIndex = parsed.getPart(i).getLimit();
    }
    return Compiled::kNeedsFormat;  // no end of message: not ICU's parse
}

// The assembled UTF-16 text of a line: on the stack up to kTextStackUnits
// units with the NUL, else in a core block.
constexpr int32_t kTextStackUnits = 512;

struct AssembledText {
    CoreBlock<UChar> longText;
    UChar stack[kTextStackUnits];
};

// Appends length units of text at *at.
void AppendUnits(UChar *&at, const UChar *text, int32_t length) {
    std::memcpy(at, text, static_cast<size_t>(length) * sizeof(UChar));
    at += length;
}

// The text of the pieces with the arguments, NUL-terminated, into assembled:
// 0 with it in *text; 40 when a piece uses an argument whose text is not
// available (MessageFormat rejects that argument where it is used) or the
// text is empty; 4 without a block for a long text.
int AssembleAuditText(const AuditPiece *pieces, const ArgSlot *args, AssembledText &assembled,
                      const UChar **text) {
    size_t length = 0;
    for (const AuditPiece *piece = pieces; piece->kind != AuditPiece::kEnd; ++piece) {
        switch (piece->kind) {
        case AuditPiece::kArgument:
            if (args[piece->argument].text == nullptr) return ORVOLOG_E_FORMAT;
            length += static_cast<size_t>(args[piece->argument].length);
            break;
        case AuditPiece::kUnsupplied:
            length += static_cast<size_t>(piece->length) + 2;
            break;
        default:
            length += static_cast<size_t>(piece->length);
        }
    }
    if (length == 0) return ORVOLOG_E_FORMAT;
    UChar *start = assembled.stack;
    if (length >= static_cast<size_t>(kTextStackUnits)) {
        assembled.longText.reset(AllocZeroedArray<UChar>(length + 1));
        if (!assembled.longText) return ORVOLOG_E_NO_MEMORY;
        start = assembled.longText.get();
    }
    UChar *at = start;
    for (const AuditPiece *piece = pieces; piece->kind != AuditPiece::kEnd; ++piece) {
        switch (piece->kind) {
        case AuditPiece::kArgument:
            AppendUnits(at, args[piece->argument].text, args[piece->argument].length);
            break;
        case AuditPiece::kUnsupplied:
            *at++ = u'{';
            AppendUnits(at, piece->text, piece->length);
            *at++ = u'}';
            break;
        default:
            AppendUnits(at, piece->text, piece->length);
        }
    }
    *at = 0;
    *text = start;
    return ORVOLOG_OK;
}

// The message's first count string arguments when each is a UTF-8 text
// and well formed (as ICU's strict conversion into UTF-16 wants it), which
// then go into a UTF-8 text as they are: true with them in texts.
bool WellFormedUtf8Args(const LIS *lis, std::string_view *texts, int32_t count) {
    const auto take = [texts](const LisArgIterator &it, int32_t kind, StringArgReader, int32_t index) {
        const char *utf8 = nullptr;
        if (kind != ORVOLIS_ARG_UTF8 || orvoLisGetArg_utf8string(&it, &utf8) != 0 || utf8 == nullptr)
            return ORVOLOG_E_FAILED;
        const int32_t length = static_cast<int32_t>(std::min<size_t>(std::strlen(utf8), INT32_MAX));
        for (int32_t i = 0; i < length;) {
            if (static_cast<unsigned char>(utf8[i]) < 0x80) {
                ++i;
                continue;
            }
            UChar32 c = 0;
            U8_NEXT(utf8, i, length, c);
            if (c < 0) return ORVOLOG_E_FAILED;
        }
        texts[index] = std::string_view(utf8, static_cast<size_t>(length));
        return ORVOLOG_OK;
    };
    return WalkStringArgs(lis, count, take) == ORVOLOG_OK;
}

// The UTF-8 text of the pieces with the arguments in a new block, for native
// text in UTF-8: the bytes the UTF-16 way gives, without its two
// conversions. 0 with it in *out; 40 for an empty text; 4 without a block;
// -1 when a piece has no UTF-8 text, which leaves the line to the UTF-16
// way.
constexpr int kTakeTheUtf16Way = -1;

int AssembleUtf8AuditText(const AuditPiece *pieces, const std::string_view *args, char **out) {
    size_t length = 0;
    for (const AuditPiece *piece = pieces; piece->kind != AuditPiece::kEnd; ++piece) {
        if (piece->kind == AuditPiece::kArgument) {
            length += args[piece->argument].size();
        } else {
            if (piece->utf8 == nullptr) return kTakeTheUtf16Way;
            length += static_cast<size_t>(piece->utf8Length);
        }
    }
    if (length == 0) return ORVOLOG_E_FORMAT;
    auto *text = static_cast<char *>(orvoLogMalloc(length + 1));
    if (text == nullptr) return ORVOLOG_E_NO_MEMORY;
    char *at = text;
    for (const AuditPiece *piece = pieces; piece->kind != AuditPiece::kEnd; ++piece) {
        const std::string_view bytes = piece->kind == AuditPiece::kArgument
                                           ? args[piece->argument]
                                           : std::string_view(piece->utf8, static_cast<size_t>(piece->utf8Length));
        std::memcpy(at, bytes.data(), bytes.size());
        at += bytes.size();
    }
    *at = '\0';
    *out = text;
    return ORVOLOG_OK;
}

// The patterns of audit numbers 1 to 12 as the logging bundle holds them,
// kept while it is open; and per number whose pattern is not compiled, the
// MessageFormat prepared from it for each locale asked for, made once and
// shared by every thread. ICU's MessageFormat must not format from two
// threads at once, so each has its own lock, held only around its
// formatting. All of it goes with orvoLog_cleanup, before the bundle closes
// and before ICU is released.
std::atomic<const UChar *> gAuditPatterns[kAuditMessageCount];

struct PreparedAudit {
    char *locale;  // null: made without a locale
    icu::MessageFormat *format;
    std::mutex lock;
    PreparedAudit *next;
};
PreparedAudit *gPreparedAudits[kAuditMessageCount];  // list heads, through the list helpers

auto PreparedFor(const char *locale) {
    return [locale](const PreparedAudit *prepared) {
        if (prepared->locale == nullptr || locale == nullptr) return prepared->locale == locale;
        return std::strcmp(prepared->locale, locale) == 0;
    };
}

void FreePrepared(PreparedAudit *prepared) {
    delete prepared->format;
    orvoLogFree(prepared->locale);
    prepared->~PreparedAudit();
    orvoLogFree(prepared);
}

// The MessageFormat of pattern in the locale; null when ICU refuses the
// pattern.
icu::MessageFormat *MakeFormat(const char *locale, const UChar *pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto *format = new icu::MessageFormat(icu::UnicodeString(true, pattern, -1), icu::Locale(locale), status);
    if (format != nullptr && U_FAILURE(status)) {
        delete format;
        return nullptr;
    }
    return format;
}

// The shared prepared format of audit number textId in the locale, made on
// first use; null when none can be kept (no memory, or the pattern fails).
PreparedAudit *SharedPreparedAudit(uint32_t textId, const char *locale, const UChar *pattern) {
    PreparedAudit **head = &gPreparedAudits[textId - 1];
    PreparedAudit *seen = LoadListHead(head);
    if (PreparedAudit *found = FindInList(seen, PreparedFor(locale))) return found;
    void *block = AllocZeroed(1, sizeof(PreparedAudit));
    if (block == nullptr) return nullptr;
    auto *made = new (block) PreparedAudit{};
    made->locale = orvoLogSafeStrdup(locale);
    made->format = MakeFormat(locale, pattern);
    if ((locale != nullptr && made->locale == nullptr) || made->format == nullptr) {
        FreePrepared(made);
        return nullptr;
    }
    // A format of the locale that another thread put in meanwhile wins.
    PreparedAudit *listed = InsertAtListHead(head, seen, made, PreparedFor(locale));
    if (listed != made) FreePrepared(made);
    return listed;
}

// The pattern formatted with the arguments by ICU's MessageFormat, which is
// told how many arguments there are. A null argument is handed over as an
// empty array, a value that no kind of placeholder accepts: the pattern fails
// (40) exactly where it uses that argument, as u_vformatMessage does for a
// null string, and formats where it does not. A formatted text that is empty
// gives 40 too. 0 with the text in *formatted.
int FormatPatternArgs(uint32_t textId, const char *locale, const UChar *pattern, const UChar *const *args,
                      int32_t argCount, icu::UnicodeString &formatted) {
    if (argCount < 0 || argCount > kMaxAuditArgs) return ORVOLOG_E_FORMAT;
    icu::UnicodeString names[kMaxAuditArgs];
    icu::Formattable values[kMaxAuditArgs];
    for (int32_t i = 0; i < argCount; ++i) {
        names[i].setTo(true, kArgNames[i], 1);
        if (args[i] != nullptr) values[i].setString(icu::UnicodeString(true, args[i], -1));
        else values[i].adoptArray(nullptr, 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    if (PreparedAudit *prepared = SharedPreparedAudit(textId, locale, pattern)) {
        const std::lock_guard<std::mutex> guard(prepared->lock);
        prepared->format->format(names, values, argCount, formatted, status);
    } else {
        // Nothing could be kept: a format for this call alone.
        const icu::LocalPointer<icu::MessageFormat> once(MakeFormat(locale, pattern));
        if (once.isNull()) return ORVOLOG_E_FORMAT;
        once->format(names, values, argCount, formatted, status);
    }
    if (U_FAILURE(status) || formatted.isEmpty()) return ORVOLOG_E_FORMAT;
    return ORVOLOG_OK;
}

// The kept compiled pieces of audit numbers 1 to 12, made on first use like
// the patterns; kFormatterOnly marks a pattern that takes the prepared
// MessageFormat. The first compilation to arrive is kept, a thread that
// loses frees its own. They go with orvoLog_cleanup, with the patterns.
constexpr AuditPiece kFormatterOnly[1] = {};
std::atomic<const AuditPiece *> gCompiledAudits[kAuditMessageCount];

// The compiled pieces of audit number textId, or null when the pattern takes
// the formatter. Without memory for them this call takes the formatter and
// the next one tries again.
const AuditPiece *CompiledAudit(uint32_t textId, const UChar *pattern, int32_t argCount) {
    std::atomic<const AuditPiece *> &slot = gCompiledAudits[textId - 1];
    const AuditPiece *kept = slot.load(std::memory_order_acquire);
    if (kept == nullptr) {
        AuditPiece *made = nullptr;
        const Compiled compiled = CompileAuditPattern(pattern, argCount, &made);
        if (compiled == Compiled::kNoMemory) return nullptr;
        const AuditPiece *candidate = compiled == Compiled::kDone ? made : kFormatterOnly;
        if (slot.compare_exchange_strong(kept, candidate, std::memory_order_acq_rel, std::memory_order_acquire))
            kept = candidate;
        else
            orvoLogFree(made);
    }
    return kept == kFormatterOnly ? nullptr : kept;
}

// The native text of text in a new block in *out: 0, or 4 with *out untouched.
int StoreNativeText(const UChar *text, char **out) {
    char *native = nullptr;
    const int result = ConvertToNative(text, "", 0, &native);
    if (result == ORVOLOG_OK) *out = native;
    return result;
}

// Native text of the pattern: unchanged without arguments (apostrophes and
// braces stay literal), else filled with them, by its compiled pieces when
// it has them and by the prepared MessageFormat otherwise. 0 with a new text
// in *out; 40 (formatting fails or gives nothing) or 4 (no block for the
// text), *out untouched.
int FormatUCharPattern(char **out, uint32_t textId, const char *locale, const UChar *pattern,
                       const ArgSlot *args, int32_t argCount) {
    if (argCount == 0) return StoreNativeText(pattern, out);
    if (const AuditPiece *pieces = CompiledAudit(textId, pattern, argCount)) {
        AssembledText assembled;
        const UChar *text = nullptr;
        const int result = AssembleAuditText(pieces, args, assembled, &text);
        return result == ORVOLOG_OK ? StoreNativeText(text, out) : result;
    }
    const UChar *texts[kMaxAuditArgs] = {};
    for (int32_t i = 0; i < argCount && i < kMaxAuditArgs; ++i) texts[i] = args[i].text;
    icu::UnicodeString formatted;
    const int result = FormatPatternArgs(textId, locale, pattern, texts, argCount, formatted);
    if (result != ORVOLOG_OK) return result;
    const UChar *text = formatted.getTerminatedBuffer();
    if (text == nullptr) return ORVOLOG_E_NO_MEMORY;  // ICU could not terminate it
    return StoreNativeText(text, out);
}

// The count check: at least count arguments of any kind.
bool HoldsArgs(const LIS *lis, int32_t count) {
    LisArgIterator it = 0;
    if (orvoLisGetArgsBegin(lis, &it) != 0) return false;
    for (int32_t i = 1; i < count; ++i)
        if (orvoLisGetNextArg(&it) != 0) return false;
    return true;
}

// The pattern at textId of the bundle's audit table: 0 with it, else 1. The
// patterns of numbers 1 to 12 are kept once found.
int FindAuditPattern(UResourceBundle *bundle, uint32_t textId, const UChar **pattern) {
    const bool keepable = textId >= 1 && textId <= kAuditMessageCount;
    if (keepable) {
        if ((*pattern = gAuditPatterns[textId - 1].load(std::memory_order_acquire)) != nullptr) return ORVOLOG_OK;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer auditTable;
    {
        const icu::LocalUResourceBundlePointer orvologTable(ures_getByKey(bundle, "orvolog", nullptr, &status));
        if (U_SUCCESS(status))
            auditTable.adoptInstead(ures_getByKey(orvologTable.getAlias(), "auditmsgs", nullptr, &status));
    }
    if (U_FAILURE(status)) return ORVOLOG_E_FAILED;
    // Text identifier 0 asks for index -1, which no table has.
    int32_t patternLength = 0;
    *pattern = ures_getStringByIndex(auditTable.getAlias(), static_cast<int32_t>(textId - 1u), &patternLength, &status);
    if (U_FAILURE(status)) return ORVOLOG_E_FAILED;
    // The text lives in the bundle's data while the bundle is open.
    if (keepable) gAuditPatterns[textId - 1].store(*pattern, std::memory_order_release);
    return ORVOLOG_OK;
}

// The table and the pattern are looked up before the number is examined, and
// the number before the arguments: so text identifier 13 gives 1 with a table
// of twelve and 41 with a longer one.
int FormatAuditMessage(UResourceBundle *bundle, const char *locale, uint32_t textId, const LIS *lis,
                       char **out) {
    const UChar *pattern = nullptr;
    if (FindAuditPattern(bundle, textId, &pattern) != ORVOLOG_OK) return ORVOLOG_E_FAILED;
    if (textId < 1 || textId > kAuditMessageCount) return ORVOLOG_E_ARGS;

    const AuditArgs &expected = kAuditMessages[textId - 1];
    if (expected.count == 0) return FormatUCharPattern(out, textId, locale, pattern, nullptr, 0);
    if (!HoldsArgs(lis, expected.count)) return expected.tooFewStatus;

    // Native text in UTF-8 from UTF-8 arguments and a compiled pattern: the
    // arguments' bytes go into the text as they are.
    if (NativeIsUtf8()) {
        std::string_view utf8Args[kMaxAuditArgs];
        const AuditPiece *pieces = CompiledAudit(textId, pattern, expected.count);
        if (pieces != nullptr && WellFormedUtf8Args(lis, utf8Args, expected.count)) {
            const int result = AssembleUtf8AuditText(pieces, utf8Args, out);
            if (result != kTakeTheUtf16Way) return result;
        }
    }
    ArgSlot slots[kMaxAuditArgs];
    if (CollectLisStringArgs(lis, slots, expected.count) != ORVOLOG_OK) return ORVOLOG_E_FAILED;
    const int result = FormatUCharPattern(out, textId, locale, pattern, slots, expected.count);
    FreeLisStringArgs(slots, expected.count);
    return result;
}

}  // namespace

int GetAuditMessageText(const char *locale, const LIS *lis, char **out) {
    if (lis == nullptr || out == nullptr) return ORVOLOG_E_INVALID_ARG;
    uint32_t textId = 0;
    if (orvoLisGetTextId(lis, &textId) != 0) return ORVOLOG_E_FAILED;
    UResourceBundle *bundle = nullptr;
    const int opened = orvoLogResOpenKivoResourceBundle(locale, nullptr, &bundle);
    if (opened != ORVOLOG_OK) return opened;
    return FormatAuditMessage(bundle, locale, textId, lis, out);
}

}  // namespace orvolog

void orvolog::ReleaseAuditFormats() {
    for (uint32_t i = 0; i < kAuditMessageCount; ++i) {
        gAuditPatterns[i].store(nullptr, std::memory_order_release);
        const AuditPiece *pieces = gCompiledAudits[i].exchange(nullptr, std::memory_order_acq_rel);
        if (pieces != kFormatterOnly) orvoLogFree(const_cast<AuditPiece *>(pieces));
        PreparedAudit *prepared = SwapListHead(&gPreparedAudits[i], LoadListHead(&gPreparedAudits[i]),
                                               static_cast<PreparedAudit *>(nullptr));
        while (prepared != nullptr) {
            PreparedAudit *next = prepared->next;
            FreePrepared(prepared);
            prepared = next;
        }
    }
}
