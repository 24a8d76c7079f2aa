// Localized header fields and the LIS body of a line: labels from the
// logging bundle, short names and rendered texts from the registry's
// localizers, audit texts from the bundle's audit table, and the bracketed
// failure text when a text cannot be rendered.
#include <clocale>
#include <cstring>

#include "common/core_alloc.h"
#include "formatter/formatter.h"
#include "localizers/localizers.h"
#include "resources/resources.h"

namespace orvolog {
namespace {

// A locale name is cut to this length in the failure text, so that with the
// fixed parts, any text id and the default text it fits its blocks.
constexpr int kFailureLocaleMax = 469;
constexpr size_t kFailureReserve = 512;

using LabelText = std::string_view (*)(const char *locale, int32_t value);

// "[label] " for values that have a label; any other value shows as its
// number, so that a reader still sees what the record holds. The labels are
// the process's kept texts: nothing is allocated for them.
void AppendLabel(const LineRequest &request, LabelText labelText, int32_t value) {
    HeaderRun out(request.header);
    if (const std::string_view label = labelText(request.locale, value); label.data() != nullptr) {
        out.appendBracketed(label);
    } else {
        out.append('[');
        out.appendNumber(value);
        out.append("] ");
    }
}

void AppendMissingContextLabel(const LineRequest &request) {
    HeaderRun(request.header).appendBracketed(MissingContextLabel(request.locale));
}

struct IdPair {
    uint32_t productId = 0;
    uint32_t originatorId = 0;
};

// Read from the message once a line (an id the record lacks is 0).
IdPair MessagePair(const LineRequest &request) {
    PairLocalizer &own = request.messageLocalizer;
    if (!own.pairRead) {
        orvoLogGetMsgProductId(request.message, &own.productId);
        orvoLogGetMsgOriginatorId(request.message, &own.originatorId);
        own.pairRead = true;
    }
    return {own.productId, own.originatorId};
}

// The pair whose localizer renders the body: the override's when it has
// settings, else the message's own.
IdPair BodyPair(const LineRequest &request) {
    if (request.override_ != nullptr && request.override_->settings != nullptr)
        return {request.override_->settings->productId, request.override_->settings->originatorId};
    return MessagePair(request);
}

// "[who] [SUCCESS] text" or "[who] [FAIL] text", in pieces that go straight
// into the line. A message without audit who text is framed as if it were
// empty.
void FrameAuditText(const LogMessage *message, char *auditText, LineBody &body) {
    body.own(auditText);
    body.add("[");
    body.add(message->auditWhoText != nullptr ? message->auditWhoText : "");
    body.add(message->auditOutcome == 0 ? "] [SUCCESS] " : "] [FAIL] ");
    body.add(auditText);
}

// "[<status text> Locale=<locale>; TextId=<id>; DefaultMsg=<default>]", or
// null when its block cannot be allocated.
char *MakeFailureText(const LineRequest &request, const LIS *lis, int status) {
    CoreText statusText;
    orvoLogGetErrorMessage(status, statusText.out());
    const char *defaultText = request.message->defaultText;
    const size_t defaultLength = defaultText != nullptr ? std::strlen(defaultText) : 0;
    const char *shown = statusText ? statusText.get() : "";
    size_t statusLength = std::strlen(shown);
    // The not-found status text ends in a line break; one record stays one
    // line, so the failure text embeds the status text without it.
    while (statusLength != 0 && (shown[statusLength - 1] == '\n' || shown[statusLength - 1] == '\r'))
        --statusLength;
    const size_t size = defaultLength + kFailureReserve + statusLength;
    char *failure = static_cast<char *>(AllocZeroed(size, 1));
    if (failure == nullptr) return nullptr;
    fstrncat(failure, size, "[%.*s", static_cast<int>(statusLength), shown);
    statusText.reset();

    const char *locale = request.locale != nullptr ? request.locale : std::setlocale(LC_ALL, nullptr);
    const size_t scratchSize = defaultLength + kFailureReserve;
    CoreText scratch(static_cast<char *>(AllocZeroed(scratchSize, 1)));
    if (scratch) {
        fstrncat(scratch.get(), scratchSize, " Locale=%.*s; TextId=%lu; DefaultMsg=%s", kFailureLocaleMax,
                 locale != nullptr ? locale : "", static_cast<unsigned long>(lis->textId),
                 defaultText != nullptr ? defaultText : "");
        fstrncat(failure, size, "%s", scratch.get());
    }
    fstrncat(failure, size, "]");
    return failure;
}

bool SamePair(const IdPair &a, const IdPair &b) {
    return a.productId == b.productId && a.originatorId == b.originatorId;
}

// The localizer of a pair, made as the body would make it: with the call's
// resource folder, and with the override's settings when they name this
// pair. The message's own pair, once found, is kept for the rest of the
// line, so its short names and its body share one lookup. A lookup that
// failed is not kept: it fails alike the next time (a pair whose
// configuration cannot be read gives 6 to every lookup, the first included).
int LocalizerOfPair(const LineRequest &request, const IdPair &pair, LocalizerNode **localizer) {
    const IdPair body = BodyPair(request);
    const LocalizationOverride *override_ = SamePair(pair, body) ? request.override_ : nullptr;
    const bool ownPair = SamePair(pair, MessagePair(request));
    PairLocalizer &kept = request.messageLocalizer;
    if (ownPair && kept.node != nullptr) {
        *localizer = kept.node;
        return ORVOLOG_OK;
    }
    const int status = FindPairLocalizer(request.registry, pair.productId, pair.originatorId,
                                         request.resourceDir, override_, localizer);
    if (ownPair && status == ORVOLOG_OK) kept.node = *localizer;
    return status;
}

}  // namespace

void AppendMsgTypeLabel(const LineRequest &request) {
    AppendLabel(request, MsgTypeLabel, request.msgType);
}

// Always the message's own pair, never an override's.
void AppendShortName(const LineRequest &request, uint16_t item) {
    LocalizerNode *localizer = nullptr;
    if (LocalizerOfPair(request, MessagePair(request), &localizer) != ORVOLOG_OK) return;
    if (const std::string_view name = LocalizerShortName(localizer, item); name.data() != nullptr) {
        HeaderRun out(request.header);
        out.append(name);
        out.append(' ');
    }
}

void AppendContextTitle(const LineRequest &request) {
    uint32_t token = 0;
    orvoLogGetMsgContextToken(request.message, &token);
    if (token != 0 && request.contextTitles != nullptr) {
        const ContextTitleEntry *entry = SearchContextTitleInList(request.message, 0, token, request.contextTitles);
        if (entry != nullptr && entry->title != nullptr) {
            HeaderRun(request.header).appendBracketed(entry->title);
            return;
        }
    }
    AppendMissingContextLabel(request);
}

void AppendContextAttrToken(const LineRequest &request) {
    const char *token = nullptr;
    orvoLogGetMsgContextAttrToken(request.message, &token);
    if (token != nullptr) HeaderRun(request.header).appendBracketed(token);
    else AppendMissingContextLabel(request);
}

// Application messages only, and only when the record has a severity.
void AppendSeverityLabel(const LineRequest &request) {
    if (request.msgType != ORVOLOG_MSG_APPLICATION) return;
    int32_t severity = 0;
    if (orvoLogGetMsgAppAttrSeverity(request.message, &severity) != 0) return;
    AppendLabel(request, SeverityLabel, severity);
}

LineBody::~LineBody() {
    if (libraryText_ != nullptr) LocalizerGiveBack(localizer_, libraryText_);
}

int RenderLisBody(const LineRequest &request, const LIS *lis, LineBody &body) {
    if (request.msgType == ORVOLOG_MSG_AUDIT) {
        char *auditText = nullptr;
        const int status = GetAuditMessageText(request.locale, lis, &auditText);
        if (status != ORVOLOG_OK) {
            orvoLogFree(auditText);
            return status;  // no line without its audit text
        }
        FrameAuditText(request.message, auditText, body);
        return ORVOLOG_OK;
    }

    // Without a registry no localization library can render the text.
    int status = ORVOLOG_E_L10N_LIB;
    if (request.registry != nullptr) {
        LocalizerNode *localizer = nullptr;
        char *text = nullptr;
        status = LocalizerOfPair(request, BodyPair(request), &localizer);
        if (status == ORVOLOG_OK)
            status = LocalizerRender(localizer, request.locale, request.timeZone, lis, &text);
        if (status == ORVOLOG_OK && text != nullptr) {
            // Copied straight into the line, then handed back to its library.
            body.handBack(localizer, text);
            body.add(text);
            return ORVOLOG_OK;
        }
    }
    // A type-5 message has no line without its rendered text. Where no status
    // says why (the localizer reported success without a text), it gets 1.
    if (request.msgType == ORVOLOG_MSG_UNLABELLED) return status != ORVOLOG_OK ? status : ORVOLOG_E_FAILED;
    // A failure text that cannot be allocated leaves the line without a body.
    if (char *failure = MakeFailureText(request, lis, status)) {
        body.own(failure);
        body.add(failure);
    }
    return ORVOLOG_OK;
}

}  // namespace orvolog
