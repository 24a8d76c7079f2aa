// Time zones by name: the fixed-offset forms, and the zones of the time-zone
// database read through Abseil's time-zone library.
//
// Why Abseil's reader: it reads the compiled files the C library reads (on
// Linux the system's own, TZDIR honoured), follows the POSIX TZ footer past a
// file's last transition as the C library does (Howard Hinnant's date/tz
// 3.0.1 in its operating-system mode stops at the last transition: with the
// 2037 end of Debian's files, every daylight-saving change after that year
// would be missed), reads within the process without touching its
// environment (ICU's rebuilt zone resources would have to be installed into
// ICU's process-wide data through ICU_TIMEZONE_FILES_DIR or
// u_setTimeZoneFilesDirectory before anything else in the host opened a
// zone, and would be the build's copy, not the system's), and keeps each zone
// for every thread, immutable. It is one library that Debian already ships.
#include "zone_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(_WIN32)
#  include <windows.h>

#  include <functional>
#  include <memory>
#  include <string>

#  include <absl/time/internal/cctz/include/cctz/zone_info_source.h>
#endif

namespace orvolog::zones {

static_assert(std::is_trivially_copyable_v<Rules> && std::is_trivially_destructible_v<Rules>,
              "a zone's rules may sit in a block of the core's allocator");

namespace {

constexpr int64_t kForever = INT64_MAX;
constexpr int64_t kSinceEver = INT64_MIN;
// About 300,000 years either side of the epoch: the calendar shows years 1
// to 9999, and the arithmetic on periods stays far from overflowing.
constexpr int64_t kFarInstant = int64_t{10000000000000};

// "+05:30", "-8", "+0530", "+5:00": sign, hours, optional minutes.
bool parseSignedOffset(const char *text, int32_t *seconds) {
    if (*text != '+' && *text != '-') return false;
    const int sign = *text == '-' ? -1 : 1;
    ++text;
    int digits[4];
    int count = 0;
    bool colon = false;
    for (; *text != '\0'; ++text) {
        if (*text == ':' && !colon && (count == 1 || count == 2)) {
            colon = true;
            if (count == 1) {  // "5:30" reads as hours 05
                digits[1] = digits[0];
                digits[0] = 0;
                count = 2;
            }
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(*text)) || count == 4) return false;
        digits[count++] = *text - '0';
    }
    int hours = 0, minutes = 0;
    switch (count) {
    case 1: hours = digits[0]; break;
    case 2: hours = digits[0] * 10 + digits[1]; break;
    case 3:
        if (colon) return false;
        hours = digits[0];
        minutes = digits[1] * 10 + digits[2];
        break;
    case 4:
        hours = digits[0] * 10 + digits[1];
        minutes = digits[2] * 10 + digits[3];
        break;
    default: return false;
    }
    if (colon && count != 4) return false;
    if (hours > 18 || minutes > 59) return false;
    *seconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

// Whether a name can only be a file inside the database's folder: letters,
// digits and "_+-." in components separated by single slashes, none of them
// "." or "..". This keeps out absolute paths, the parent folder, and Abseil's
// own prefixed names ("file:", "libc:", "Fixed/UTC+05:00:00").
bool databaseName(const char *name) {
    const char *component = name;
    for (const char *p = name;; ++p) {
        if (*p == '/' || *p == '\0') {
            const size_t length = static_cast<size_t>(p - component);
            if (length == 0 || (length == 1 && component[0] == '.') ||
                (length == 2 && component[0] == '.' && component[1] == '.'))
                return false;
            if (*p == '\0') return true;
            component = p + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '+' && c != '-' && c != '.') return false;
    }
}

int64_t secondsOfUtcCivil(const absl::CivilSecond &civil) {
    return absl::ToUnixSeconds(absl::FromCivil(civil, absl::UTCTimeZone()));
}

// The period around an instant from the changes Abseil lists for the zone;
// past the last one it lasts for ever.
Period listedPeriod(const absl::TimeZone &zone, int64_t seconds) {
    const absl::Time instant = absl::FromUnixSeconds(seconds);
    const int32_t offset = zone.At(instant).offset;
    // A change's civil times are the instant of the change in the offsets
    // before (from) and after (to) it; the offset in force here is the one
    // after the change before and the one before the change after.
    Period period{kSinceEver, kForever, offset};
    absl::TimeZone::CivilTransition change;
    if (zone.PrevTransition(instant + absl::Seconds(1), &change)) period.start = secondsOfUtcCivil(change.to) - offset;
    if (zone.NextTransition(instant, &change)) period.end = secondsOfUtcCivil(change.from) - offset;
    return period;
}

#if defined(_WIN32)
namespace cctz = absl::time_internal::cctz;

// The folder of the module (DLL or program) this code is part of: each
// module carries its own copy of the zone library and finds the rules beside
// its own file.
std::wstring moduleFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleFolder), &module))
        return std::wstring();
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return std::wstring();
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The database's folder: TZDIR (native text, the ANSI code page), else
// zoneinfo beside this module.
std::wstring databaseFolder(bool *namedByTzdir) {
    const char *tzdir = std::getenv("TZDIR");
    *namedByTzdir = tzdir != nullptr && *tzdir != '\0';
    if (!*namedByTzdir) return moduleFolder() + L"\\zoneinfo";
    wchar_t wide[MAX_PATH];
    const int length = MultiByteToWideChar(CP_ACP, 0, tzdir, -1, wide, MAX_PATH);
    return length > 0 ? std::wstring(wide) : std::wstring();
}

// One zone's file, read as Abseil reads one through the C library.
class FileSource : public cctz::ZoneInfoSource {
public:
    explicit FileSource(FILE *file) : file_(file) {}
    ~FileSource() override { std::fclose(file_); }
    std::size_t Read(void *buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_); }
    int Skip(std::size_t offset) override { return std::fseek(file_, static_cast<long>(offset), SEEK_CUR); }

private:
    FILE *file_;
};

std::unique_ptr<cctz::ZoneInfoSource> shippedZone(
    const std::string &name, const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string &)> &) {
    bool namedByTzdir = false;
    std::wstring path = databaseFolder(&namedByTzdir);
    path += L'\\';
    for (const char c : name) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return nullptr;
    return std::make_unique<FileSource>(file);
}

// Abseil's zone files are looked for in /usr/share/zoneinfo, which Windows
// lacks; its hook for where they come from is a plain pointer in this
// module's own (static) copy of the library, set before the first zone is
// read. No other module's zones change.
void useShippedZones() {
    static std::once_flag once;
    std::call_once(once, [] { absl::time_internal::cctz_extension::zone_info_source_factory = shippedZone; });
}
#endif

}  // namespace

bool FixedOffsetOf(const char *name, int32_t *seconds) {
    if (std::strcmp(name, "UTC") == 0 || std::strcmp(name, "GMT") == 0 || std::strcmp(name, "Z") == 0) {
        *seconds = 0;
        return true;
    }
    if (std::strncmp(name, "UTC", 3) != 0 && std::strncmp(name, "GMT", 3) != 0) return false;
    return parseSignedOffset(name + 3, seconds);
}

bool Rules::Load(const char *name, Rules *rules) {
    // "localtime" is Abseil's word for the process's own zone, not a zone of
    // the database.
    if (!databaseName(name) || std::strcmp(name, "localtime") == 0) return false;
#if defined(_WIN32)
    useShippedZones();
#endif
    // Zones are read one at a time. Abseil keeps them safely for every
    // thread already, but where its library is not built for the thread
    // sanitizer (Debian's is not), the sanitizer does not see that: the order
    // this lock gives it covers the making of a zone and every later use of
    // it. A zone is read once per thread and name at most, so nothing waits
    // here for long.
    static std::mutex loading;
    const std::lock_guard<std::mutex> lock(loading);
    absl::TimeZone zone;
    if (!absl::LoadTimeZone(name, &zone)) return false;
    rules->zone_ = zone;
    return true;
}

int32_t Rules::OffsetAt(int64_t seconds) const { return zone_.At(absl::FromUnixSeconds(seconds)).offset; }

Period Rules::PeriodAt(int64_t seconds) const {
    if (seconds < -kFarInstant || seconds > kFarInstant) return {seconds, seconds, OffsetAt(seconds)};
    Period period = listedPeriod(zone_, seconds);
    if (period.end != kForever || period.start == kSinceEver) return period;
    // Past the last listed change. A zone whose daylight-saving rule goes on
    // (its file's POSIX TZ footer) has its changes listed for 400 years, the
    // calendar's cycle, in which the rule repeats; Abseil reads any later
    // instant as the one a whole number of cycles earlier. The period of
    // that earlier instant, moved on, holds then where the offsets agree
    // (and never before the last change). Where they differ, the zone
    // changes no more.
    constexpr int64_t kCycle = int64_t{146097} * 86400;
    const int64_t cycles = (seconds - period.start) / kCycle + 1;
    const Period earlier = listedPeriod(zone_, seconds - cycles * kCycle);
    if (earlier.offset != period.offset) return period;
    if (earlier.start != kSinceEver) period.start = std::max(period.start, earlier.start + cycles * kCycle);
    period.end = earlier.end + cycles * kCycle;
    return period;
}

int32_t Rules::StandardOffsetAt(int64_t seconds) const {
    // Back through the changes to the last period of standard time; a few
    // steps at most, even where daylight saving time changes its amount.
    constexpr int kMostChanges = 8;
    int64_t at = seconds;
    for (int step = 0; step < kMostChanges && at >= -kFarInstant && at <= kFarInstant; ++step) {
        const absl::TimeZone::CivilInfo info = zone_.At(absl::FromUnixSeconds(at));
        if (!info.is_dst) return info.offset;
        absl::TimeZone::CivilTransition change;
        if (!zone_.PrevTransition(absl::FromUnixSeconds(at) + absl::Seconds(1), &change)) break;
        at = secondsOfUtcCivil(change.to) - info.offset - 1;
    }
    return OffsetAt(seconds);
}

void DescribeData(DataSource *source) {
    *source = DataSource{};
#if defined(_WIN32)
    const std::wstring folder = databaseFolder(&source->namedByTzdir);
    // Shown in the ANSI code page, the process's native text.
    const int folderLength = WideCharToMultiByte(CP_ACP, 0, folder.c_str(), static_cast<int>(folder.size()),
                                                 source->folder, sizeof source->folder - 1, nullptr, nullptr);
    source->folder[folderLength > 0 ? folderLength : 0] = '\0';
    source->origin = ORVOLOG_ZONE_DATA_ORIGIN;
    FILE *index = _wfopen((folder + L"\\tzdata.zi").c_str(), L"rb");
#else
    const char *tzdir = std::getenv("TZDIR");
    source->namedByTzdir = tzdir != nullptr && *tzdir != '\0';
    std::snprintf(source->folder, sizeof source->folder, "%s", source->namedByTzdir ? tzdir : "/usr/share/zoneinfo");
    source->origin = "the system's time-zone database";
    char indexPath[sizeof source->folder + 16];
    std::snprintf(indexPath, sizeof indexPath, "%s/tzdata.zi", source->folder);
    FILE *index = std::fopen(indexPath, "rb");
#endif
    // zic's source form of the whole database, which tzdata installs beside
    // the compiled files, starts with its version: "# version 2025b".
    if (index == nullptr) return;
    char line[sizeof source->version + 16] = "";
    const bool read = std::fgets(line, sizeof line, index) != nullptr;
    std::fclose(index);
    constexpr char kVersionPrefix[] = "# version ";
    if (!read || std::strncmp(line, kVersionPrefix, sizeof kVersionPrefix - 1) != 0) return;
    const char *version = line + sizeof kVersionPrefix - 1;
    size_t length = std::strcspn(version, "\r\n");
    if (length >= sizeof source->version) length = sizeof source->version - 1;
    std::memcpy(source->version, version, length);
    source->version[length] = '\0';
}

}  // namespace orvolog::zones
