// Localized labels and status texts from the logging bundle's table
// "orvolog", read with substitution off so that braces and apostrophes reach
// the caller literally. The labels fall back to built-in English ones; the
// status text falls back to two built-in texts only when the bundle is not
// available. Also the process-wide cleanup.
#include <cstdint>

#include <unicode/ucnv.h>
#include <unicode/uclean.h>
#include <unicode/ures.h>

#include "core_alloc.h"
#include "formatter/formatter.h"
#include "orvoLogFormatMsg.h"
#include "resources/resources.h"

namespace {

constexpr char kLoggingTable[] = "orvolog";
constexpr uint32_t kNoSubstitution = 0;

constexpr uint32_t kLabelCount = 5;
using LabelTable = const char *const[kLabelCount];

// Indexed by severity.
constexpr LabelTable kSeverityLabels = {"Info", "Warning", "Error", "Critical", "Emergency"};
// Indexed by message type as the core gives it.
constexpr LabelTable kMsgTypeLabels = {"Debug", "Diagnostic", "Application", "Context", "Audit"};
constexpr char kContextLabel[] = "no context";
// Index of the missing-context label in "messages".
constexpr int32_t kContextLabelIndex = 0;

constexpr char kNoResourcePathText[] = "Kivo resource path could not be located";
constexpr char kNoBundleText[] = "Could not open Kivo resource bundles";

// The logging bundle's text at index of entryKey, else a copy of builtIn.
// Always 0: *out holds the label, or null when not even the copy was made.
int LocalizedLabel(const char *locale, const char *entryKey, int32_t index, const char *builtIn,
                   char **out) {
    UResourceBundle *bundle = nullptr;
    if (orvoLogResOpenKivoResourceBundle(locale, nullptr, &bundle) == ORVOLOG_OK) {
        orvolog::CoreText text;
        if (orvoLogResFormatMessage(bundle, kLoggingTable, entryKey, index, kNoSubstitution, text.out()) ==
            ORVOLOG_OK) {
            *out = text.release();
            return ORVOLOG_OK;
        }
        // The not-found text of the failed lookup goes with the guard.
    }
    *out = orvoLogSafeStrdup(builtIn);
    return ORVOLOG_OK;
}

// A label of a five-row table: 3 for a value above 4 (read unsigned) or a
// null out, which stays untouched.
int TableLabel(const char *locale, int32_t value, const char *entryKey, LabelTable &builtIns, char **out) {
    const uint32_t index = static_cast<uint32_t>(value);
    if (index >= kLabelCount || out == nullptr) return ORVOLOG_E_INVALID_ARG;
    return LocalizedLabel(locale, entryKey, value, builtIns[index], out);
}

}  // namespace

extern "C" ORVOLOG_API int orvoLogGetErrorMessage(int32_t status, char **outText) {
    if (outText == nullptr) return ORVOLOG_E_INVALID_ARG;
    UResourceBundle *bundle = nullptr;
    const int open = orvoLogResOpenKivoResourceBundle(nullptr, nullptr, &bundle);
    if (open != ORVOLOG_OK) {
        *outText = orvoLogSafeStrdup(open == ORVOLOG_E_RES_PATH ? kNoResourcePathText : kNoBundleText);
        return open;
    }
    return orvoLogResFormatMessage(bundle, kLoggingTable, "errorcodes", status, kNoSubstitution, outText);
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedSeverity(const char *locale, int32_t severity, char **outLabel) {
    return TableLabel(locale, severity, "severities", kSeverityLabels, outLabel);
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedMsgType(const char *locale, int32_t msgType, char **outLabel) {
    return TableLabel(locale, msgType, "msgtypes", kMsgTypeLabels, outLabel);
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedContextErr(const char *locale, char **outLabel) {
    if (outLabel == nullptr) return ORVOLOG_E_INVALID_ARG;
    return LocalizedLabel(locale, "messages", kContextLabelIndex, kContextLabel, outLabel);
}

extern "C" ORVOLOG_API void orvoLog_cleanup(int32_t icuFlag) {
    // Only what a request has opened is closed, and its slot emptied so the
    // closed bundle is never handed out again; a later request opens anew.
    ures_close(orvolog::TakeLoggingBundle());
    // The kept zone objects go every time, so that none outlives ICU.
    orvolog::ReleaseZoneCache();
    if (icuFlag == 1) {
        // ICU requires every ICU object closed before it releases its data.
        ucnv_close(orvolog::TakeDefaultConverter());
        u_cleanup();
    }
}
