// The core's TOML configuration file: an optional top-level tools_res_dir,
// [[localizer]] tables that configure one product and originator each, and
// [[context]] tables that give a handle its context titles.
//
// The whole file is read and checked before anything changes, so a file with
// any fault leaves the configuration and the handle as they were. Relative
// paths count from the folder of the file; a library given by a bare name
// (no folder part) is left for the loader's own search.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "orvoLogHost.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = 1;
constexpr int kInvalidArg = 3;
constexpr int kNoMemory = 4;

// A fault of the file, with the line it was found on (0: none).
struct FileFault {
    uint32_t line;
    std::string what;
};

// How a text value is taken.
enum class TextKind {
    Plain,    // as written
    Path,     // a relative path counts from the file's folder
    Library,  // a path as above, or a bare name for the loader's search
};

struct LocalizerEntry {
    uint32_t product = 0, originator = 0;
    std::optional<std::string> library, resource, resourceDir, productShortName, originatorShortName;
};

struct ContextEntry {
    uint32_t token = 0;
    std::string title;
};

struct FileContent {
    std::optional<std::string> toolsResDir;
    std::vector<LocalizerEntry> localizers;
    std::vector<ContextEntry> contexts;
};

// The optional text keys of a [[localizer]] table.
struct LocalizerTextKey {
    std::string_view key;
    std::optional<std::string> LocalizerEntry::*member;
    TextKind kind;
};

constexpr LocalizerTextKey kLocalizerTextKeys[] = {
    {"library", &LocalizerEntry::library, TextKind::Library},
    {"resource", &LocalizerEntry::resource, TextKind::Plain},
    {"resource_dir", &LocalizerEntry::resourceDir, TextKind::Path},
    {"product_short_name", &LocalizerEntry::productShortName, TextKind::Plain},
    {"originator_short_name", &LocalizerEntry::originatorShortName, TextKind::Plain},
};

uint32_t lineOf(const toml::node &node) { return node.source().begin.line; }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

class FileReader {
public:
    explicit FileReader(fs::path folder) : folder_(std::move(folder)) {}

    FileContent read(const toml::table &root) const {
        FileContent content;
        for (const auto &[key, node] : root) {
            if (key == "tools_res_dir") {
                content.toolsResDir = text(node, key.str(), TextKind::Path);
            } else if (key == "localizer") {
                for (const toml::table *table : tables(node, key.str()))
                    content.localizers.push_back(localizer(*table));
            } else if (key == "context") {
                for (const toml::table *table : tables(node, key.str()))
                    content.contexts.push_back(context(*table));
            } else {
                throw FileFault{lineOf(node), "unknown key " + quoted(key.str())};
            }
        }
        rejectDuplicates(content);
        return content;
    }

private:
    // The tables of an array of tables such as [[localizer]].
    static std::vector<const toml::table *> tables(const toml::node &node, std::string_view key) {
        const toml::array *array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables())
            throw FileFault{lineOf(node), quoted(key) + " must be written as [[" + std::string(key) + "]] tables"};
        std::vector<const toml::table *> found;
        for (const toml::node &element : *array) found.push_back(element.as_table());
        return found;
    }

    static uint32_t unsigned32(const toml::table &table, std::string_view section, std::string_view key) {
        const toml::node *node = table.get(key);
        if (node == nullptr)
            throw FileFault{lineOf(table), "[[" + std::string(section) + "]] lacks " + quoted(key)};
        const toml::value<int64_t> *value = node->as_integer();
        if (value == nullptr || value->get() < 0 || value->get() > int64_t{UINT32_MAX})
            throw FileFault{lineOf(*node), quoted(key) + " must be an integer from 0 to 4294967295"};
        return static_cast<uint32_t>(value->get());
    }

    std::string text(const toml::node &node, std::string_view key, TextKind kind) const {
        const toml::value<std::string> *value = node.as_string();
        if (value == nullptr) throw FileFault{lineOf(node), quoted(key) + " must be a string"};
        const std::string &written = value->get();
        if (written.find('\0') != std::string::npos)
            throw FileFault{lineOf(node), quoted(key) + " holds a NUL character"};
        if (kind == TextKind::Plain) return written;
        if (written.empty()) throw FileFault{lineOf(node), quoted(key) + " must not be empty"};
        const fs::path path(written);
        if (path.is_absolute() || (kind == TextKind::Library && !path.has_parent_path())) return written;
        return (folder_ / path).lexically_normal().string();
    }

    LocalizerEntry localizer(const toml::table &table) const {
        LocalizerEntry entry;
        entry.product = unsigned32(table, "localizer", "product");
        entry.originator = unsigned32(table, "localizer", "originator");
        for (const auto &[key, node] : table) {
            if (key == "product" || key == "originator") continue;
            const LocalizerTextKey *known = nullptr;
            for (const LocalizerTextKey &candidate : kLocalizerTextKeys)
                if (candidate.key == key.str()) known = &candidate;
            if (known == nullptr)
                throw FileFault{lineOf(node), "unknown key " + quoted(key.str()) + " in [[localizer]]"};
            entry.*(known->member) = text(node, key.str(), known->kind);
        }
        return entry;
    }

    ContextEntry context(const toml::table &table) const {
        ContextEntry entry;
        entry.token = unsigned32(table, "context", "token");
        const toml::node *title = table.get("title");
        if (title == nullptr) throw FileFault{lineOf(table), "[[context]] lacks \"title\""};
        entry.title = text(*title, "title", TextKind::Plain);
        for (const auto &[key, node] : table)
            if (key != "token" && key != "title")
                throw FileFault{lineOf(node), "unknown key " + quoted(key.str()) + " in [[context]]"};
        return entry;
    }

    // A pair or a token given twice in one file is a slip of its writer:
    // which of the two should count cannot be told.
    static void rejectDuplicates(const FileContent &content) {
        std::set<std::pair<uint32_t, uint32_t>> pairs;
        for (const LocalizerEntry &entry : content.localizers)
            if (!pairs.insert({entry.product, entry.originator}).second)
                throw FileFault{0, "product " + std::to_string(entry.product) + " and originator " +
                                       std::to_string(entry.originator) + " are configured twice"};
        std::set<uint32_t> tokens;
        for (const ContextEntry &entry : content.contexts)
            if (!tokens.insert(entry.token).second)
                throw FileFault{0, "context token " + std::to_string(entry.token) + " has two titles"};
    }

    fs::path folder_;
};

// The whole text of the file.
std::string fileText(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw FileFault{0, std::string("cannot open: ") + std::strerror(errno)};
    std::string text;
    char block[8192];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    const int fault = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (fault != 0) throw FileFault{0, std::string("cannot read: ") + std::strerror(fault)};
    return text;
}

// A list of new title entries, freed unless moved on.
struct StagedTitles {
    ContextTitleEntry *head = nullptr;
    StagedTitles() = default;
    StagedTitles(const StagedTitles &) = delete;
    StagedTitles &operator=(const StagedTitles &) = delete;
    ~StagedTitles() {
        while (ContextTitleEntry *entry = head) {
            head = entry->next;
            orvoLogFree(entry->title);
            orvoLogFree(entry);
        }
    }
};

// The entries of contexts, made ahead in file order, newest first like
// orvoLogAddContextTitle's. The file's tokens are unique, so no entry needs
// a search of the others. False when memory ran out.
bool stageTitles(const std::vector<ContextEntry> &contexts, StagedTitles &staged) {
    for (const ContextEntry &context : contexts) {
        auto *entry = static_cast<ContextTitleEntry *>(orvoLogMalloc(sizeof(ContextTitleEntry)));
        if (entry == nullptr) return false;
        entry->token = context.token;
        entry->title = orvoLogSafeStrdup(context.title.c_str());
        entry->next = staged.head;
        staged.head = entry;
        if (entry->title == nullptr) return false;
    }
    return true;
}

// The titles go to the handle all together or not at all: everything that
// can fail (the entries, the index of the handle's tokens) is made before the
// handle changes. A token that the handle already has takes the file's title.
// Each step walks each list once, so a file of many contexts loads in time
// proportional to its size.
int addTitles(const std::vector<ContextEntry> &contexts, LogHandle *handle) {
    if (handle == nullptr || contexts.empty()) return 0;
    StagedTitles staged;
    if (!stageTitles(contexts, staged)) return kNoMemory;
    std::unordered_map<uint32_t, ContextTitleEntry *> existing;
    for (ContextTitleEntry *entry = handle->contextTitles.head; entry != nullptr; entry = entry->next)
        existing.emplace(entry->token, entry);
    ContextTitleList &target = handle->contextTitles;
    while (ContextTitleEntry *entry = staged.head) {
        staged.head = entry->next;
        const auto same = existing.find(entry->token);
        if (same != existing.end()) {
            std::swap(same->second->title, entry->title);
            orvoLogFree(entry->title);
            orvoLogFree(entry);
        } else {
            entry->next = target.head;
            target.head = entry;
        }
    }
    return 0;
}

const char *orNull(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

int apply(const FileContent &content, LogHandle *handle) {
    if (const int status = addTitles(content.contexts, handle); status != 0) return status;
    for (const LocalizerEntry &entry : content.localizers)
        orvoLogCfgSetLocalizer(entry.product, entry.originator, orNull(entry.library),
                               orNull(entry.resource), orNull(entry.resourceDir),
                               orNull(entry.productShortName), orNull(entry.originatorShortName));
    if (content.toolsResDir) orvoLogCfgSetToolsResDir(content.toolsResDir->c_str());
    return 0;
}

void report(char *error, size_t capacity, const std::string &path, uint32_t line, std::string_view what) {
    if (error == nullptr || capacity == 0) return;
    if (line != 0)
        std::snprintf(error, capacity, "%s:%lu: %.*s", path.c_str(), static_cast<unsigned long>(line),
                      static_cast<int>(what.size()), what.data());
    else
        std::snprintf(error, capacity, "%s: %.*s", path.c_str(), static_cast<int>(what.size()), what.data());
}

}  // namespace

extern "C" int orvoLogCfgLoadFile(const char *path, LogHandle *handle, char *error, size_t errorCapacity) {
    if (path == nullptr) return kInvalidArg;
    try {
        const std::string file(path);
        try {
            const toml::table root = toml::parse(fileText(file), file);
            const FileContent content = FileReader(fs::absolute(file).parent_path()).read(root);
            const int status = apply(content, handle);
            if (status == kNoMemory) report(error, errorCapacity, file, 0, "out of memory");
            return status;
        } catch (const toml::parse_error &fault) {
            report(error, errorCapacity, file, fault.source().begin.line, fault.description());
        } catch (const FileFault &fault) {
            report(error, errorCapacity, file, fault.line, fault.what);
        } catch (const std::bad_alloc &) {
            report(error, errorCapacity, file, 0, "out of memory");
            return kNoMemory;
        } catch (const std::exception &fault) {
            report(error, errorCapacity, file, 0, fault.what());
        }
        return kFailed;
    } catch (...) {
        return kNoMemory;  // not even the file's name could be copied
    }
}
