// Shared-library loading and the process-wide common lock, with the call
// counters that tests read.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include "core_internal.h"

namespace {

// Counts the lock and unlock calls of each tag. One mutex guards both maps, and it is separate
// from commonLock, so a test can read the counts while another thread holds the common lock.
struct TagCounts {
    std::mutex mutex;
    std::map<std::string, long> locks, unlocks;
};

// A local static is built on first use, once even if threads race, so a lock taken during another
// file's static initialization still finds it ready.
TagCounts &tagCounts() {
    static TagCounts instance;
    return instance;
}

// which picks the map to bump. A null tag is replaced because std::string cannot be built from
// null; a tag not seen before starts at zero.
void countTag(std::map<std::string, long> TagCounts::*which, const char *tag) {
    TagCounts &counts = tagCounts();
    std::lock_guard<std::mutex> guard(counts.mutex);
    ++(counts.*which)[tag != nullptr ? tag : ""];
}

// Uses find rather than [], so asking about an unseen tag yields 0 without adding an entry.
long tagCount(std::map<std::string, long> TagCounts::*which, const char *tag) {
    TagCounts &counts = tagCounts();
    std::lock_guard<std::mutex> guard(counts.mutex);
    auto found = (counts.*which).find(tag != nullptr ? tag : "");
    return found == (counts.*which).end() ? 0 : found->second;
}

// Not recursive: a thread holding it must not call orvoLockCommon again, and the thread that
// locked it must be the one to unlock.
std::mutex commonLock;

#if defined(_WIN32)
void *openLibrary(const char *name) { return reinterpret_cast<void *>(LoadLibraryA(name)); }
#else
// RTLD_NOW makes an unresolved symbol fail the load here instead of a later call; RTLD_LOCAL keeps
// the library's symbols from satisfying those of libraries loaded afterwards.
void *openLibraryAt(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

// A bare name (no folder part) is looked for beside the core itself first, so
// a program finds the libraries installed with the core without a search path
// of its own (and whatever wraps dlopen, such as a sanitizer's runtime); then
// through the system loader's search.
void *openLibrary(const char *name) {
    char beside[4096];
    if (std::strchr(name, '/') == nullptr && orvolog::core::ownFolder(beside, sizeof beside)) {
        const size_t folderLength = std::strlen(beside);
        // Appends in place: with "/opt/x" in beside, "/liba.so" is written from index 6 over the
        // old terminator.
        const int length = std::snprintf(beside + folderLength, sizeof beside - folderLength, "/%s", name);
        // A path that was cut short could name a different file, so it is not tried.
        if (length > 0 && static_cast<size_t>(length) < sizeof beside - folderLength)
            if (void *library = openLibraryAt(beside)) return library;
    }
    return openLibraryAt(name);
}
#endif

}  // namespace

namespace orvolog::core {

// Asks the loader which module holds this function's own address, then cuts that path at its last
// separator, so the result has no trailing one. On false the buffer may already have been written
// to.
bool ownFolder(char *folder, size_t capacity) {
#if defined(_WIN32)
    HMODULE core = nullptr;
    wchar_t wide[32768];
    // UNCHANGED_REFCOUNT means the handle is borrowed, so no FreeLibrary is due on any path.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownFolder), &core))
        return false;
    const DWORD wideLength = GetModuleFileNameW(core, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]));
    // A length equal to the buffer size means the path was truncated.
    if (wideLength == 0 || wideLength >= sizeof wide / sizeof wide[0]) return false;
    // The native (ANSI) code page, as every other path text of the system.
    const int length = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(wideLength), folder,
                                           static_cast<int>(capacity) - 1, nullptr, nullptr);
    if (length <= 0) return false;
    // Given an explicit length, the conversion adds no terminator; the capacity - 1 above reserves
    // its byte.
    folder[length] = '\0';
    char *folderEnd = std::strrchr(folder, '\\');
#else
    Dl_info core{};
    if (dladdr(reinterpret_cast<void *>(&ownFolder), &core) == 0 || core.dli_fname == nullptr) return false;
    const int length = std::snprintf(folder, capacity, "%s", core.dli_fname);
    if (length <= 0 || static_cast<size_t>(length) >= capacity) return false;
    char *folderEnd = std::strrchr(folder, '/');
#endif
    if (folderEnd == nullptr) return false;
    *folderEnd = '\0';
    return true;
}


}  // namespace orvolog::core

using orvolog::core::countCall;

extern "C" {

// Returns 3 for a null argument, 1 if the library won't load, 4 if the name can't be copied. Both
// outputs are written only on success.
int SharedLibLoad(void **handle, const char *name, char **key) {
    countCall(ORVOLOG_COUNT_LIB_LOAD);
    if (handle == nullptr || name == nullptr || key == nullptr) return 3;
    void *library = openLibrary(name);
    if (library == nullptr) return 1;
    char *registered = orvoLogSafeStrdup(name);
    if (registered == nullptr) {
        // Undoes the load, and so also counts as an unload.
        SharedLibUnload(library);
        return 4;
    }
    *handle = library;
    *key = registered;
    return 0;
}

int SharedLibResolveFunc(void *handle, const char *symbol, void **entry) {
    // entry is checked alone first so that it can be cleared before any other failure returns.
    if (entry == nullptr) return 3;
    *entry = nullptr;
    if (handle == nullptr || symbol == nullptr) return 3;
#if defined(_WIN32)
    *entry = reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
#else
    *entry = dlsym(handle, symbol);
#endif
    return *entry != nullptr ? 0 : 1;
}

// A null handle is a successful no-op, though still counted.
int SharedLibUnload(void *handle) {
    countCall(ORVOLOG_COUNT_LIB_UNLOAD);
    if (handle == nullptr) return 0;
#if defined(_WIN32)
    return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : 1;
#else
    return dlclose(handle) == 0 ? 0 : 1;
#endif
}

int orvoLockCommon(const char *tag) {
    // Counting follows the acquisition, so a thread still waiting is not counted.
    commonLock.lock();
    countCall(ORVOLOG_COUNT_LOCK);
    countTag(&TagCounts::locks, tag);
    return 0;
}

int orvoUnlockCommon(const char *tag) {
    // Counted while still holding the lock, so the next holder already sees this unlock.
    countCall(ORVOLOG_COUNT_UNLOCK);
    countTag(&TagCounts::unlocks, tag);
    commonLock.unlock();
    return 0;
}

long orvoLogTestCount(enum orvoLogCounter counter) {
    return counter < ORVOLOG_COUNTER_COUNT ? orvolog::core::countOf(counter) : 0;
}

long orvoLogTestLockCount(const char *tag) { return tagCount(&TagCounts::locks, tag); }

long orvoLogTestUnlockCount(const char *tag) { return tagCount(&TagCounts::unlocks, tag); }

// Leaves commonLock alone: a lock held across the reset adds only its unlock to the new counts.
void orvoLogTestResetCounters(void) {
    orvolog::core::resetCallCounts();
    TagCounts &counts = tagCounts();
    std::lock_guard<std::mutex> guard(counts.mutex);
    counts.locks.clear();
    counts.unlocks.clear();
}

}  // extern "C"
