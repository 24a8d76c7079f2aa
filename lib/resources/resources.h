// Resource bundles and localized texts: what the other subsystems may call.
// The exported operations are declared in orvoLogFormatMsg.h.
#ifndef ORVOLOG_RESOURCES_H
#define ORVOLOG_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

struct LIS;

namespace orvolog {

// The process-wide default converter (ICU's default code page), opened on
// first use and kept for the process; always 0, *out null when it cannot be
// opened. Only its type (whether it writes UTF-8, learnt when it is opened)
// and its maximum bytes per character are used.
int GetDefaultConverter(UConverter **out);

// Whether the native code page is UTF-8, as the default converter (opened
// here if it is not yet) says; false when it cannot be opened.
bool NativeIsUtf8();

// Native text conversion: a new block (core allocator) holding prefix
// (prefixLength bytes, may be 0) followed by text in the native code page
// and a NUL. UTF-8 is written without ICU's shared converter (and its lock)
// into a block of just that size, with U+FFFD for a lone surrogate as the
// UTF-8 converter writes it; any other code page goes through ICU's default
// converter into a block sized by its maximum bytes per character. 0 with the
// block in *out; 4 (*out null) when no block can be had, which includes a
// default converter that cannot be opened.
int ConvertToNative(const UChar *text, const char *prefix, size_t prefixLength,
                    char **out);

// The audit text of an audit message's LIS from the logging bundle's table
// "orvolog"/"auditmsgs": 0 with a new native text in *out, else a failure
// status with *out untouched (4 may leave it null).
int GetAuditMessageText(const char *locale, const LIS *lis, char **out);

// The labels of the line formatter, kept for the process once the logging
// bundle gave them (else the built-in English ones): valid until
// orvoLog_cleanup, NUL-terminated. The severity and message-type labels are
// null views for a value above 4.
std::string_view SeverityLabel(const char *locale, int32_t severity);
std::string_view MsgTypeLabel(const char *locale, int32_t msgType);
std::string_view MissingContextLabel(const char *locale);

// Empties the kept labels and status texts (copies, which do not need the
// bundle); for orvoLog_cleanup. A later request makes them anew.
void ReleaseKeptTexts();

// Releases the kept audit patterns and the prepared audit formats; for
// orvoLog_cleanup, before the logging bundle closes and ICU is released.
void ReleaseAuditFormats();

// Shutdown of the two process-wide slots, for orvoLog_cleanup: each empties
// its slot and hands back what it held (null when it was empty) for the
// caller to close, so a closed object is never handed out again and a later
// request opens anew.
UResourceBundle *TakeLoggingBundle();
UConverter *TakeDefaultConverter();

}  // namespace orvolog

#endif  // ORVOLOG_RESOURCES_H
