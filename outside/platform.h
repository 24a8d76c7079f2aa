// Everything that differs between Windows and POSIX in the formatting library:
// path texts, file queries and the current folder. Tests use the same
// constants, so one suite serves both.
#ifndef ORVOLOG_PLATFORM_H
#define ORVOLOG_PLATFORM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#if defined(_WIN32)
#  include <direct.h>
#else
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
inline int fileStatus(const char *path, FileStatus *status) { return _stat(path, status); }
inline char *currentFolder(char *buffer, int size) { return _getcwd(buffer, size); }
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kPathSeparatorText[] = "/";
inline constexpr char kPathListSeparator = ':';
inline constexpr char kCurrentPrefix[] = "./";
inline constexpr char kParentPrefix[] = "../";
inline constexpr char kProgramSuffix[] = "";
inline constexpr char kProgramFilesFolderFormat[] = "%s/ORVOSYS/resources";
using FileStatus = struct stat;
inline int fileStatus(const char *path, FileStatus *status) { return ::stat(path, status); }
inline char *currentFolder(char *buffer, int size) { return ::getcwd(buffer, static_cast<size_t>(size)); }
#endif

// A path that names the same place whatever the current folder is: one that
// begins with a separator, or on Windows also a drive letter, a colon and a
// separator (C:\dir). Anything else (empty, ".", a relative name, a quoted
// or blank-led one) counts from the current folder.
inline constexpr bool isFullPath(std::string_view path) {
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
