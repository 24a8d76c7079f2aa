// Localized header fields and the LIS body. Their places in the line are
// fixed by the line formatter; the localized texts come with the resources
// and localizers subsystems.
#include "formatter.h"

namespace orvolog {

void AppendMsgTypeLabel(const LineRequest &) {}
void AppendShortName(const LineRequest &, uint16_t) {}
void AppendContextTitle(char *, size_t, const LogMessage *, const char *, const ContextTitleList *) {}
void AppendContextAttrToken(const LineRequest &) {}
void AppendSeverityLabel(const LineRequest &) {}

int RenderLisBody(const LineRequest &, const LIS *, char **body) {
    *body = nullptr;
    return ORVOLOG_OK;
}

}  // namespace orvolog
