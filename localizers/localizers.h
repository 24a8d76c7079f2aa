// Localizers: localization libraries shared by use count, one localizer per
// product and originator with its catalogs. What the line formatter calls;
// GetDisplaySingleShortName and RemoveAllLocalizers are exported.
//
// One registry may be used from several threads at once. Its lists stay
// singly linked, newest first; a new node is put in at the head by
// compare-and-swap after a re-check of the entries that arrived meanwhile, so
// a pair keeps exactly one localizer and a locale exactly one catalog. A
// lookup that finds its node takes no lock. RemoveAllLocalizers must not
// overlap any other use of the registry.
#ifndef ORVOLOG_LOCALIZERS_H
#define ORVOLOG_LOCALIZERS_H

#include <cstdint>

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

// One catalog per locale of a localizer.
struct CatalogNode {
    char *locale;    // null: opened without a locale
    char *timeZone;  // the zone of the first opening, never compared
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
    L10nLibNode *library;  // holds one use, or null
    CatalogNode *catalogs;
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
int FindCatalogNode(CatalogNode *head, const char *locale, CatalogNode **catalog);
int OpenCatalogNode(LocalizerNode *localizer, const char *locale, const char *timeZone,
                    CatalogNode **catalog);
int CloseAllCatalogs(LocalizerNode *localizer);

// Renders lis through the localizer of the pair: 0 with a text owned by the
// localization library in *text (null on entry), to be handed back with
// LocalizerFreeFormatMessage; else 3, 6, 37, 38 or the library's status.
int LocalizerFormatMessage(LocalizerRegistry *registry, uint32_t productId,
                           uint32_t originatorId, const char *locale,
                           const char *timeZone, const char *resourceDir,
                           const LIS *lis, const LocalizationOverride *override_,
                           char **text);
int LocalizerFreeFormatMessage(LocalizerRegistry *registry, uint32_t productId,
                               uint32_t originatorId, char *text);

}  // namespace orvolog

#endif  // ORVOLOG_LOCALIZERS_H
