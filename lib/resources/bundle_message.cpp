// Bundle message formatting: one indexed message of a bundle (or, without a
// bundle, the table key's own text), formatted by ICU message formatting when
// asked for and the message has a placeholder, and handed back as native text.
// Status texts of the entry "errorcodes" get their unique message id in front.
// Also the process-wide default converter and the native text conversion.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unicode/localpointer.h>
#include <unicode/ucnv.h>
#include <unicode/umsg.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include "common/core_alloc.h"
#include "orvoLogFormatMsg.h"
#include "resources/resources.h"

namespace {

constexpr char kErrorCodesEntry[] = "errorcodes";
constexpr uint32_t kUmiOriginator = 1;
// The prefix, at most 99 characters, in a block of its own.
constexpr size_t kPrefixCapacity = 100;
// For "errorcodes" these index bits are part of the identifier only.
constexpr int32_t kIdentifierOnlyBits = 0xF0000;
// Only the low byte of the substitution flag counts.
constexpr uint32_t kSubstitutionMask = 0xFFu;
constexpr char kNotFoundFormat[] = "%sMessage text not found for %s:%s=%d\n";

// ICU's default converter, opened once for the process, and whether it
// writes UTF-8, learnt when it is opened.
std::atomic<UConverter *> gDefaultConverter{nullptr};
std::atomic<bool> gNativeIsUtf8{false};

// What ICU's UTF-8 converter writes for a UTF-16 unit it cannot convert (a
// lone surrogate): U+FFFD.
constexpr UChar32 kUtf8Substitute = 0xFFFD;

// The string at index of the entry in the table, or null when the table, the
// entry or the string is missing (or the element is no string). The text
// lives in the bundle's data while the bundle is open.
const UChar *FindPattern(UResourceBundle *bundle, const char *tableKey, const char *entryKey,
                         int32_t index) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer table(ures_getByKey(bundle, tableKey, nullptr, &status));
    icu::LocalUResourceBundlePointer entry(ures_getByKey(table.getAlias(), entryKey, nullptr, &status));
    int32_t length = 0;
    const UChar *pattern = ures_getStringByIndex(entry.getAlias(), index, &length, &status);
    return U_SUCCESS(status) ? pattern : nullptr;
}

// The not-found text in a block sized to it, so that long keys never pass its
// end: 1 with it in *out, or 4 with null there.
int StoreNotFoundText(const char *prefix, const char *tableKey, const char *entryKey, int32_t index,
                      char **out) {
    const int length = std::snprintf(nullptr, 0, kNotFoundFormat, prefix, tableKey, entryKey, index);
    char *block = length < 0 ? nullptr : orvolog::AllocZeroedArray<char>(static_cast<size_t>(length) + 1);
    if (block != nullptr) {
        std::snprintf(block, static_cast<size_t>(length) + 1, kNotFoundFormat, prefix, tableKey, entryKey,
                      index);
    }
    *out = block;
    return block != nullptr ? ORVOLOG_E_FAILED : ORVOLOG_E_NO_MEMORY;
}

// pattern formatted with the insertion values (each pass reads them anew from
// the start): the text in scratch, or the empty text when ICU measures
// nothing. A formatting failure, or no scratch block, is not reported: the
// stored pattern itself comes back.
const UChar *FormatOrKeep(const UChar *pattern, va_list args, orvolog::CoreBlock<UChar> &scratch) {
    static constexpr UChar kEmptyText[] = u"";
    const int32_t patternLength = u_strlen(pattern);
    UErrorCode status = U_ZERO_ERROR;
    va_list pass;
    va_copy(pass, args);
    const int32_t length = u_vformatMessage(nullptr, pattern, patternLength, nullptr, 0, pass, &status);
    va_end(pass);
    if (U_SUCCESS(status)) return kEmptyText;
    if (status != U_BUFFER_OVERFLOW_ERROR) return pattern;
    scratch.reset(orvolog::AllocZeroedArray<UChar>(static_cast<size_t>(length) + 1));
    if (!scratch) return pattern;
    status = U_ZERO_ERROR;
    va_copy(pass, args);
    u_vformatMessage(nullptr, pattern, patternLength, scratch.get(), length + 1, pass, &status);
    va_end(pass);
    return U_SUCCESS(status) ? scratch.get() : pattern;
}

}  // namespace

int orvolog::GetDefaultConverter(UConverter **out) {
    UConverter *converter = gDefaultConverter.load(std::memory_order_acquire);
    if (converter == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        icu::LocalUConverterPointer opened(ucnv_open(nullptr, &status));
        // Several first conversions may race: the first to fill the slot
        // wins, the others close their own converter and share the winner's.
        // A failed open leaves the slot empty, so the next call tries again.
        // Every racer learns the same code page (ICU's default name is fixed
        // for the process), before the slot publishes the converter.
        if (U_SUCCESS(status) && opened.isValid()) {
            gNativeIsUtf8.store(ucnv_getType(opened.getAlias()) == UCNV_UTF8, std::memory_order_relaxed);
            if (gDefaultConverter.compare_exchange_strong(converter, opened.getAlias(), std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
                converter = opened.orphan();
            }
        }
    }
    *out = converter;
    return ORVOLOG_OK;
}

bool orvolog::NativeIsUtf8() {
    UConverter *converter = nullptr;
    GetDefaultConverter(&converter);
    return converter != nullptr && gNativeIsUtf8.load(std::memory_order_relaxed);
}

UConverter *orvolog::TakeDefaultConverter() {
    UConverter *converter = gDefaultConverter.exchange(nullptr, std::memory_order_acq_rel);
    gNativeIsUtf8.store(false, std::memory_order_relaxed);
    return converter;
}

namespace {

// Native text in UTF-8: ICU's own UTF-16 to UTF-8 conversion, which takes no
// lock, into stack room first and then copied into a block of just the
// prefix, the text and the NUL; a text too long for the room was measured by
// that first conversion and is converted again into its block. It writes the
// same bytes as the UTF-8 converter, U+FFFD included.
constexpr int32_t kUtf8StackBytes = 1024;

char *ConvertToUtf8(const UChar *text, const char *prefix, size_t prefixLength) {
    char room[kUtf8StackBytes];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8WithSub(room, kUtf8StackBytes, &length, text, -1, kUtf8Substitute, nullptr, &status);
    const bool inRoom = status == U_ZERO_ERROR;
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) length = 0;  // as the converter: no text
    char *block = orvolog::AllocZeroedArray<char>(prefixLength + static_cast<size_t>(length) + 1);
    if (block == nullptr) return nullptr;
    if (prefixLength != 0) std::memcpy(block, prefix, prefixLength);
    if (inRoom) {
        std::memcpy(block + prefixLength, room, static_cast<size_t>(length));
    } else if (length != 0) {
        status = U_ZERO_ERROR;
        u_strToUTF8WithSub(block + prefixLength, length + 1, nullptr, text, -1, kUtf8Substitute, nullptr, &status);
    }
    return block;
}

// Native text in any other code page, through ICU's shared default
// converter, in a block sized by the converter's maximum bytes per character.
// The conversion stops one byte short of the block's end, so the zeroed
// block always keeps its terminating NUL.
char *ConvertWithConverter(const UConverter *converter, const UChar *text, const char *prefix,
                           size_t prefixLength) {
    const size_t units = static_cast<size_t>(u_strlen(text)) + prefixLength + 1;
    const size_t maxCharSize = static_cast<size_t>(ucnv_getMaxCharSize(converter));
    char *block = maxCharSize != 0 ? static_cast<char *>(orvolog::AllocZeroed(units, maxCharSize)) : nullptr;
    if (block == nullptr) return nullptr;
    if (prefixLength != 0) std::memcpy(block, prefix, prefixLength);
    const size_t room = units * maxCharSize - prefixLength - 1;
    u_austrncpy(block + prefixLength, text, static_cast<int32_t>(std::min<size_t>(room, INT32_MAX)));
    return block;
}

}  // namespace

int orvolog::ConvertToNative(const UChar *text, const char *prefix, size_t prefixLength, char **out) {
    UConverter *converter = nullptr;
    GetDefaultConverter(&converter);
    char *block = nullptr;
    if (NativeIsUtf8())
        block = ConvertToUtf8(text, prefix, prefixLength);
    else if (converter != nullptr)
        block = ConvertWithConverter(converter, text, prefix, prefixLength);
    *out = block;
    return block != nullptr ? ORVOLOG_OK : ORVOLOG_E_NO_MEMORY;
}

extern "C" ORVOLOG_API int orvoLogResFormatMessage2(UResourceBundle *bundle, const char *tableKey,
                                                    const char *entryKey, int32_t index,
                                                    uint32_t substitution, char **outText, va_list args) {
    if (tableKey == nullptr || entryKey == nullptr || outText == nullptr) return ORVOLOG_E_FAILED;

    // A status text carries the identifier of its status, made from the whole
    // index; the lookup then uses the index without bits 16 to 19.
    char prefix[kPrefixCapacity] = {};
    size_t prefixLength = 0;
    if (std::strcmp(entryKey, kErrorCodesEntry) == 0) {
        orvoLog_fstrncatumi(kUmiOriginator, static_cast<uint32_t>(index), prefix, sizeof prefix);
        prefixLength = std::strlen(prefix);
        index &= ~kIdentifierOnlyBits;
    }

    const UChar *pattern = nullptr;
    orvolog::CoreBlock<UChar> patternCopy;
    if (bundle != nullptr) {
        pattern = FindPattern(bundle, tableKey, entryKey, index);
        if (pattern == nullptr) return StoreNotFoundText(prefix, tableKey, entryKey, index, outText);
    } else {
        // Without a bundle the table key's own text is the message. A native
        // byte never gives more than one UTF-16 unit.
        patternCopy.reset(orvolog::AllocZeroedArray<UChar>(std::strlen(tableKey) + 1));
        if (!patternCopy) {
            *outText = nullptr;
            return ORVOLOG_E_NO_MEMORY;
        }
        pattern = u_uastrcpy(patternCopy.get(), tableKey);
    }

    // A message without a placeholder is never formatted, so its apostrophes
    // and braces stay as stored.
    orvolog::CoreBlock<UChar> scratch;
    const bool format = (substitution & kSubstitutionMask) != 0 && u_strchr(pattern, u'{') != nullptr;
    const UChar *text = format ? FormatOrKeep(pattern, args, scratch) : pattern;
    return orvolog::ConvertToNative(text, prefix, prefixLength, outText);
}

extern "C" ORVOLOG_API int orvoLogResFormatMessage(UResourceBundle *bundle, const char *tableKey,
                                                   const char *entryKey, int32_t index,
                                                   uint32_t substitution, char **outText, ...) {
    va_list args;
    va_start(args, outText);
    const int status = orvoLogResFormatMessage2(bundle, tableKey, entryKey, index, substitution, outText, args);
    va_end(args);
    return status;
}
