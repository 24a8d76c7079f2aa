// Resource folder discovery and bundle opening. The folder is found in two
// attempts: ORVOLOG_RES_PATH or the folder of a located file (the marker
// "kivo_root.res" in a full folder along PATH, or the caller's hint), then
// the core's tools resource folder or the fixed folder under ProgramFiles.
// The logging bundle "kivo" is opened once and kept in a process-wide slot.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unicode/localpointer.h>
#include <unicode/ures.h>

#include "common/core_alloc.h"
#include "orvoLogFormatMsg.h"
#include "common/platform.h"
#include "resources/resources.h"

namespace {

namespace platform = orvolog::platform;

// Every path built or copied here (a PATH candidate, the located path, the
// folder, the bundle path) fits in this many bytes with its NUL; one that
// would not counts as not found.
constexpr size_t kPathCapacity = 8192;
// The current folder is read with room for this many bytes with its NUL; a
// longer one counts as unreadable.
constexpr int kCurrentFolderCapacity = 8191;
// The ProgramFiles fallback folder fits in this many bytes with its NUL.
constexpr size_t kFallbackFolderCapacity = 1028;

constexpr char kResPathVariable[] = "ORVOLOG_RES_PATH";
constexpr char kSearchListVariable[] = "PATH";
constexpr char kProgramFilesVariable[] = "ProgramFiles";
constexpr char kLoggingBundleName[] = "kivo";
constexpr char kDefaultMarker[] = "kivo_root.res";

// The logging bundle, shared by every request once one has opened it.
std::atomic<UResourceBundle *> gLoggingBundle{nullptr};

bool StartsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// printf output into a buffer of capacity bytes; false, with the buffer
// emptied, when it does not fit.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
bool FormatBounded(char *buffer, size_t capacity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < capacity) return true;
    buffer[0] = '\0';
    return false;
}

bool CopyPath(char *path, const char *text) {
    return FormatBounded(path, kPathCapacity, "%s", text);
}

// Puts the current folder and a separator in front of path (kPathCapacity
// bytes). On failure (an unreadable current folder, or a result over the
// limit) path becomes empty.
int JoinCurrentDirectory(char *path) {
    char current[kCurrentFolderCapacity];
    if (platform::CurrentFolder(current, kCurrentFolderCapacity) == nullptr) {
        path[0] = '\0';
        return ORVOLOG_E_FAILED;
    }
    const size_t headLength = std::strlen(current);
    const size_t tailLength = std::strlen(path);
    if (headLength + 1 + tailLength >= kPathCapacity) {
        path[0] = '\0';
        return ORVOLOG_E_FAILED;
    }
    std::memmove(path + headLength + 1, path, tailLength + 1);
    std::memcpy(path, current, headLength);
    path[headLength] = platform::kPathSeparator;
    return ORVOLOG_OK;
}

// Which PATH elements a search takes: every one, or only full paths (a
// relative or empty element counts from the current folder).
enum class PathElements { kEvery, kFullOnly };

// The first element + separator + name along PATH that exists and is not a
// folder. Elements are taken verbatim (blanks and quotes kept); empty ones
// are passed over, and so is a candidate over the path limit.
int SearchPathForFile(const char *name, char *path, PathElements elements) {
    path[0] = '\0';
    const char *list = std::getenv(kSearchListVariable);
    if (list == nullptr) return ORVOLOG_E_FAILED;
    for (const char *element = list;;) {
        const char *end = std::strchr(element, platform::kPathListSeparator);
        const size_t length = end != nullptr ? static_cast<size_t>(end - element) : std::strlen(element);
        platform::FileStatus status;
        if (length > 0 && length < kPathCapacity &&
            (elements == PathElements::kEvery || platform::IsFullPath(std::string_view(element, length))) &&
            FormatBounded(path, kPathCapacity, "%.*s%c%s", static_cast<int>(length), element,
                          platform::kPathSeparator, name) &&
            platform::ReadFileStatus(path, &status) == 0 &&
            (status.st_mode & platform::kFileTypeMask) != platform::kDirectoryType) {
            return ORVOLOG_OK;
        }
        if (end == nullptr) break;
        element = end + 1;
    }
    path[0] = '\0';
    return ORVOLOG_E_FAILED;
}

// The full path of name (the first rule that applies decides): a full name
// (on Windows also one with its drive, C:\dir) as it is; "./rest" and
// "../rest" joined to the current folder, unlooked for; else along PATH,
// then its last component along PATH, then the name itself if it exists,
// made full with the current folder.
int LocateFile(const char *name, char *path) {
    if (name == nullptr || path == nullptr) return ORVOLOG_E_FAILED;
    path[0] = '\0';
    if (platform::IsFullPath(name)) return CopyPath(path, name) ? ORVOLOG_OK : ORVOLOG_E_FAILED;
    if (StartsWith(name, platform::kCurrentPrefix)) {
        if (!CopyPath(path, name + std::strlen(platform::kCurrentPrefix))) return ORVOLOG_E_FAILED;
        return JoinCurrentDirectory(path);
    }
    if (StartsWith(name, platform::kParentPrefix)) {
        if (!CopyPath(path, name)) return ORVOLOG_E_FAILED;
        return JoinCurrentDirectory(path);
    }
    if (SearchPathForFile(name, path, PathElements::kEvery) == ORVOLOG_OK) return ORVOLOG_OK;
    const char *lastSeparator = std::strrchr(name, platform::kPathSeparator);
    if (lastSeparator != nullptr &&
        SearchPathForFile(lastSeparator + 1, path, PathElements::kEvery) == ORVOLOG_OK) {
        return ORVOLOG_OK;
    }
    platform::FileStatus status;
    if (platform::ReadFileStatus(name, &status) != 0) return ORVOLOG_E_FAILED;
    // Found under its own name: a relative name counts from the current
    // folder, which goes in front so that the part before the last
    // separator names the folder.
    if (!CopyPath(path, name)) return ORVOLOG_E_FAILED;
    return platform::IsFullPath(name) ? ORVOLOG_OK : JoinCurrentDirectory(path);
}

// The name to locate for a hint: a hint with a dot anywhere as it is; else
// the program "./" hint suffix, built in *built.
const char *NameToLocate(const char *hint, orvolog::CoreText &built) {
    if (std::strchr(hint, '.') != nullptr) return hint;
    const size_t size = std::strlen(platform::kCurrentPrefix) + std::strlen(hint) +
                        std::strlen(platform::kProgramSuffix) + 1;
    built.reset(static_cast<char *>(orvoLogMalloc(size)));
    if (!built) return nullptr;
    std::snprintf(built.get(), size, "%s%s%s", platform::kCurrentPrefix, hint, platform::kProgramSuffix);
    return built.get();
}

// The file whose folder is the resource folder. A caller's hint is located
// by every rule of LocateFile, as the caller asked. The default marker is
// only looked for in full folders along PATH: neither the current folder nor
// a relative or empty PATH element (which counts from it) may decide, since
// the user may stand in a folder of files from elsewhere, and ICU trusts the
// contents of the bundle it opens.
int LocateMarkerOrHint(const char *hint, char *path) {
    if (hint == nullptr) return SearchPathForFile(kDefaultMarker, path, PathElements::kFullOnly);
    orvolog::CoreText built;
    return LocateFile(NameToLocate(hint, built), path);
}

// First attempt: a copy of ORVOLOG_RES_PATH when it is set (even empty, and
// unexamined), else the folder of the located name.
int FindResourceFolder(char **folder, const char *hint) {
    if (const char *value = std::getenv(kResPathVariable)) {
        char *copy = orvoLogSafeStrdup(value);
        if (copy == nullptr) return ORVOLOG_E_FAILED;
        *folder = copy;
        return ORVOLOG_OK;
    }
    char path[kPathCapacity];
    if (LocateMarkerOrHint(hint, path) != ORVOLOG_OK) return ORVOLOG_E_FAILED;
    char *lastSeparator = std::strrchr(path, platform::kPathSeparator);
    if (lastSeparator == nullptr) return ORVOLOG_E_FAILED;
    *lastSeparator = '\0';
    char *copy = orvoLogSafeStrdup(path);
    if (copy == nullptr) return ORVOLOG_E_FAILED;
    *folder = copy;
    return ORVOLOG_OK;
}

// Second attempt: the core's tools resource folder, else the fixed folder
// under ProgramFiles. Neither is tested for existence: a wrong folder shows
// as a bundle that does not open.
int FindToolsResourceFolder(char **folder) {
    char *tools = nullptr;
    if (orvoLogCfgGetToolsResDir(&tools) == 0) {
        if (tools == nullptr) return ORVOLOG_E_FAILED;
        *folder = tools;
        return ORVOLOG_OK;
    }
    const char *programFiles = std::getenv(kProgramFilesVariable);
    char fallback[kFallbackFolderCapacity];
    if (programFiles == nullptr ||
        !FormatBounded(fallback, sizeof fallback, platform::kProgramFilesFolderFormat, programFiles)) {
        return ORVOLOG_E_FAILED;
    }
    char *copy = orvoLogSafeStrdup(fallback);
    if (copy == nullptr) return ORVOLOG_E_FAILED;
    *folder = copy;
    return ORVOLOG_OK;
}

// Opens bundleName for locale in folder (a text of the core, released here as
// soon as the bundle path is built). 7 when the bundle path would pass its
// limit, so no open is tried; else 0 with the bundle in *opened, or 8 with
// null there.
int OpenInFolder(char *folderText, const char *locale, const char *bundleName,
                 UResourceBundle **opened) {
    char bundlePath[kPathCapacity];
    {
        orvolog::CoreText folder(folderText);
        if (!FormatBounded(bundlePath, sizeof bundlePath, "%s%c%s", folder.get(),
                           platform::kPathSeparator, bundleName)) {
            return ORVOLOG_E_RES_PATH;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer bundle(ures_open(bundlePath, locale, &status));
    if (U_FAILURE(status)) {
        *opened = nullptr;
        return ORVOLOG_E_RES_OPEN;
    }
    *opened = bundle.orphan();
    return ORVOLOG_OK;
}

}  // namespace

UResourceBundle *orvolog::TakeLoggingBundle() {
    return gLoggingBundle.exchange(nullptr, std::memory_order_acq_rel);
}

extern "C" ORVOLOG_API int orvoLogResOpenResourceBundle(const char *locale, const char *bundleName,
                                                        const char *hint,
                                                        UResourceBundle **outBundle) {
    if (bundleName == nullptr || outBundle == nullptr) return ORVOLOG_E_INVALID_ARG;
    UResourceBundle *opened = nullptr;
    char *folder = nullptr;
    int result = FindResourceFolder(&folder, hint) == ORVOLOG_OK
                     ? OpenInFolder(folder, locale, bundleName, &opened)
                     : ORVOLOG_E_RES_PATH;
    if (result != ORVOLOG_OK) {
        folder = nullptr;
        if (FindToolsResourceFolder(&folder) == ORVOLOG_OK) {
            const int second = OpenInFolder(folder, locale, bundleName, &opened);
            if (second != ORVOLOG_E_RES_PATH) result = second;
        }
    }
    // Without any open tried out stays as it was; otherwise it takes the
    // last open's outcome, null after a failed one.
    if (result == ORVOLOG_E_RES_PATH) return result;
    *outBundle = opened;
    return result;
}

extern "C" ORVOLOG_API int orvoLogResOpenKivoResourceBundle(const char *locale, const char *hint,
                                                            UResourceBundle **outBundle) {
    if (outBundle == nullptr) return ORVOLOG_E_INVALID_ARG;
    UResourceBundle *shared = gLoggingBundle.load(std::memory_order_acquire);
    if (shared != nullptr) {
        *outBundle = shared;
        return ORVOLOG_OK;
    }
    UResourceBundle *opened = nullptr;
    const int status = orvoLogResOpenResourceBundle(locale, kLoggingBundleName, hint, &opened);
    if (status != ORVOLOG_OK) {
        // A failed request leaves the slot empty, so the next one searches anew.
        *outBundle = nullptr;
        return status;
    }
    // Several first requests may race: the first to fill the slot wins, the
    // others close their own bundle and share the winner's.
    if (!gLoggingBundle.compare_exchange_strong(shared, opened, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
        ures_close(opened);
        opened = shared;
    }
    *outBundle = opened;
    return ORVOLOG_OK;
}

extern "C" ORVOLOG_API void orvoLogResCloseResourceBundle(void) {
    // Bundles stay open: the logging bundle belongs to the process-wide slot,
    // and a bundle of orvoLogResOpenResourceBundle to its caller.
}
