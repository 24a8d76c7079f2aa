// Everything that differs between Windows and POSIX in the formatting library:
// path texts, file queries, the current folder, and what identifies the date
// format and the local zone. Tests use the same
// constants, so one suite serves both.
#ifndef ORVOLOG_PLATFORM_H
#define ORVOLOG_PLATFORM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <clocale>
#include <ctime>
#include <string_view>

#if defined(_WIN32)
#  include <direct.h>
#else
#  include <langinfo.h>
#  include <unistd.h>
#endif

namespace orvolog::platform {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr char kPathSeparatorText[] = "\\";
inline constexpr char kPathListSeparator = ';';
inline constexpr char kCurrentPrefix[] = ".\\";
inline constexpr char kParentPrefix[] = "..\\";
inline constexpr char kProgramSuffix[] = ".exe";
inline constexpr char kProgramFilesFolderFormat[] = "%s\\ORVOSYS\\resources";
using FileStatus = struct _stat;
inline int ReadFileStatus(const char *path, FileStatus *status) { return _stat(path, status); }
inline char *CurrentFolder(char *buffer, int size) { return _getcwd(buffer, size); }
// What names the runtime's current date format ("%x"): the LC_TIME locale.
inline const char *DateFormatKey() { return std::setlocale(LC_TIME, nullptr); }
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kPathSeparatorText[] = "/";
inline constexpr char kPathListSeparator = ':';
inline constexpr char kCurrentPrefix[] = "./";
inline constexpr char kParentPrefix[] = "../";
inline constexpr char kProgramSuffix[] = "";
inline constexpr char kProgramFilesFolderFormat[] = "%s/ORVOSYS/resources";
using FileStatus = struct stat;
inline int ReadFileStatus(const char *path, FileStatus *status) { return ::stat(path, status); }
inline char *CurrentFolder(char *buffer, int size) { return ::getcwd(buffer, static_cast<size_t>(size)); }
// What names the runtime's current date format ("%x"): the format of the
// thread's LC_TIME locale, a text of that locale's data.
inline const char *DateFormatKey() { return nl_langinfo(D_FMT); }
#endif

// The C library's local zone as tzset last set it: a change of TZ followed
// by tzset changes it.
struct LocalZoneKey {
    long offset;
    int daylight;
    const char *names[2];
    bool operator==(const LocalZoneKey &other) const {
        return offset == other.offset && daylight == other.daylight && names[0] == other.names[0] &&
               names[1] == other.names[1];
    }
};
#if defined(_WIN32)
inline LocalZoneKey CurrentLocalZone() { return {_timezone, _daylight, {_tzname[0], _tzname[1]}}; }
#else
inline LocalZoneKey CurrentLocalZone() { return {timezone, daylight, {tzname[0], tzname[1]}}; }
#endif

// A path that names the same place whatever the current folder is: one that
// begins with a separator, or on Windows also a drive letter, a colon and a
// separator (C:\dir). Anything else (empty, ".", a relative name, a quoted
// or blank-led one) counts from the current folder.
inline constexpr bool IsFullPath(std::string_view path) {
#if defined(_WIN32)
    if (path.size() >= 3 && path[1] == ':' && path[2] == kPathSeparator) return true;
#endif
    return !path.empty() && path[0] == kPathSeparator;
}

// File-type bits of a mode, and the directory type among them.
inline constexpr unsigned kFileTypeMask = 0xF000u;
inline constexpr unsigned kDirectoryType = 0x4000u;

}  // namespace orvolog::platform

#endif  // ORVOLOG_PLATFORM_H
