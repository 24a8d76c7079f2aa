// Localized labels and status texts from the logging bundle's table
// "orvolog", read with substitution off so that braces and apostrophes reach
// the caller literally. The labels fall back to built-in English ones; the
// status text falls back to two built-in texts only when the bundle is not
// available. The bundle's texts are kept once made. Also the process-wide
// cleanup.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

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
using LabelTable = const std::string_view[kLabelCount];

// Indexed by severity.
constexpr LabelTable kSeverityLabels = {"Info", "Warning", "Error", "Critical", "Emergency"};
// Indexed by message type as the core gives it.
constexpr LabelTable kMsgTypeLabels = {"Debug", "Diagnostic", "Application", "Context", "Audit"};
constexpr std::string_view kContextLabel = "no context";
// Index of the missing-context label in "messages".
constexpr int32_t kContextLabelIndex = 0;

constexpr char kNoResourcePathText[] = "Kivo resource path could not be located";
constexpr char kNoBundleText[] = "Could not open Kivo resource bundles";

// Texts converted once and kept for the process: the logging bundle is
// fixed once it is open (until orvoLog_cleanup), and so is the native code
// page, so a text it gave stays right. A slot is filled like the bundle slot:
// the first text to arrive wins, a thread that loses frees its own; only
// orvoLog_cleanup empties it. Built-in texts are never kept, so a bundle that
// appears later is still found. The winner also notes the text's length,
// after the text: a reader that finds the text without it yet measures it.
struct KeptSlot {
    std::atomic<char *> text{nullptr};
    std::atomic<size_t> length{0};

    std::string_view load() const {
        const char *kept = text.load(std::memory_order_acquire);
        if (kept == nullptr) return {};
        const size_t known = length.load(std::memory_order_relaxed);
        return {kept, known != 0 ? known : std::strlen(kept)};
    }
};

KeptSlot gSeverityTexts[kLabelCount];
KeptSlot gMsgTypeTexts[kLabelCount];
KeptSlot gContextText;
// The status texts of the statuses that the library itself gives; any other
// status is looked up on each request.
constexpr int32_t kKeptStatusCount = 64;
KeptSlot gStatusTexts[kKeptStatusCount];

// Puts made into an empty slot; gives the slot's text, made or the one that
// was there first (made is then freed).
std::string_view keep(KeptSlot &slot, char *made) {
    char *expected = nullptr;
    if (slot.text.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        const size_t length = std::strlen(made);
        slot.length.store(length, std::memory_order_relaxed);
        return {made, length};
    }
    orvoLogFree(made);
    return slot.load();
}

void release(KeptSlot &slot) {
    slot.length.store(0, std::memory_order_relaxed);
    orvoLogFree(slot.text.exchange(nullptr, std::memory_order_acq_rel));
}

// The logging bundle's text at index of entryKey, kept in slot; builtIn when
// the bundle or the text is not there, or memory ran out.
std::string_view LocalizedLabel(const char *locale, const char *entryKey, int32_t index, std::string_view builtIn,
                                KeptSlot &slot) {
    if (const std::string_view kept = slot.load(); kept.data() != nullptr) return kept;
    UResourceBundle *bundle = nullptr;
    if (orvoLogResOpenKivoResourceBundle(locale, nullptr, &bundle) != ORVOLOG_OK) return builtIn;
    orvolog::CoreText text;
    // The not-found text of a failed lookup goes with the guard.
    if (orvoLogResFormatMessage(bundle, kLoggingTable, entryKey, index, kNoSubstitution, text.out()) !=
        ORVOLOG_OK)
        return builtIn;
    return keep(slot, text.release());
}

// A copy of a kept or built-in text (NUL-terminated), null without memory.
char *CopyText(std::string_view text) {
    auto *copy = static_cast<char *>(orvoLogMalloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.data(), text.size() + 1);
    return copy;
}

// A copy for a getter: of the label, else of the built-in text; null when
// not even that copy could be made. Always 0.
int CopyLabel(std::string_view label, std::string_view builtIn, char **out) {
    char *copy = CopyText(label);
    *out = copy != nullptr ? copy : CopyText(builtIn);
    return ORVOLOG_OK;
}

struct LabelSet {
    const char *entryKey;
    LabelTable &builtIns;
    KeptSlot (&slots)[kLabelCount];
};

const LabelSet kSeveritySet{"severities", kSeverityLabels, gSeverityTexts};
const LabelSet kMsgTypeSet{"msgtypes", kMsgTypeLabels, gMsgTypeTexts};

// A label of a five-row table, or a null view for a value above 4 (read
// unsigned).
std::string_view TableLabelText(const char *locale, int32_t value, const LabelSet &set) {
    const uint32_t index = static_cast<uint32_t>(value);
    if (index >= kLabelCount) return {};
    return LocalizedLabel(locale, set.entryKey, value, set.builtIns[index], set.slots[index]);
}

// A getter's copy of a five-row table's label: 3 for a value above 4 or a
// null out, which stays untouched.
int TableLabel(const char *locale, int32_t value, const LabelSet &set, char **out) {
    const std::string_view label = out != nullptr ? TableLabelText(locale, value, set) : std::string_view();
    if (label.data() == nullptr) return ORVOLOG_E_INVALID_ARG;
    return CopyLabel(label, set.builtIns[static_cast<uint32_t>(value)], out);
}

}  // namespace

std::string_view orvolog::SeverityLabel(const char *locale, int32_t severity) {
    return TableLabelText(locale, severity, kSeveritySet);
}

std::string_view orvolog::MsgTypeLabel(const char *locale, int32_t msgType) {
    return TableLabelText(locale, msgType, kMsgTypeSet);
}

std::string_view orvolog::MissingContextLabel(const char *locale) {
    return LocalizedLabel(locale, "messages", kContextLabelIndex, kContextLabel, gContextText);
}

extern "C" ORVOLOG_API int orvoLogGetErrorMessage(int32_t status, char **outText) {
    if (outText == nullptr) return ORVOLOG_E_INVALID_ARG;
    const bool keepable = status >= 0 && status < kKeptStatusCount;
    if (keepable) {
        if (const std::string_view kept = gStatusTexts[status].load(); kept.data() != nullptr) {
            *outText = CopyText(kept);
            return *outText != nullptr ? ORVOLOG_OK : ORVOLOG_E_NO_MEMORY;
        }
    }
    UResourceBundle *bundle = nullptr;
    const int open = orvoLogResOpenKivoResourceBundle(nullptr, nullptr, &bundle);
    if (open != ORVOLOG_OK) {
        *outText = orvoLogSafeStrdup(open == ORVOLOG_E_RES_PATH ? kNoResourcePathText : kNoBundleText);
        return open;
    }
    char *text = nullptr;
    const int found = orvoLogResFormatMessage(bundle, kLoggingTable, "errorcodes", status, kNoSubstitution, &text);
    if (found != ORVOLOG_OK || !keepable) {
        *outText = text;
        return found;
    }
    *outText = CopyText(keep(gStatusTexts[status], text));
    return *outText != nullptr ? ORVOLOG_OK : ORVOLOG_E_NO_MEMORY;
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedSeverity(const char *locale, int32_t severity, char **outLabel) {
    return TableLabel(locale, severity, kSeveritySet, outLabel);
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedMsgType(const char *locale, int32_t msgType, char **outLabel) {
    return TableLabel(locale, msgType, kMsgTypeSet, outLabel);
}

extern "C" ORVOLOG_API int orvoLogGetLocalizedContextErr(const char *locale, char **outLabel) {
    if (outLabel == nullptr) return ORVOLOG_E_INVALID_ARG;
    return CopyLabel(orvolog::MissingContextLabel(locale), kContextLabel, outLabel);
}

extern "C" ORVOLOG_API void orvoLog_cleanup(int32_t icuFlag) {
    // Only what a request has opened is closed, and its slot emptied so the
    // closed bundle is never handed out again; a later request opens anew.
    orvolog::ReleaseAuditFormats();
    ures_close(orvolog::TakeLoggingBundle());
    for (KeptSlot *set : {gSeverityTexts, gMsgTypeTexts})
        for (uint32_t index = 0; index < kLabelCount; ++index) release(set[index]);
    release(gContextText);
    for (KeptSlot &slot : gStatusTexts) release(slot);
    // The kept zone entries go every time, as every other kept block does.
    orvolog::ReleaseZoneCache();
    if (icuFlag == 1) {
        // ICU requires every ICU object closed before it releases its data.
        ucnv_close(orvolog::TakeDefaultConverter());
        u_cleanup();
    }
}
