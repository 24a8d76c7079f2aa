// Audit message texts: the pattern of an audit message number from the
// logging bundle's table "orvolog"/"auditmsgs", filled with the string
// arguments of the message's LIS by a MessageFormat prepared once per number
// and locale, and handed back as native text.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include <unicode/fmtable.h>
#include <unicode/msgfmt.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "core_alloc.h"
#include "localizers/localizers.h"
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
// that placeholder written out as it stands: ICU's own rendering of a missing
// argument, which u_vformatMessage gives for a named one too. The line keeps
// its text and a reader sees the slip, rather than losing the line to 40.
constexpr char16_t kArgNames[kMaxAuditArgs][2] = {u"0", u"1", u"2"};

// ICU's conversions into UTF-16 (u_strFromUTF8, u_strFromWCS).
template <typename Source>
using ToUtf16 = UChar *(*)(UChar *, int32_t, int32_t *, const Source *, int32_t, UErrorCode *);

// Fills *slot with a new zero-filled UTF-16 buffer holding text converted by
// convert, sized by ICU's preflight (capacity 0), so a wide character outside
// the Basic Multilingual Plane gets its two units. A text ICU cannot convert
// leaves the slot null. 0, or ORVOLOG_E_NO_MEMORY without a buffer.
template <typename Source>
int ConvertArgToUtf16(ToUtf16<Source> convert, const Source *text, UChar **slot) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    convert(nullptr, 0, &length, text, -1, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return ORVOLOG_OK;
    CoreBlock<UChar> buffer(allocZeroedArray<UChar>(static_cast<size_t>(length) + 1));
    if (!buffer) return ORVOLOG_E_NO_MEMORY;
    status = U_ZERO_ERROR;
    convert(buffer.get(), length + 1, nullptr, text, -1, &status);
    if (U_SUCCESS(status)) *slot = buffer.release();
    return ORVOLOG_OK;
}

// Readers of the string kinds: each fills the slot with the argument's UTF-16
// text, or leaves it null when the text is not available (the read fails,
// the text does not convert). 0, or ORVOLOG_E_NO_MEMORY.
int ReadWideArg(const LisArgIterator &it, UChar **slot) {
    const wchar_t *wide = nullptr;
    if (orvoLisGetArg_wstring(&it, &wide) != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromWCS, wide, slot);
}

int ReadUtf8Arg(const LisArgIterator &it, UChar **slot) {
    const char *utf8 = nullptr;
    if (orvoLisGetArg_utf8string(&it, &utf8) != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromUTF8, utf8, slot);
}

// The UTF-8 form from mbs2utf8 is ours and goes back after the conversion.
// The core running out of memory there fails the collection like any other
// argument buffer; a native text it cannot convert leaves the slot null.
int ReadNativeArg(const LisArgIterator &it, UChar **slot) {
    const char *native = nullptr;
    if (orvoLisGetArg_nativeString(&it, &native) != 0) return ORVOLOG_OK;
    CoreText utf8;
    const int converted = mbs2utf8(utf8.out(), native);
    if (converted == ORVOLOG_E_NO_MEMORY) return ORVOLOG_E_NO_MEMORY;
    if (converted != 0) return ORVOLOG_OK;
    return ConvertArgToUtf16(u_strFromUTF8, utf8.get(), slot);
}

using StringArgReader = int (*)(const LisArgIterator &, UChar **);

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

void FreeLisStringArgs(UChar **slots, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        orvoLogFree(slots[i]);
        slots[i] = nullptr;
    }
}

// The first count string arguments of the LIS, one UTF-16 buffer (or null,
// when the argument's text is not available) per slot. 0 when every slot was
// taken; otherwise 3 (null LIS or slots, count 0), 41 (too few string
// arguments), 1 (a kind that cannot be read) or 4 (no memory), with every
// slot released.
int CollectLisStringArgs(const LIS *lis, UChar **slots, int32_t count) {
    if (lis == nullptr || slots == nullptr || count <= 0) return ORVOLOG_E_INVALID_ARG;
    for (int32_t i = 0; i < count; ++i) slots[i] = nullptr;

    int result = ORVOLOG_OK;
    int32_t taken = 0;
    LisArgIterator it = 0;
    for (bool more = orvoLisGetArgsBegin(lis, &it) == 0; more && taken < count;
         more = orvoLisGetNextArg(&it) == 0) {
        int32_t kind = 0;
        if (orvoLisGetArgTypeId(&it, &kind) != 0) {
            result = ORVOLOG_E_FAILED;
            break;
        }
        const StringArgReader read = FindStringArgReader(kind);
        if (read == nullptr) continue;
        // A slot left null still counts: the pattern decides whether it matters.
        result = read(it, &slots[taken]);
        if (result != ORVOLOG_OK) break;
        ++taken;
    }
    if (result == ORVOLOG_OK && taken < count) result = ORVOLOG_E_ARGS;
    if (result != ORVOLOG_OK) FreeLisStringArgs(slots, count);
    return result;
}

// The patterns of audit numbers 1 to 12 as the logging bundle holds them,
// kept while it is open; and per number, the MessageFormat prepared from
// the pattern for each locale asked for, made once and shared by every
// thread. ICU's MessageFormat must not format from two threads at once, so
// each has its own lock, held only around its formatting. All of it goes
// with orvoLog_cleanup, before the bundle closes and before ICU is released.
std::atomic<const UChar *> gAuditPatterns[kAuditMessageCount];

struct PreparedAudit {
    char *locale;  // null: made without a locale
    icu::MessageFormat *format;
    std::mutex lock;
    PreparedAudit *next;
};
PreparedAudit *gPreparedAudits[kAuditMessageCount];  // list heads, through the list helpers

auto preparedFor(const char *locale) {
    return [locale](const PreparedAudit *prepared) {
        if (prepared->locale == nullptr || locale == nullptr) return prepared->locale == locale;
        return std::strcmp(prepared->locale, locale) == 0;
    };
}

void freePrepared(PreparedAudit *prepared) {
    delete prepared->format;
    orvoLogFree(prepared->locale);
    prepared->~PreparedAudit();
    orvoLogFree(prepared);
}

// The MessageFormat of pattern in the locale; null when ICU refuses the
// pattern.
icu::MessageFormat *makeFormat(const char *locale, const UChar *pattern) {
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
PreparedAudit *preparedAudit(uint32_t textId, const char *locale, const UChar *pattern) {
    PreparedAudit **head = &gPreparedAudits[textId - 1];
    PreparedAudit *seen = loadListHead(head);
    if (PreparedAudit *found = findInList(seen, preparedFor(locale))) return found;
    void *block = allocZeroed(1, sizeof(PreparedAudit));
    if (block == nullptr) return nullptr;
    auto *made = new (block) PreparedAudit{};
    made->locale = orvoLogSafeStrdup(locale);
    made->format = makeFormat(locale, pattern);
    if ((locale != nullptr && made->locale == nullptr) || made->format == nullptr) {
        freePrepared(made);
        return nullptr;
    }
    // A format of the locale that another thread put in meanwhile wins.
    PreparedAudit *listed = insertAtListHead(head, seen, made, preparedFor(locale));
    if (listed != made) freePrepared(made);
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
    if (PreparedAudit *prepared = preparedAudit(textId, locale, pattern)) {
        const std::lock_guard<std::mutex> guard(prepared->lock);
        prepared->format->format(names, values, argCount, formatted, status);
    } else {
        // Nothing could be kept: a format for this call alone.
        const icu::LocalPointer<icu::MessageFormat> once(makeFormat(locale, pattern));
        if (once.isNull()) return ORVOLOG_E_FORMAT;
        once->format(names, values, argCount, formatted, status);
    }
    if (U_FAILURE(status) || formatted.isEmpty()) return ORVOLOG_E_FORMAT;
    return ORVOLOG_OK;
}

// Native text of the pattern: unchanged without arguments (apostrophes and
// braces stay literal), else formatted with them. 0 with a new text in *out;
// 40 (formatting fails or gives nothing) or 4 (no result block), *out
// untouched.
int FormatUCharPattern(char **out, uint32_t textId, const char *locale, const UChar *pattern,
                       const UChar *const *args, int32_t argCount) {
    icu::UnicodeString formatted;
    const UChar *text = pattern;
    if (argCount != 0) {
        const int result = FormatPatternArgs(textId, locale, pattern, args, argCount, formatted);
        if (result != ORVOLOG_OK) return result;
        text = formatted.getTerminatedBuffer();
        if (text == nullptr) return ORVOLOG_E_NO_MEMORY;  // ICU could not terminate it
    }
    char *native = nullptr;
    const int result = ConvertToNative(text, "", 0, &native);
    if (result == ORVOLOG_OK) *out = native;
    return result;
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

    UChar *slots[kMaxAuditArgs];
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
        PreparedAudit *prepared = swapListHead(&gPreparedAudits[i], loadListHead(&gPreparedAudits[i]),
                                               static_cast<PreparedAudit *>(nullptr));
        while (prepared != nullptr) {
            PreparedAudit *next = prepared->next;
            freePrepared(prepared);
            prepared = next;
        }
    }
}
