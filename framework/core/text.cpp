// Text helpers: bounded appending and native text to UTF-8.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "orvoLogHost.h"

extern "C" {

// Returns the length of the text now in buffer, not the length wanted: with capacity 10, appending
// "defghijkl" to "abc" leaves "abcdefghi" and returns 9.
size_t fstrncat(char *buffer, size_t capacity, const char *format, ...) {
    if (buffer == nullptr || capacity == 0) return 0;
    // Bounded by capacity, so a buffer without a terminator is not read past its end.
    const size_t length = strnlen(buffer, capacity);
    if (length >= capacity - 1 || format == nullptr) return length < capacity ? length : capacity - 1;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer + length, capacity - length, format, args);
    va_end(args);
    if (written < 0) {
        // A failed format may have left partial output, so the text is cut back to its old end.
        buffer[length] = '\0';
        return length;
    }
    const size_t added = static_cast<size_t>(written);
    return added < capacity - length ? length + added : capacity - 1;
}

// On 0 the caller owns *out, a block from orvoLogMalloc; otherwise *out is untouched. Returns 3
// for a null argument, 1 for a failed conversion, 4 for no memory.
int mbs2utf8(char **out, const char *native) {
    if (out == nullptr || native == nullptr) return 3;
    UErrorCode status = U_ZERO_ERROR;
    // A null name opens ICU's default converter.
    UConverter *converter = ucnv_open(nullptr, &status);
    if (U_FAILURE(status)) return 1;
    // Stop at bytes the native code page cannot decode instead of guessing.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const int32_t nativeLength = static_cast<int32_t>(std::strlen(native));
    const int32_t utf16Capacity = nativeLength + 1;  // at most one unit per byte, plus NUL
    auto *utf16 = static_cast<UChar *>(orvoLogMalloc(sizeof(UChar) * static_cast<size_t>(utf16Capacity)));
    // result is set before each step to the code that step's failure would return.
    int result = 4;
    if (utf16 != nullptr) {
        // ICU calls do nothing once status holds a failure, so an error from setting the callback
        // also surfaces here.
        const int32_t utf16Length = ucnv_toUChars(converter, utf16, utf16Capacity, native, nativeLength, &status);
        int32_t utf8Length = 0;
        if (U_SUCCESS(status)) u_strToUTF8(nullptr, 0, &utf8Length, utf16, utf16Length, &status);
        // Measuring with no destination reports overflow for non-empty text, which is expected
        // here.
        if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
        result = 1;
        if (U_SUCCESS(status)) {
            result = 4;
            auto *utf8 = static_cast<char *>(orvoLogMalloc(static_cast<size_t>(utf8Length) + 1));
            if (utf8 != nullptr) {
                // The extra byte lets ICU write the terminator.
                u_strToUTF8(utf8, utf8Length + 1, nullptr, utf16, utf16Length, &status);
                if (U_SUCCESS(status)) {
                    *out = utf8;
                    result = 0;
                } else {
                    orvoLogFree(utf8);
                    result = 1;
                }
            }
        }
        orvoLogFree(utf16);
    }
    ucnv_close(converter);
    return result;
}

}  // extern "C"
