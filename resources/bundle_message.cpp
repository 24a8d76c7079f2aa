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

#include "core_alloc.h"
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

// ICU's default converter, opened once for the process.
std::atomic<UConverter *> gDefaultConverter{nullptr};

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
    char *block = length < 0 ? nullptr : orvolog::allocZeroedArray<char>(static_cast<size_t>(length) + 1);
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
    scratch.reset(orvolog::allocZeroedArray<UChar>(static_cast<size_t>(length) + 1));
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
        if (U_SUCCESS(status) && opened.isValid() &&
            gDefaultConverter.compare_exchange_strong(converter, opened.getAlias(), std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
            converter = opened.orphan();
        }
    }
    *out = converter;
    return ORVOLOG_OK;
}

UConverter *orvolog::TakeDefaultConverter() {
    return gDefaultConverter.exchange(nullptr, std::memory_order_acq_rel);
}

int orvolog::ConvertToNative(const UChar *text, const char *prefix, size_t prefixLength, char **out) {
    UConverter *converter = nullptr;
    GetDefaultConverter(&converter);
    const size_t units = static_cast<size_t>(u_strlen(text)) + prefixLength + 1;
    const size_t maxCharSize = converter != nullptr ? static_cast<size_t>(ucnv_getMaxCharSize(converter)) : 0;
    char *block = maxCharSize != 0 ? static_cast<char *>(allocZeroed(units, maxCharSize)) : nullptr;
    if (block == nullptr) {
        *out = nullptr;
        return ORVOLOG_E_NO_MEMORY;
    }
    if (prefixLength != 0) std::memcpy(block, prefix, prefixLength);
    // The conversion stops one byte short of the block's end, so the zeroed
    // block always keeps its terminating NUL.
    const size_t room = units * maxCharSize - prefixLength - 1;
    u_austrncpy(block + prefixLength, text, static_cast<int32_t>(std::min<size_t>(room, INT32_MAX)));
    *out = block;
    return ORVOLOG_OK;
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
        patternCopy.reset(orvolog::allocZeroedArray<UChar>(std::strlen(tableKey) + 1));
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
