// The rotated siblings of a log, told by their names, in the order they
// were written.
#include "rotated.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>

#include "sources.h"

namespace orvolog::tool {

namespace {

// The compressed suffixes a sibling's name may end in.
constexpr std::string_view kCompressedSuffixes[] = {".gz", ".zst", ".xz", ".bz2"};

constexpr size_t kLongestNumber = 9;        // digits of FILE.N
constexpr size_t kLongestSeconds = 19;      // digits of -SECONDS, below 2^63
constexpr size_t kDateTimeDigits = 14;      // YYYYMMDDHHMMSS

// Where a sibling stands: its kind (numbered before dated), then its key.
struct Rotation {
    bool dated = false;
    uint64_t number = 0;  // numbered: FILE.N
    std::string dateTime;  // dated: 14 digits, the time padded with zeros
    uint64_t seconds = 0;  // dated: -SECONDS, 0 when there is none
    std::string name;

    // Oldest first: numbered before dated; the highest number first; the
    // earliest date first; then by name.
    bool operator<(const Rotation &other) const {
        const uint64_t age = dated ? 0 : UINT64_MAX - number, otherAge = other.dated ? 0 : UINT64_MAX - other.number;
        return std::tie(dated, age, dateTime, seconds, name) <
               std::tie(other.dated, otherAge, other.dateTime, other.seconds, other.name);
    }
};

size_t leadingDigits(std::string_view text) {
    size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
    return count;
}

uint64_t numberOf(std::string_view digits) {
    uint64_t value = 0;
    for (const char digit : digits) value = value * 10 + static_cast<uint64_t>(digit - '0');
    return value;
}

// Whether ending (what follows the file's name) makes a sibling's name;
// *rotation then says where it stands.
bool parseEnding(std::string_view ending, Rotation *rotation) {
    for (const std::string_view suffix : kCompressedSuffixes) {
        if (ending.size() > suffix.size() && ending.substr(ending.size() - suffix.size()) == suffix) {
            ending.remove_suffix(suffix.size());
            break;
        }
    }
    if (ending.empty()) return false;
    const char kind = ending[0];
    ending.remove_prefix(1);
    if (kind == '.') {
        const size_t digits = leadingDigits(ending);
        if (digits == 0 || digits != ending.size() || digits > kLongestNumber) return false;
        rotation->number = numberOf(ending);
        return true;
    }
    if (kind != '-') return false;
    rotation->dated = true;
    size_t digits = leadingDigits(ending);
    if (digits == 4 && ending.size() >= 10 && ending[4] == '-' && leadingDigits(ending.substr(5)) == 2 &&
        ending[7] == '-' && leadingDigits(ending.substr(8)) == 2) {
        rotation->dateTime = std::string(ending.substr(0, 4)) + std::string(ending.substr(5, 2)) +
                             std::string(ending.substr(8, 2));
        digits = 10;
    } else if (digits == 8 || digits == 10 || digits == 12 || digits == 14) {
        rotation->dateTime = std::string(ending.substr(0, digits));
    } else {
        return false;
    }
    rotation->dateTime.resize(kDateTimeDigits, '0');
    ending.remove_prefix(digits);
    if (ending.empty()) return true;
    if (ending[0] != '-') return false;
    ending.remove_prefix(1);
    const size_t seconds = leadingDigits(ending);
    if (seconds == 0 || seconds != ending.size() || seconds > kLongestSeconds) return false;
    rotation->seconds = numberOf(ending);
    return true;
}

}  // namespace

std::vector<std::string> rotationOrder(const std::string &base, const std::vector<std::string> &names) {
    std::vector<Rotation> found;
    for (const std::string &name : names) {
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
        Rotation rotation;
        if (!parseEnding(std::string_view(name).substr(base.size()), &rotation)) continue;
        rotation.name = name;
        found.push_back(std::move(rotation));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> ordered;
    ordered.reserve(found.size());
    for (Rotation &rotation : found) ordered.push_back(std::move(rotation.name));
    return ordered;
}

std::vector<std::string> rotatedSiblings(const std::string &file) {
    if (file == kStdinName) return {};
    const std::filesystem::path path(file);
    const std::string base = path.filename().string();
    if (base.empty()) return {};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kindError;
        if (entry->is_directory(kindError)) continue;
        names.push_back(entry->path().filename().string());
    }
    std::vector<std::string> siblings = rotationOrder(base, names);
    // Named as the file is: its own spelling, and the sibling's ending.
    for (std::string &sibling : siblings) sibling = file + sibling.substr(base.size());
    return siblings;
}

std::vector<std::string> withRotatedSiblings(const std::vector<std::string> &names) {
    std::vector<std::string> all;
    for (const std::string &name : names) {
        std::vector<std::string> siblings = rotatedSiblings(name);
        all.insert(all.end(), std::make_move_iterator(siblings.begin()), std::make_move_iterator(siblings.end()));
        all.push_back(name);
    }
    return all;
}

}  // namespace orvolog::tool
