// Localization libraries: each named library is loaded at most once per
// registry, its four entry points resolved, and shared among the localizers
// that name it by a use count. The count changes only under the core's common
// lock; the last give-back unloads the library, but its node stays listed
// until the registry is emptied.
#include <cstring>

#include "common/core_alloc.h"
#include "common/lists.h"
#include "localizers/localizers.h"

namespace orvolog {
namespace {

constexpr char kRaiseTag[] = "FindL10nLibNode()";
constexpr char kLowerTag[] = "L10nLibUnload()";

// Names compare byte for byte through the terminating NUL: letter case counts
// and nothing is normalised, so a library is shared only under the exact name
// the core registered.
auto LibraryNamed(const char *name) {
    return [name](const L10nLibNode *node) { return std::strcmp(node->name, name) == 0; };
}

void TakeUse(L10nLibNode *node) {
    orvoLockCommon(kRaiseTag);
    ++node->useCount;
    orvoUnlockCommon(kRaiseTag);
}

// Gives back what SharedLibLoad handed out for a node that never got into the
// list, so that a failed or lost attempt leaves nothing loaded or allocated.
void DropUnlisted(void *library, char *registeredName) {
    if (library != nullptr) SharedLibUnload(library);
    orvoLogFree(registeredName);
}

template <typename EntryPoint>
void Resolve(void *library, const char *symbol, EntryPoint *slot) {
    void *address = nullptr;
    SharedLibResolveFunc(library, symbol, &address);
    *slot = reinterpret_cast<EntryPoint>(address);
}

// Every entry point is looked up before any is tested; only the slots count,
// not the statuses of the lookups.
bool ResolveEntryPoints(L10nLibNode *node) {
    Resolve(node->library, "orvoExtOpenCatalog", &node->openCatalog);
    Resolve(node->library, "orvoExtCloseCatalog", &node->closeCatalog);
    Resolve(node->library, "orvoExtFormatMessage", &node->formatMessage);
    Resolve(node->library, "orvoExtFreeFormatMessage", &node->freeFormatMessage);
    return node->openCatalog != nullptr && node->closeCatalog != nullptr &&
           node->formatMessage != nullptr && node->freeFormatMessage != nullptr;
}

// Loads name and puts its node in at the head of the library list, where a
// lookup walking from seen found no node of that name.
//
// The node is complete before it goes in: its entry points are resolved, and
// a library lacking one is given back at once (unloaded, handle null, count
// 0), so no other thread can find a node whose library is loaded but cannot
// serve. Such a node is still listed, and the call gives 37.
//
// When another thread put in a node of the same name meanwhile, this one is
// dropped and the caller shares that node, as a lookup would have given it.
int AddL10nLibNodeAbove(LocalizerRegistry *registry, const char *name, L10nLibNode *seen,
                        L10nLibNode **node) {
    void *library = nullptr;
    char *registeredName = nullptr;
    if (SharedLibLoad(&library, name, &registeredName) != 0) return ORVOLOG_E_L10N_LIB;

    auto *added = AllocLineAligned<L10nLibNode>();
    if (added == nullptr) {
        DropUnlisted(library, registeredName);
        return ORVOLOG_E_NO_MEMORY;
    }
    added->name = registeredName;
    added->library = library;
    added->useCount = 1;
    const int status = ResolveEntryPoints(added) ? ORVOLOG_OK : ORVOLOG_E_L10N_LIB;
    if (status != ORVOLOG_OK) L10nLibUnload(added);

    L10nLibNode *listed =
        InsertAtListHead(&registry->l10nLibs, seen, added, LibraryNamed(registeredName));
    if (listed != added) {
        DropUnlisted(added->library, added->name);
        FreeLineAligned(added);
        TakeUse(listed);
        *node = listed;
        return ORVOLOG_OK;
    }
    if (status != ORVOLOG_OK) return status;
    *node = added;
    return ORVOLOG_OK;
}

}  // namespace

int FindL10nLibNode(L10nLibNode *head, const char *name, L10nLibNode **node) {
    if (name == nullptr || node == nullptr) return ORVOLOG_E_INVALID_ARG;
    *node = nullptr;
    L10nLibNode *found = FindInList(head, LibraryNamed(name));
    if (found == nullptr) return ORVOLOG_E_FAILED;
    // A released node (handle null) is given out all the same: its holders
    // see the null handle and treat the library as unavailable.
    TakeUse(found);
    *node = found;
    return ORVOLOG_OK;
}

int AddL10nLibNode(LocalizerRegistry *registry, const char *name, L10nLibNode **node) {
    if (registry == nullptr || name == nullptr || node == nullptr) return ORVOLOG_E_INVALID_ARG;
    return AddL10nLibNodeAbove(registry, name, LoadListHead(&registry->l10nLibs), node);
}

int L10nLibLoad(LocalizerRegistry *registry, const char *name, L10nLibNode **node) {
    if (registry == nullptr || name == nullptr || node == nullptr) return ORVOLOG_E_INVALID_ARG;
    L10nLibNode *seen = LoadListHead(&registry->l10nLibs);
    L10nLibNode *found = nullptr;
    if (FindL10nLibNode(seen, name, &found) != ORVOLOG_OK &&
        AddL10nLibNodeAbove(registry, name, seen, &found) != ORVOLOG_OK)
        return ORVOLOG_E_L10N_LIB;
    *node = found;
    return ORVOLOG_OK;
}

int L10nLibUnload(L10nLibNode *node) {
    if (node == nullptr) return ORVOLOG_E_INVALID_ARG;
    orvoLockCommon(kLowerTag);
    const uint32_t remaining = --node->useCount;
    orvoUnlockCommon(kLowerTag);
    // The decision rests on the count as lowered under the lock; unloading
    // itself happens outside it. A released node's holder gives back a null
    // handle, which the core ignores; the handle is only written when it
    // changes, so readers of a released node never meet a write.
    if (remaining == 0) {
        void *library = node->library;
        SharedLibUnload(library);
        if (library != nullptr) node->library = nullptr;
    }
    return ORVOLOG_OK;
}

}  // namespace orvolog
