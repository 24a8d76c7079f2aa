// The core's configuration in memory: per product and originator, the
// localization library, resource name and folder and the two short names;
// the tools resource folder; and the id-validity rule, read without a lock.
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include "core_internal.h"

namespace {

// Each text is optional so that absence stays apart from empty text: a null given to the setter is
// kept as no value, while "" is kept as a value of length zero.
struct LocalizerConfig {
    std::optional<std::string> library, resource, resourceDir, productShortName, originatorShortName;
};

// The null test comes first because building a std::string from a null pointer is undefined.
std::optional<std::string> optionalText(const char *text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

// The installed resource folder: found from the core's own library file, so
// an installation moved to another prefix (or unpacked from a DESTDIR
// staging) still finds it; else the folder at the configured prefix.
std::optional<std::string> installedToolsResDir() {
#ifdef ORVOLOG_TOOLS_RES_DIR_FROM_CORE
    char folder[4096];
    // When the library's own folder cannot be had, control falls through to the configured prefix
    // below.
    if (orvolog::core::ownFolder(folder, sizeof folder)) {
        std::string beside = std::string(folder) + "/" + ORVOLOG_TOOLS_RES_DIR_FROM_CORE;
#  if defined(_WIN32)
        for (char &c : beside) {
            if (c == '/') c = '\\';
        }
        struct _stat status;
        if (_stat(beside.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR) != 0) return beside;
#  else
        struct stat status;
        // Only an existing directory is taken; a missing path or a plain file of that name falls
        // through to the configured prefix, which is returned without such a check.
        if (stat(beside.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return beside;
#  endif
    }
#endif
#ifdef ORVOLOG_DEFAULT_TOOLS_RES_DIR
    return ORVOLOG_DEFAULT_TOOLS_RES_DIR;
#else
    return std::nullopt;
#endif
}

// The mutex guards both the map and the tools folder, so every function that touches either takes
// it first. The validators below stay outside it.
struct Configuration {
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint32_t>, LocalizerConfig> localizers;
    // Looked up once, when the configuration is built; a later null from the setter leaves no
    // folder rather than bringing this one back.
    std::optional<std::string> toolsResDir = installedToolsResDir();
};

// The id-validity rule is read on every id check, from any thread: atomics,
// so a check takes no lock.
std::atomic<orvoLogIdValidator> gProductValidator{nullptr};
std::atomic<orvoLogIdValidator> gOriginatorValidator{nullptr};

// Built on the first call, which C++ makes safe when several threads arrive together.
Configuration &configuration() {
    static Configuration instance;
    return instance;
}

// A new copy of an optional text for a getter: 0 with it, 1 for none, 4.
int copyOut(const char *text, char **out) {
    // On 3, 1 and 4 alike, the caller's pointer is left as it was.
    if (out == nullptr) return 3;
    if (text == nullptr) return 1;
    char *copy = orvoLogSafeStrdup(text);
    if (copy == nullptr) return 4;
    *out = copy;
    return 0;
}

// A failed copy gives null just as an absent text does, so callers cannot tell the two apart.
char *copyOptional(const std::optional<std::string> &text) {
    return text ? orvoLogSafeStrdup(text->c_str()) : nullptr;
}

}  // namespace

extern "C" {

// Replaces the whole entry of the pair rather than merging: a second call with a null library
// drops the library set by the first.
int orvoLogCfgSetLocalizer(uint32_t productId, uint32_t originatorId, const char *l10nLibrary,
                           const char *l10nResource, const char *l10nResourceDir,
                           const char *productShortName, const char *originatorShortName) {
    Configuration &config = configuration();
    std::lock_guard<std::mutex> lock(config.mutex);
    config.localizers[{productId, originatorId}] = LocalizerConfig{
        optionalText(l10nLibrary), optionalText(l10nResource), optionalText(l10nResourceDir),
        optionalText(productShortName), optionalText(originatorShortName)};
    return 0;
}

// Drops the localizers only; the tools folder and the validators stay.
void orvoLogCfgClear(void) {
    Configuration &config = configuration();
    std::lock_guard<std::mutex> lock(config.mutex);
    config.localizers.clear();
}

int orvoLogCfgSetToolsResDir(const char *folder) {
    Configuration &config = configuration();
    std::lock_guard<std::mutex> lock(config.mutex);
    config.toolsResDir = optionalText(folder);
    return 0;
}

int orvoLogCfgGetToolsResDir(char **text) {
    Configuration &config = configuration();
    std::lock_guard<std::mutex> lock(config.mutex);
    // Copied while the lock is held, since another thread's set would free the text behind
    // c_str().
    return copyOut(config.toolsResDir ? config.toolsResDir->c_str() : nullptr, text);
}

int orvoLogReadCfg(uint32_t productId, uint32_t originatorId, orvoLogCfgRecord *record) {
    orvolog::core::countCall(ORVOLOG_COUNT_READ_CFG);
    if (record == nullptr) return 3;
    Configuration &config = configuration();
    std::lock_guard<std::mutex> lock(config.mutex);
    auto found = config.localizers.find({productId, originatorId});
    if (found == config.localizers.end()) return 1;
    const LocalizerConfig &entry = found->second;
    orvoLogCfgRecord filled{copyOptional(entry.library), copyOptional(entry.resource),
                            copyOptional(entry.resourceDir), copyOptional(entry.productShortName),
                            copyOptional(entry.originatorShortName)};
    // A setting whose copy could not be made fails the read: a record that
    // silently lacks it would read as a pair configured without it.
    const std::optional<std::string> *settings[] = {&entry.library, &entry.resource, &entry.resourceDir,
                                                    &entry.productShortName, &entry.originatorShortName};
    char *copies[] = {filled.l10nLibrary, filled.l10nResource, filled.l10nResourceDir, filled.productShortName,
                      filled.originatorShortName};
    for (size_t k = 0; k < std::size(copies); ++k) {
        if (settings[k]->has_value() && copies[k] == nullptr) {
            orvoLogFreeCfg(&filled);
            return 4;
        }
    }
    *record = filled;
    return 0;
}

int orvoLogCfgGetL10nLib(const orvoLogCfgRecord *record, char **text) {
    return record == nullptr ? 3 : copyOut(record->l10nLibrary, text);
}

int orvoLogCfgGetL10nResource(const orvoLogCfgRecord *record, char **text) {
    return record == nullptr ? 3 : copyOut(record->l10nResource, text);
}

int orvoLogCfgGetL10nResourceDir(const orvoLogCfgRecord *record, char **text) {
    return record == nullptr ? 3 : copyOut(record->l10nResourceDir, text);
}

// The item picks the name: 263 the product's, 264 the originator's, and 3 comes back for others.
int LogCfgGetShortNames(const orvoLogCfgRecord *record, uint16_t item, char **text) {
    if (record == nullptr) return 3;
    switch (item) {
    case 263: return copyOut(record->productShortName, text);
    case 264: return copyOut(record->originatorShortName, text);
    default: return 3;
    }
}

// Frees the texts but not the record itself, then resets it so that no freed pointer stays behind.
void orvoLogFreeCfg(orvoLogCfgRecord *record) {
    if (record == nullptr) return;
    for (char *text : {record->l10nLibrary, record->l10nResource, record->l10nResourceDir,
                       record->productShortName, record->originatorShortName})
        orvoLogFree(text);
    *record = orvoLogCfgRecord{};
}

// A null validator brings back the default rule for its kind of id. The two stores are separate,
// so a check running between them can meet the new product rule with the old originator rule.
void orvoLogSetIdValidators(orvoLogIdValidator product, orvoLogIdValidator originator) {
    gProductValidator.store(product, std::memory_order_release);
    gOriginatorValidator.store(originator, std::memory_order_release);
}

int isProdIdValid(uint32_t productId) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // swaps it meanwhile.
    const orvoLogIdValidator validator = gProductValidator.load(std::memory_order_acquire);
    // Without a validator, 0 is invalid and any other id valid; with one, its answer stands for 0
    // too.
    return validator != nullptr ? validator(productId) : productId != 0;
}

int isOrigIdValid(uint32_t originatorId) {
    const orvoLogIdValidator validator = gOriginatorValidator.load(std::memory_order_acquire);
    return validator != nullptr ? validator(originatorId) : originatorId != 0;
}

}  // extern "C"
