// Everything that differs between Windows and POSIX in the formatting library:
// path texts, file queries and the current folder. Tests use the same
// constants, so one suite serves both.
#ifndef ORVOLOG_PLATFORM_H
#define ORVOLOG_PLATFORM_H

#include <sys/stat.h>
#include <sys/types.h>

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

// File-type bits of a mode, and the directory type among them.
inline constexpr unsigned kFileTypeMask = 0xF000u;
inline constexpr unsigned kDirectoryType = 0x4000u;

}  // namespace orvolog::platform

#endif  // ORVOLOG_PLATFORM_H
