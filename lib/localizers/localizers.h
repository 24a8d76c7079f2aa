// Localizers: localization libraries shared by use count, one localizer per
// product and originator with its catalogs. What the line formatter calls;
// GetDisplaySingleShortName and RemoveAllLocalizers are exported.
//
// One registry may be used from several threads at once. Its lists stay
// singly linked, newest first; a new node is put in at the head by
// compare-and-swap, and a lost swap re-checks the entries that arrived
// meanwhile, so a library name keeps exactly one node, a pair exactly one
// localizer and a locale and time zone exactly one catalog: a node that lost
// to an equal one is discarded and the winner used. Two threads that create the same
// localizer at once may both read its configuration; one thread reads it
// once. A lookup that finds its node takes no lock. RemoveAllLocalizers must
// not overlap any other use of the registry.
#ifndef ORVOLOG_LOCALIZERS_H
#define ORVOLOG_LOCALIZERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvoLogFormatMsg.h"
#include "orvoLogL10nPlugin.h"

struct LIS;

// One localization library per registered name.
struct L10nLibNode {
    char *name;                               // as SharedLibLoad registered it
    void *library;                            // null once unloaded
    orvoExtOpenCatalogFn openCatalog;
    orvoExtCloseCatalogFn closeCatalog;
    orvoExtFormatMessageFn formatMessage;
    orvoExtFreeFormatMessageFn freeFormatMessage;
    uint32_t useCount;                        // changed under the common lock
    L10nLibNode *next;
};

// One catalog per locale and time zone of a localizer: the pair is its key,
// and the catalog was opened with that zone, so that the dates of its texts
// are in the zone of the calls it serves, whichever call opened it.
struct CatalogNode {
    char *locale;    // null: opened without a locale
    char *timeZone;  // null: opened without a zone
    orvoExtCatalog catalog;
    CatalogNode *next;
};

// One localizer per product and originator.
struct LocalizerNode {
    uint32_t productId;
    uint32_t originatorId;
    char *resourceName;
    char *resourceDir;
    char *productShortName;
    char *originatorShortName;
    size_t productShortNameLength;  // of each short name, 0 without one
    size_t originatorShortNameLength;
    L10nLibNode *library;  // holds one use, or null
    CatalogNode *catalogs;
    // The status of reading the pair's configuration when the localizer was
    // made: 0, also for one made from an override. A localizer whose
    // configuration could not be read keeps only its ids and stays, so that
    // the configuration is not read again; every request for it gives 6,
    // whichever request made it.
    int configStatus;
    LocalizerNode *next;
};

namespace orvolog {

// Localization libraries.
int L10nLibLoad(LocalizerRegistry *registry, const char *name, L10nLibNode **node);
int L10nLibUnload(L10nLibNode *node);
int FindL10nLibNode(L10nLibNode *head, const char *name, L10nLibNode **node);
int AddL10nLibNode(LocalizerRegistry *registry, const char *name, L10nLibNode **node);

// Localizers and catalogs.
int GetLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                 const char *resourceDir, const LocalizationOverride *override_,
                 LocalizerNode **localizer);
int CreateLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                    const char *resourceDir, const LocalizationOverride *override_);
int FindLocalizerNode(LocalizerNode *head, uint32_t productId, uint32_t originatorId,
                      LocalizerNode **localizer);
int FindCatalogNode(CatalogNode *head, const char *locale, const char *timeZone,
                    CatalogNode **catalog);
int OpenCatalogNode(LocalizerNode *localizer, const char *locale, const char *timeZone,
                    CatalogNode **catalog);
int CloseAllCatalogs(LocalizerNode *localizer);

// The pair's localizer, made on first use with resourceDir and override_: 0
// with it in *localizer; 3 for a null registry or an invalid pair, 6 when it
// cannot be made or its configuration could not be read (on every call). A line looks it up once for its short names and its body.
int FindPairLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                      const char *resourceDir, const LocalizationOverride *override_,
                      LocalizerNode **localizer);

// Renders lis through localizer: 0 with a text owned by the localization
// library in *text (null on entry), to be handed back with
// LocalizerGiveBack; else 37, 38 or the library's status.
int LocalizerRender(LocalizerNode *localizer, const char *locale, const char *timeZone,
                    const LIS *lis, char **text);
// Hands text back to the library of localizer: 0, or 37 when the library is
// gone.
int LocalizerGiveBack(LocalizerNode *localizer, char *text);

// The product (item 263) or originator (any other item) short name of
// localizer (NUL-terminated), or a null view.
std::string_view LocalizerShortName(const LocalizerNode *localizer, uint16_t item);

// FindPairLocalizer and LocalizerRender in one: 0 with the library's text,
// else 3, 6, 37, 38 or the library's status.
int LocalizerFormatMessage(LocalizerRegistry *registry, uint32_t productId,
                           uint32_t originatorId, const char *locale,
                           const char *timeZone, const char *resourceDir,
                           const LIS *lis, const LocalizationOverride *override_,
                           char **text);
// Hands a text back through the pair's existing localizer (a lookup only).
int LocalizerFreeFormatMessage(LocalizerRegistry *registry, uint32_t productId,
                               uint32_t originatorId, char *text);

}  // namespace orvolog

#endif  // ORVOLOG_LOCALIZERS_H
