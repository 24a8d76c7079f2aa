// Log handles: an embedded localizer registry, which the formatting library
// fills, and the context-title list, token to title.
#include <cstring>

#include "orvoLogHost.h"

extern "C" {

// Creates and frees handles and keeps each handle's context titles in a singly linked list, whose
// entries and title texts the handle owns. Adding replaces the title of a known token or prepends
// a new entry, and a lookup walks from the head and returns an entry that still belongs to the
// list. Nothing here locks the list.
LogHandle *orvoLogCreateHandle(void) {
    auto *handle = static_cast<LogHandle *>(orvoLogMalloc(sizeof(LogHandle)));
    if (handle != nullptr) std::memset(handle, 0, sizeof *handle);
    return handle;
}

// The registry's contents are not released here, only the memory embedded in the handle.
void orvoLogDestroyHandle(LogHandle *handle) {
    if (handle == nullptr) return;
    for (ContextTitleEntry *entry = handle->contextTitles.head; entry != nullptr;) {
        ContextTitleEntry *next = entry->next;
        orvoLogFree(entry->title);
        orvoLogFree(entry);
        entry = next;
    }
    orvoLogFree(handle);
}

int orvoLogAddContextTitle(LogHandle *handle, uint32_t token, const char *title) {
    if (handle == nullptr || title == nullptr) return 3;
    // Copied before the search, so a failed copy leaves the old title in place and title may even
    // be the entry's own text.
    char *copy = orvoLogSafeStrdup(title);
    if (copy == nullptr) return 4;
    for (ContextTitleEntry *entry = handle->contextTitles.head; entry != nullptr; entry = entry->next) {
        if (entry->token == token) {
            orvoLogFree(entry->title);
            entry->title = copy;
            return 0;
        }
    }
    auto *entry = static_cast<ContextTitleEntry *>(orvoLogMalloc(sizeof(ContextTitleEntry)));
    if (entry == nullptr) {
        // The copy is not linked to any entry yet, so nothing else would free it.
        orvoLogFree(copy);
        return 4;
    }
    entry->token = token;
    entry->title = copy;
    entry->next = handle->contextTitles.head;
    handle->contextTitles.head = entry;
    return 0;
}

const ContextTitleEntry *SearchContextTitleInList(const LogMessage * /*message*/, int /*flags*/,
                                                  uint32_t token, const ContextTitleList *list) {
    if (list == nullptr) return nullptr;
    for (const ContextTitleEntry *entry = list->head; entry != nullptr; entry = entry->next)
        if (entry->token == token) return entry;
    return nullptr;
}

}  // extern "C"
