// Log message records: a setter for every field, and accessors that report a
// non-zero status for a field the record does not hold.
#include <cstring>
#include <initializer_list>

#include "orvoLogHost.h"

namespace {

// Builds, fills, reads and frees message records through four shared helpers, with one thin
// function per field on top. Numeric fields are marked as held by a bit in present, while texts
// and the LIS are held when their pointer is not null. The record owns its text copies and the LIS
// given to it, and getters lend pointers into it. Setters and getters return 0 on success and
// otherwise one of the statuses below.
constexpr int kNotSet = 1;
constexpr int kInvalidArg = 3;
constexpr int kNoMemory = 4;

// Replaces an owned text with a copy of text (null clears it).
int setText(char **slot, const char *text) {
    // The new copy is made before the old text is freed. When memory runs out the field keeps its
    // old text, and text may point into the very string being replaced.
    char *copy = nullptr;
    if (text != nullptr && (copy = orvoLogSafeStrdup(text)) == nullptr) return kNoMemory;
    orvoLogFree(*slot);
    *slot = copy;
    return 0;
}

// T is deduced from both the member and the value, so the two types must match exactly. The bit
// must be the one that the getter of the same field tests.
template <typename T>
int setField(LogMessage *m, T LogMessage::*field, uint32_t bit, T value) {
    if (m == nullptr) return kInvalidArg;
    m->*field = value;
    // Bits are only added, so a number once set stays set for the life of the record. Zero counts
    // as a value: after a pid of 0 is set, its getter returns 0 and writes 0, where an untouched
    // record gives 1.
    m->present |= bit;
    return 0;
}

// The output is written only on success, so a caller's preset default survives a status of 1 or 3.
template <typename T>
int getField(const LogMessage *m, T LogMessage::*field, uint32_t bit, T *out) {
    if (m == nullptr || out == nullptr) return kInvalidArg;
    if ((m->present & bit) == 0) return kNotSet;
    *out = m->*field;
    return 0;
}

// Lends the record's own string instead of a copy. The pointer is good until the same field is set
// again or the record is destroyed, and the caller must not free it.
int getText(const LogMessage *m, char *LogMessage::*field, const char **out) {
    if (m == nullptr || out == nullptr) return kInvalidArg;
    if (m->*field == nullptr) return kNotSet;
    *out = m->*field;
    return 0;
}

// The slot's address is formed only after the null check on the record.
int setTextField(LogMessage *m, char *LogMessage::*field, const char *text) {
    return m == nullptr ? kInvalidArg : setText(&(m->*field), text);
}

}  // namespace

extern "C" {

LogMessage *orvoLogCreateMessage(void) {
    auto *m = static_cast<LogMessage *>(orvoLogMalloc(sizeof(LogMessage)));
    // Zeroing clears every presence bit and makes the owned pointers null, which setText relies on
    // when it frees the old value and the getters when they report a field as not set.
    if (m != nullptr) std::memset(m, 0, sizeof *m);
    return m;
}

void orvoLogDestroyMessage(LogMessage *m) {
    if (m == nullptr) return;
    // Every text the record owns must be in this list; a new text field left out of it would leak.
    // Fields never set are null, which orvoLogFree ignores.
    for (char *text : {m->defaultText, m->auditWhoText, m->contextAttrToken, m->debugWho,
                       m->diagWho, m->appWho, m->text})
        orvoLogFree(text);
    orvoLisDestroy(m->lis);
    orvoLogFree(m);
}

int orvoLogSetMsgType(LogMessage *m, int32_t v) { return setField(m, &LogMessage::type, ORVOLOG_HAS_TYPE, v); }
int orvoLogSetMsgTimestamp(LogMessage *m, int64_t v) { return setField(m, &LogMessage::timestamp, ORVOLOG_HAS_TIMESTAMP, v); }
int orvoLogSetMsgProductId(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::productId, ORVOLOG_HAS_PRODUCT, v); }
int orvoLogSetMsgOriginatorId(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::originatorId, ORVOLOG_HAS_ORIGINATOR, v); }
int orvoLogSetMsgPid(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::pid, ORVOLOG_HAS_PID, v); }
int orvoLogSetMsgTid(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::tid, ORVOLOG_HAS_TID, v); }
int orvoLogSetMsgFid(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::fid, ORVOLOG_HAS_FID, v); }
int orvoLogSetMsgDebugLevel(LogMessage *m, int32_t v) { return setField(m, &LogMessage::debugLevel, ORVOLOG_HAS_DEBUG_LEVEL, v); }
int orvoLogSetMsgDiagLevel(LogMessage *m, int32_t v) { return setField(m, &LogMessage::diagLevel, ORVOLOG_HAS_DIAG_LEVEL, v); }
int orvoLogSetMsgAppAttrSeverity(LogMessage *m, int32_t v) { return setField(m, &LogMessage::severity, ORVOLOG_HAS_SEVERITY, v); }
int orvoLogSetMsgContextToken(LogMessage *m, uint32_t v) { return setField(m, &LogMessage::contextToken, ORVOLOG_HAS_CONTEXT, v); }
// The outcome has no presence bit, so the 0 from creation and a 0 set here look the same in the
// record.
int orvoLogSetMsgAuditOutcome(LogMessage *m, int32_t v) {
    if (m == nullptr) return kInvalidArg;
    m->auditOutcome = v;
    return 0;
}

int orvoLogSetMsgContextAttrToken(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::contextAttrToken, t); }
int orvoLogSetMsgDebugAttrWho(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::debugWho, t); }
int orvoLogSetMsgDiagAttrWho(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::diagWho, t); }
int orvoLogSetMsgAppAttrWho(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::appWho, t); }
int orvoLogSetMsgText(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::text, t); }
int orvoLogSetMsgDefaultText(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::defaultText, t); }
int orvoLogSetMsgAuditWho(LogMessage *m, const char *t) { return setTextField(m, &LogMessage::auditWhoText, t); }

// The record takes over the LIS itself, not a copy, and destroys it on replacement or with the
// record. When the record is null the LIS is not taken and stays with the caller. A null LIS
// clears the field.
int orvoLogSetMsgLis(LogMessage *m, LIS *lis) {
    if (m == nullptr) return kInvalidArg;
    // Setting the LIS already held must not destroy it, or the record would keep a dangling
    // pointer.
    if (m->lis != lis) orvoLisDestroy(m->lis);
    m->lis = lis;
    return 0;
}

int orvoLogGetMsgType(const LogMessage *m, int32_t *v) { return getField(m, &LogMessage::type, ORVOLOG_HAS_TYPE, v); }
int orvoLogGetMsgTimestamp(const LogMessage *m, int64_t *v) { return getField(m, &LogMessage::timestamp, ORVOLOG_HAS_TIMESTAMP, v); }
int orvoLogGetMsgProductId(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::productId, ORVOLOG_HAS_PRODUCT, v); }
int orvoLogGetMsgOriginatorId(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::originatorId, ORVOLOG_HAS_ORIGINATOR, v); }
int orvoLogGetMsgPid(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::pid, ORVOLOG_HAS_PID, v); }
int orvoLogGetMsgTid(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::tid, ORVOLOG_HAS_TID, v); }
int orvoLogGetMsgFid(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::fid, ORVOLOG_HAS_FID, v); }
int orvoLogGetMsgDebugLevel(const LogMessage *m, int32_t *v) { return getField(m, &LogMessage::debugLevel, ORVOLOG_HAS_DEBUG_LEVEL, v); }
int orvoLogGetMsgDiagLevel(const LogMessage *m, int32_t *v) { return getField(m, &LogMessage::diagLevel, ORVOLOG_HAS_DIAG_LEVEL, v); }
int orvoLogGetMsgAppAttrSeverity(const LogMessage *m, int32_t *v) { return getField(m, &LogMessage::severity, ORVOLOG_HAS_SEVERITY, v); }
int orvoLogGetMsgContextToken(const LogMessage *m, uint32_t *v) { return getField(m, &LogMessage::contextToken, ORVOLOG_HAS_CONTEXT, v); }

int orvoLogGetMsgContextAttrToken(const LogMessage *m, const char **t) { return getText(m, &LogMessage::contextAttrToken, t); }
int orvoLogGetMsgDebugAttrWho(const LogMessage *m, const char **t) { return getText(m, &LogMessage::debugWho, t); }
int orvoLogGetMsgDiagAttrWho(const LogMessage *m, const char **t) { return getText(m, &LogMessage::diagWho, t); }
int orvoLogGetMsgAppAttrWho(const LogMessage *m, const char **t) { return getText(m, &LogMessage::appWho, t); }
int orvoLogGetMsgText(const LogMessage *m, const char **t) { return getText(m, &LogMessage::text, t); }

// The LIS is lent and stays owned by the record, so it must not be used after orvoLogSetMsgLis
// replaces it or the record is destroyed.
int orvoLogGetMsgLis(const LogMessage *m, const LIS **lis) {
    if (m == nullptr || lis == nullptr) return kInvalidArg;
    if (m->lis == nullptr) return kNotSet;
    *lis = m->lis;
    return 0;
}

}  // extern "C"
