// The localizer registry: one localizer per product and originator, made once
// from the core's configuration or from a caller's override, holding one use
// of its localization library and the catalogs it opened, one per locale and
// time zone. LIS texts are rendered through them and handed back to the
// library that made them; RemoveAllLocalizers tears everything down.
#include <cstring>

#include "common/core_alloc.h"
#include "common/lists.h"
#include "localizers/localizers.h"

namespace orvolog {
namespace {

// isProdIdValid is asked first, then isOrigIdValid.
bool IsPairValid(uint32_t productId, uint32_t originatorId) {
    return isProdIdValid(productId) != 0 && isOrigIdValid(originatorId) != 0;
}

// The keys of the lists, as matchers for their walks. A localizer's key is
// its pair of ids, compared as whole values.
auto LocalizerOf(uint32_t productId, uint32_t originatorId) {
    return [productId, originatorId](const LocalizerNode *localizer) {
        return localizer->originatorId == originatorId && localizer->productId == productId;
    };
}

// A null text is a key of its own: it matches only null. Other texts compare
// byte for byte.
bool SameKey(const char *kept, const char *asked) {
    if (kept == nullptr || asked == nullptr) return kept == asked;
    return std::strcmp(kept, asked) == 0;
}

// A catalog's key is its locale and its time zone: a catalog renders dates
// in the zone it was opened with, so it serves only calls of that zone.
auto CatalogFor(const char *locale, const char *timeZone) {
    return [locale, timeZone](const CatalogNode *catalog) {
        return SameKey(catalog->locale, locale) && SameKey(catalog->timeZone, timeZone);
    };
}

// A localizer can render only while it holds a library that is still loaded:
// a released library node keeps its place but has a null handle.
bool HasUsableLibrary(const LocalizerNode *localizer) {
    return localizer->library != nullptr && localizer->library->library != nullptr;
}

size_t TextLength(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// Stores a copy of text (null for null) made by duplicate in *copy; false
// when memory ran out. A catalog's key texts, compared by every worker on
// every record, are copied onto lines of their own.
bool CopyText(const char *text, char **copy, char *(*duplicate)(const char *) = orvoLogSafeStrdup) {
    *copy = duplicate(text);
    return text == nullptr || *copy != nullptr;
}

// Frees a catalog node, first closing its catalog through the owner's library
// while that is still loaded.
void FreeCatalogNode(const LocalizerNode *owner, CatalogNode *catalog) {
    if (catalog->catalog != nullptr && HasUsableLibrary(owner))
        owner->library->closeCatalog(catalog->catalog);
    FreeLineAligned(catalog->locale);
    FreeLineAligned(catalog->timeZone);
    FreeLineAligned(catalog);
}

// Gives the localizer's library use back and frees the localizer with its
// texts; its catalogs are already closed.
void FreeLocalizer(LocalizerNode *localizer) {
    if (localizer->library != nullptr) L10nLibUnload(localizer->library);
    orvoLogFree(localizer->resourceName);
    orvoLogFree(localizer->resourceDir);
    orvoLogFree(localizer->productShortName);
    orvoLogFree(localizer->originatorShortName);
    FreeLineAligned(localizer);
}

// An override's settings: copies of the resource name and folder, no short
// names, the named library if it loads. False when a copy could not be made.
bool TakeOverride(LocalizerRegistry *registry, LocalizerNode *localizer,
                  const LocalizationSettings &settings) {
    if (!CopyText(settings.l10nResource, &localizer->resourceName) ||
        !CopyText(settings.l10nResourceDir, &localizer->resourceDir))
        return false;
    L10nLibLoad(registry, settings.l10nLibrary, &localizer->library);
    return true;
}

// The pair's configuration: resource name, folder (the caller's copy of the
// resource-folder argument when there is one), short names and the named
// library if it loads. A getter that gives nothing leaves its member null.
// Gives the status of reading the configuration; on failure the localizer
// keeps only its ids. False when memory ran out (the read's or a getter's
// copy), which is no reading of the configuration: the caller registers
// nothing.
bool TakeConfiguration(LocalizerRegistry *registry, LocalizerNode *localizer, CoreText &folder, int *status) {
    orvoLogCfgRecord record{};
    *status = orvoLogReadCfg(localizer->productId, localizer->originatorId, &record);
    if (*status == ORVOLOG_E_NO_MEMORY) return false;
    if (*status != 0) return true;
    CoreText libraryName;
    bool copied = orvoLogCfgGetL10nLib(&record, libraryName.out()) != ORVOLOG_E_NO_MEMORY;
    copied = orvoLogCfgGetL10nResource(&record, &localizer->resourceName) != ORVOLOG_E_NO_MEMORY && copied;
    if (folder)
        localizer->resourceDir = folder.release();
    else
        copied = orvoLogCfgGetL10nResourceDir(&record, &localizer->resourceDir) != ORVOLOG_E_NO_MEMORY && copied;
    copied = LogCfgGetShortNames(&record, ORVOLOG_SHORT_NAME_PRODUCT, &localizer->productShortName) !=
                 ORVOLOG_E_NO_MEMORY && copied;
    copied = LogCfgGetShortNames(&record, ORVOLOG_SHORT_NAME_ORIGINATOR, &localizer->originatorShortName) !=
                 ORVOLOG_E_NO_MEMORY && copied;
    localizer->productShortNameLength = TextLength(localizer->productShortName);
    localizer->originatorShortNameLength = TextLength(localizer->originatorShortName);
    orvoLogFreeCfg(&record);
    if (!copied) return false;
    // Without a library name the load refuses the null name and the
    // localizer has no library.
    L10nLibLoad(registry, libraryName.get(), &localizer->library);
    return true;
}

}  // namespace

int FindLocalizerNode(LocalizerNode *head, uint32_t productId, uint32_t originatorId,
                      LocalizerNode **localizer) {
    if (localizer == nullptr) return ORVOLOG_E_INVALID_ARG;
    LocalizerNode *found = FindInList(head, LocalizerOf(productId, originatorId));
    if (found == nullptr) return ORVOLOG_E_FAILED;
    *localizer = found;
    return ORVOLOG_OK;
}

int FindCatalogNode(CatalogNode *head, const char *locale, const char *timeZone,
                    CatalogNode **catalog) {
    if (catalog == nullptr) return ORVOLOG_E_INVALID_ARG;
    CatalogNode *found = FindInList(head, CatalogFor(locale, timeZone));
    if (found == nullptr) return ORVOLOG_E_FAILED;
    *catalog = found;
    return ORVOLOG_OK;
}

int CreateLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                    const char *resourceDir, const LocalizationOverride *override_) {
    if (registry == nullptr || !IsPairValid(productId, originatorId)) return ORVOLOG_E_INVALID_ARG;
    LocalizerNode *seen = LoadListHead(&registry->localizers);
    LocalizerNode *existing = nullptr;
    if (FindLocalizerNode(seen, productId, originatorId, &existing) == ORVOLOG_OK)
        return existing->configStatus;

    auto *made = AllocLineAligned<LocalizerNode>();
    if (made == nullptr) return ORVOLOG_E_NO_MEMORY;
    made->productId = productId;
    made->originatorId = originatorId;

    // A copy the registry cannot make means memory ran out: nothing is
    // registered, so the next request tries again. (A configuration getter
    // that gives nothing is not a failure: its member stays null; one whose
    // copy failed is.)
    int status = ORVOLOG_OK;
    bool copied = false;
    const LocalizationSettings *settings = override_ != nullptr ? override_->settings : nullptr;
    if (settings != nullptr) {
        copied = TakeOverride(registry, made, *settings);
    } else {
        CoreText folder(orvoLogSafeStrdup(resourceDir));
        copied = resourceDir == nullptr || folder;
        copied = copied && TakeConfiguration(registry, made, folder, &status);
    }
    made->configStatus = status;
    if (!copied) {
        FreeLocalizer(made);
        return ORVOLOG_E_NO_MEMORY;
    }

    // Registered also after a failed configuration read: the ids-only
    // localizer keeps that status for every later request, and the
    // configuration is not read again. A localizer of the pair that another
    // thread registered meanwhile wins, and this one is given back.
    LocalizerNode *listed =
        InsertAtListHead(&registry->localizers, seen, made, LocalizerOf(productId, originatorId));
    if (listed != made) FreeLocalizer(made);
    return listed->configStatus;
}

int GetLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                 const char *resourceDir, const LocalizationOverride *override_,
                 LocalizerNode **localizer) {
    if (registry == nullptr || localizer == nullptr) return ORVOLOG_E_INVALID_ARG;
    LocalizerNode *found = nullptr;
    auto find = [&] {
        return FindLocalizerNode(LoadListHead(&registry->localizers), productId, originatorId,
                                 &found) == ORVOLOG_OK;
    };
    // After a creation the lookup finds the new localizer, or the one another
    // thread registered first. One whose configuration could not be read is
    // found too, and gives 6 like its creation did.
    if (!find() &&
        (CreateLocalizer(registry, productId, originatorId, resourceDir, override_) !=
             ORVOLOG_OK ||
         !find()))
        return ORVOLOG_E_NO_CONFIG;
    if (found->configStatus != ORVOLOG_OK) return ORVOLOG_E_NO_CONFIG;
    *localizer = found;
    return ORVOLOG_OK;
}

int OpenCatalogNode(LocalizerNode *localizer, const char *locale, const char *timeZone,
                    CatalogNode **catalog) {
    if (localizer == nullptr || catalog == nullptr) return ORVOLOG_E_INVALID_ARG;
    CatalogNode *seen = LoadListHead(&localizer->catalogs);
    CatalogNode *found = nullptr;
    if (FindCatalogNode(seen, locale, timeZone, &found) == ORVOLOG_OK) {
        *catalog = found;
        return ORVOLOG_OK;
    }
    if (!HasUsableLibrary(localizer)) return ORVOLOG_E_L10N_LIB;

    auto *made = AllocLineAligned<CatalogNode>();
    if (made == nullptr) return ORVOLOG_E_NO_MEMORY;
    // The key is copied before the library is asked, so that a lack of
    // memory never leaves an open catalog without its locale or zone (which
    // would file it under the null one).
    if (!CopyText(locale, &made->locale, LineAlignedStrdup) ||
        !CopyText(timeZone, &made->timeZone, LineAlignedStrdup)) {
        FreeCatalogNode(localizer, made);
        return ORVOLOG_E_NO_MEMORY;
    }
    const int status = localizer->library->openCatalog(&made->catalog, localizer->resourceName,
                                                       localizer->resourceDir, locale, timeZone);
    // Refused, or accepted without a catalog: nothing is recorded, and the
    // next request for the locale asks the library again.
    if (status != ORVOLOG_OK || made->catalog == nullptr) {
        made->catalog = nullptr;
        FreeCatalogNode(localizer, made);
        return status;
    }

    // A catalog of the locale and zone that another thread opened meanwhile
    // wins; this one is closed again.
    CatalogNode *listed =
        InsertAtListHead(&localizer->catalogs, seen, made, CatalogFor(locale, timeZone));
    if (listed != made) FreeCatalogNode(localizer, made);
    *catalog = listed;
    return ORVOLOG_OK;
}

int CloseAllCatalogs(LocalizerNode *localizer) {
    if (localizer == nullptr) return ORVOLOG_E_INVALID_ARG;
    CatalogNode *catalog = localizer->catalogs;
    localizer->catalogs = nullptr;
    while (catalog != nullptr) {
        CatalogNode *next = catalog->next;
        FreeCatalogNode(localizer, catalog);
        catalog = next;
    }
    return ORVOLOG_OK;
}

int FindPairLocalizer(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                      const char *resourceDir, const LocalizationOverride *override_,
                      LocalizerNode **localizer) {
    if (registry == nullptr || localizer == nullptr || !IsPairValid(productId, originatorId))
        return ORVOLOG_E_INVALID_ARG;
    if (GetLocalizer(registry, productId, originatorId, resourceDir, override_, localizer) != ORVOLOG_OK)
        return ORVOLOG_E_NO_CONFIG;
    return ORVOLOG_OK;
}

int LocalizerRender(LocalizerNode *localizer, const char *locale, const char *timeZone, const LIS *lis,
                    char **text) {
    if (localizer == nullptr || lis == nullptr || text == nullptr) return ORVOLOG_E_INVALID_ARG;
    if (!HasUsableLibrary(localizer)) return ORVOLOG_E_L10N_LIB;

    // Every failed opening is reported as 38; the library's status for it
    // stays inside.
    CatalogNode *catalog = nullptr;
    OpenCatalogNode(localizer, locale, timeZone, &catalog);
    if (catalog == nullptr || catalog->catalog == nullptr) return ORVOLOG_E_CATALOG;

    // The library's status reaches the line formatter unchanged.
    char *produced = nullptr;
    const int status = localizer->library->formatMessage(catalog->catalog, lis, &produced);
    if (status == ORVOLOG_OK) *text = produced;
    return status;
}

int LocalizerGiveBack(LocalizerNode *localizer, char *text) {
    if (localizer == nullptr || text == nullptr) return ORVOLOG_E_INVALID_ARG;
    if (!HasUsableLibrary(localizer)) return ORVOLOG_E_L10N_LIB;
    localizer->library->freeFormatMessage(text);
    return ORVOLOG_OK;
}

std::string_view LocalizerShortName(const LocalizerNode *localizer, uint16_t item) {
    if (localizer == nullptr) return {};
    if (item == ORVOLOG_SHORT_NAME_PRODUCT) return {localizer->productShortName, localizer->productShortNameLength};
    return {localizer->originatorShortName, localizer->originatorShortNameLength};
}

int LocalizerFormatMessage(LocalizerRegistry *registry, uint32_t productId, uint32_t originatorId,
                           const char *locale, const char *timeZone, const char *resourceDir,
                           const LIS *lis, const LocalizationOverride *override_, char **text) {
    if (lis == nullptr || text == nullptr) return ORVOLOG_E_INVALID_ARG;
    LocalizerNode *localizer = nullptr;
    const int found = FindPairLocalizer(registry, productId, originatorId, resourceDir, override_, &localizer);
    if (found != ORVOLOG_OK) return found;
    return LocalizerRender(localizer, locale, timeZone, lis, text);
}

int LocalizerFreeFormatMessage(LocalizerRegistry *registry, uint32_t productId,
                               uint32_t originatorId, char *text) {
    if (registry == nullptr || text == nullptr || !IsPairValid(productId, originatorId))
        return ORVOLOG_E_INVALID_ARG;
    // Only a lookup: handing a text back never creates a localizer. One
    // whose configuration could not be read made no text.
    LocalizerNode *localizer = nullptr;
    if (FindLocalizerNode(LoadListHead(&registry->localizers), productId, originatorId,
                          &localizer) != ORVOLOG_OK ||
        localizer->configStatus != ORVOLOG_OK)
        return ORVOLOG_E_NO_CONFIG;
    return LocalizerGiveBack(localizer, text);
}

}  // namespace orvolog

using namespace orvolog;

extern "C" {

ORVOLOG_API const char *GetDisplaySingleShortName(LocalizerRegistry *registry, uint16_t item,
                                                  uint32_t productId, uint32_t originatorId) {
    LocalizerNode *localizer = nullptr;
    if (FindPairLocalizer(registry, productId, originatorId, nullptr, nullptr, &localizer) != ORVOLOG_OK)
        return nullptr;
    return LocalizerShortName(localizer, item).data();
}

ORVOLOG_API int RemoveAllLocalizers(LocalizerRegistry *registry) {
    if (registry == nullptr) return ORVOLOG_E_INVALID_ARG;
    // Newest first. Each localizer closes its catalogs while it still holds
    // its library use, so the library is loaded for them; its give-back then
    // unloads the library when it was the last holder.
    LocalizerNode *localizer = registry->localizers;
    registry->localizers = nullptr;
    while (localizer != nullptr) {
        LocalizerNode *next = localizer->next;
        CloseAllCatalogs(localizer);
        FreeLocalizer(localizer);
        localizer = next;
    }
    // Every library was unloaded with its last give-back above; what is left
    // is the nodes and their names.
    L10nLibNode *library = registry->l10nLibs;
    registry->l10nLibs = nullptr;
    while (library != nullptr) {
        L10nLibNode *next = library->next;
        orvoLogFree(library->name);
        FreeLineAligned(library);
        library = next;
    }
    return ORVOLOG_OK;
}

}  // extern "C"
