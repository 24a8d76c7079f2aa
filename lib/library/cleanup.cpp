// orvoLog_cleanup: the release of what the library keeps for the process,
// from each layer below in turn.
#include <cstdint>

#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>

#include "formatter/formatter.h"
#include "orvoLogFormatMsg.h"
#include "resources/resources.h"

extern "C" ORVOLOG_API void orvoLog_cleanup(int32_t icuFlag) {
    // Only what a request has opened is closed, and its slot emptied so the
    // closed bundle is never handed out again; a later request opens anew.
    orvolog::ReleaseAuditFormats();
    ures_close(orvolog::TakeLoggingBundle());
    orvolog::ReleaseKeptTexts();
    // The kept zone entries go every time, as every other kept block does.
    orvolog::ReleaseZoneCache();
    if (icuFlag == 1) {
        // ICU requires every ICU object closed before it releases its data.
        ucnv_close(orvolog::TakeDefaultConverter());
        u_cleanup();
    }
}
