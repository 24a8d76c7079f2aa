// What the tool asks of the operating system where POSIX and Windows differ,
// in one place: how files and standard input are opened and how many may
// be open at once, whether a read would wait, the processors the process
// may use, a file's identity, the changes to files that the system tells,
// a temporary file, the local time's offset, the character set of the C
// library's locale, a terminal's width, the environment, the program's own
// file, a closed pipe's error and the allocator's readiness for threads.
#ifndef ORVOLOG_TOOL_TOOL_PLATFORM_H
#define ORVOLOG_TOOL_TOOL_PLATFORM_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <langinfo.h>
#  include <poll.h>
#  include <sched.h>
#  include <sys/ioctl.h>
#  include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#  include <malloc.h>
#endif
#if defined(__linux__)
#  include <sys/inotify.h>
#endif

namespace orvolog::tool::platform {

// Opens path to read its bytes as they are, kept from child processes; -1
// with errno set when it cannot. withoutWaiting: a FIFO without a writer
// does not hold the open (POSIX's O_NONBLOCK; Windows has no FIFO files).
// On Windows the file stays free to be renamed or removed while it is open,
// as on POSIX, so that a followed log can be rotated; Windows' C library
// would open it without FILE_SHARE_DELETE.
inline int openForReading(const std::string &path, bool withoutWaiting) {
#if defined(_WIN32)
    (void)withoutWaiting;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE: errno = ENOENT; break;
        case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
        case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
        default: errno = EACCES; break;  // a folder, a file in use, no right to read it
        }
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (withoutWaiting ? O_NONBLOCK : 0));
#endif
}

// Raises the number of files this process may hold open at once (its soft
// limit) to the most it may (its hard limit), for a run that keeps every
// input open; the limit in force then, or 0 where none can be told
// (Windows' C library has a table of its own, which cannot grow).
inline uint64_t raiseOpenFileLimit() {
#if defined(_WIN32)
    return 0;
#else
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<uint64_t>(limit.rlim_cur);
#endif
}

// The size of fd when it is a regular file; false when it is not or
// cannot be examined. (Windows' C library's fstat holds a size of 32 bits.)
inline bool regularFileSize(int fd, uint64_t *size) {
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER bytes{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) return false;
    *size = static_cast<uint64_t>(bytes.QuadPart);
#else
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *size = static_cast<uint64_t>(status.st_size);
#endif
    return true;
}

// The last byte of [bytes, bytes + size) that is byte, or null: memrchr
// where the C library has it.
inline const void *lastByte(const void *bytes, int byte, size_t size) {
#if defined(__GLIBC__)
    return ::memrchr(bytes, byte, size);
#else
    const unsigned char *const first = static_cast<const unsigned char *>(bytes);
    for (const unsigned char *at = first + size; at != first;)
        if (*--at == static_cast<unsigned char>(byte)) return at;
    return nullptr;
#endif
}

// Reads up to size bytes of the file fd at offset, leaving the descriptor's
// own position to others, so threads may read one file at once: the bytes
// read, 0 at the end of the file, or -1 with errno set.
inline long long readAt(int fd, char *into, size_t size, uint64_t offset) {
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : (DWORD{1} << 30);
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), into, wanted, &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
#else
    for (;;) {
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
#endif
}

// Makes read(2) of fd, which found the end of its file, go on at offset
// with what has been written since: on Windows a read at an offset
// (readAt) moves the file's pointer, and Wine's C library keeps saying
// "end of file" until the descriptor is sought. POSIX needs nothing.
inline void readOnFrom(int fd, uint64_t offset) {
#if defined(_WIN32)
    _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET);
#else
    (void)fd;
    (void)offset;
#endif
}

// Standard input's descriptor, read as bytes. Windows' C library reads it
// in text mode, which drops CRs and ends it at a ^Z: compressed input would
// not come through.
inline int standardInputAsBytes() {
#if defined(_WIN32)
    _setmode(STDIN_FILENO, _O_BINARY);
#endif
    return STDIN_FILENO;
}

// Opens path to write lines into, made anew, kept from child processes; -1
// with errno set when it cannot. On Windows in text mode, as a text file
// there ends its lines with CR LF.
inline int openForWriting(const std::string &path) {
#if defined(_WIN32)
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOINHERIT, 0666);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

// Makes a temporary file to write and read back bytes as they are, already
// gone from its folder (it goes with the process, however it ends) and
// kept from child processes: in $TMPDIR, else /tmp; on Windows in the
// user's temporary folder, deleted when it is closed. -1 with errno set
// when it cannot be made; *folder: where it was to be.
inline int openTemporaryFile(std::string *folder) {
#if defined(_WIN32)
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof path, path);
    *folder = length > 0 && length < sizeof path ? std::string(path, length) : std::string(".");
    char name[MAX_PATH + 1] = {};
    if (GetTempFileNameA(folder->c_str(), "olf", 0, name) == 0) {
        errno = EACCES;
        return -1;
    }
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        errno = EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) CloseHandle(handle);
    return fd;
#else
    const char *tmpdir = std::getenv("TMPDIR");
    *folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string name = *folder + "/orvolog-format-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
#endif
}

// Writes all of size bytes at the end of what was written to fd; false with
// errno set when they cannot all be written.
inline bool writeAll(int fd, const char *from, size_t size) {
    while (size > 0) {
#if defined(_WIN32)
        const int wanted = size < (size_t{1} << 30) ? static_cast<int>(size) : (1 << 30);
        const int put = ::_write(fd, from, static_cast<unsigned>(wanted));
#else
        const ssize_t put = ::write(fd, from, size);
        if (put < 0 && errno == EINTR) continue;
#endif
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        from += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Whether a read of fd would return at once: something has arrived, the
// input has ended, or it failed (the read tells why). On Windows a file
// never waits, a pipe says what it holds, and a console whether an input
// event waits.
inline bool readWouldNotWait(int fd) {
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
        DWORD available = 0;
        return !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0;  // closed: at its end
    }
    case FILE_TYPE_CHAR: return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    default: return true;
    }
#else
    pollfd input{fd, POLLIN, 0};
    return ::poll(&input, 1, 0) != 0;
#endif
}

// The processors this process may run on; 0 when that cannot be told.
inline unsigned allowedProcessors() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
#else
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<unsigned>(CPU_COUNT(&allowed)) : 0;
#endif
}

// Readies the C library's allocator for a run's blocks of records. glibc
// gives each thread a heap of its own and makes it usable a page at a time
// as it grows, each step an mprotect call that takes the process's
// memory-map lock and holds up every other thread's page faults meanwhile;
// with 15 workers starting at once that kept them waiting for about a
// twentieth of a run of a million records. With a megabyte of room added
// to each growth a heap grows a few times instead of hundreds; the room is
// only address space until it is used. The same room keeps a heap from
// being cut back and grown again block by block: on one thread, the block
// of each chunk's output freed at the heap's top gave its pages back to the
// system and took them anew, page fault by page fault, for the next chunk
// (about a twentieth of a run of -j 1). Setting the room also stops glibc
// from raising its threshold for blocks of their own mapping as a run's
// blocks grow, which left it at 128 KiB: a block's output above that (the
// JSON forms write about 400 KB for a chunk of input, three times the line
// form) was mapped anew for every chunk and faulted in page by page, a
// sixth of the run. Blocks up to the room come from the heap, which keeps
// them. Other C libraries need nothing here.
inline void prepareAllocator() {
#if defined(__GLIBC__)
    constexpr int kRoom = 1 << 20;
    ::mallopt(M_TOP_PAD, kRoom);
    ::mallopt(M_MMAP_THRESHOLD, kRoom);
#endif
}

// What tells two names of one file apart from two files: device and inode,
// or on Windows (whose C library gives no inode) the volume's serial number
// and the file's index.
struct FileIdentity {
    uint64_t device = 0, node = 0;
    bool operator==(const FileIdentity &other) const { return device == other.device && node == other.node; }
};

#if defined(_WIN32)
inline bool identityOfHandle(HANDLE handle, FileIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) return false;
    identity->device = information.dwVolumeSerialNumber;
    identity->node = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}
#endif

// The identity of the open file fd; false when it cannot be examined.
inline bool fileIdentity(int fd, FileIdentity *identity) {
#if defined(_WIN32)
    return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), identity);
#else
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    *identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
#endif
}

// The identity of the file path names; false when it cannot be examined.
inline bool fileIdentity(const std::string &path, FileIdentity *identity) {
#if defined(_WIN32)
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identityOfHandle(handle, identity);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return known;
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    *identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
#endif
}

// One change that a ChangeWatch tells: to the watched file or folder
// itself (name empty) or to what a name in the watched folder names.
struct Change {
    enum class Kind {
        kChanged,  // written (a truncation too), its attributes changed; a name made, removed, moved
        kGone,     // the watched file or folder itself was removed or moved away
        kEnded,    // the watch is over (the watched file is gone, or it was unwatched)
        kLost,     // more changes came than the system could keep: some were not told (watch is -1)
    };
    Kind kind = Kind::kChanged;
    int watch = -1;
    std::string_view name;
};

// The changes to files and folders as they happen, where the system tells
// them (Linux's inotify); elsewhere, and when the system refuses, no watch
// begins, wait() only waits, and the caller looks for itself at intervals.
// Network and FUSE file systems do not tell changes made on other machines
// either.
class ChangeWatch {
public:
    ChangeWatch(const ChangeWatch &) = delete;
    ChangeWatch &operator=(const ChangeWatch &) = delete;
#if defined(__linux__)
    ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~ChangeWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Watches the open file fd (by whatever name it has now): its writes
    // and truncations, its attributes, its removal and its rename. The
    // watch, or -1 when it cannot be watched. A file or folder watched
    // already keeps its watch, from then on telling what either asked for.
    int watchFile(int fd) const {
        return add("/proc/self/fd/" + std::to_string(fd), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    }
    // Watches the folder path: the names made in it, removed from it and
    // moved in or out, the attributes of what they name, and the folder's
    // own removal and rename. The watch, or -1.
    int watchFolder(const std::string &path) const {
        return add(path, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF |
                             IN_DELETE_SELF | IN_ONLYDIR);
    }
    void unwatch(int watch) const { ::inotify_rm_watch(fd_, watch); }
    // Waits up to timeout for changes, then calls changed(const Change &)
    // for each change told; for none when the time was over first. Changes
    // that did not fit are told by the next call, at once.
    template <typename Changed>
    void wait(std::chrono::milliseconds timeout, Changed changed) const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
        alignas(inotify_event) char events[16 * 1024];
        const ssize_t got = ::read(fd_, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            Change change;
            change.watch = event->wd;
            if (event->len > 0) change.name = event->name;  // padded with NULs
            if ((event->mask & IN_Q_OVERFLOW) != 0) change.kind = Change::Kind::kLost;
            else if ((event->mask & IN_IGNORED) != 0) change.kind = Change::Kind::kEnded;
            else if ((event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0) change.kind = Change::Kind::kGone;
            changed(static_cast<const Change &>(change));
        }
    }

private:
    int add(const std::string &path, uint32_t mask) const {
        return fd_ >= 0 ? ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD) : -1;
    }
    int fd_;
#else
    ChangeWatch() = default;
    int watchFile(int) const { return -1; }
    int watchFolder(const std::string &) const { return -1; }
    void unwatch(int) const {}
    template <typename Changed>
    void wait(std::chrono::milliseconds timeout, Changed) const {
        std::this_thread::sleep_for(timeout);
    }
#endif
};

// The local time's offset from UTC at seconds since the epoch, in seconds;
// false when the C library cannot break the time down.
inline bool localOffset(time_t seconds, int32_t *offset) {
    struct tm fields {};
#if defined(_WIN32)
    // Windows' struct tm has no offset: the local fields read as UTC give it.
    if (localtime_s(&fields, &seconds) != 0) return false;
    *offset = static_cast<int32_t>(_mkgmtime(&fields) - seconds);
#else
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    *offset = static_cast<int32_t>(fields.tm_gmtoff);
#endif
    return true;
}

// The character set of the C library's locale (LC_CTYPE), by a name that
// ICU knows. Windows' C library has a code page: windows-N, as ICU names
// the ANSI code page, which stands in for the C locale's.
inline std::string characterSet() {
#if defined(_WIN32)
    unsigned int codePage = ___lc_codepage_func();
    if (codePage == 0) codePage = GetACP();
    return codePage == CP_UTF8 ? "UTF-8" : "windows-" + std::to_string(codePage);
#else
    const char *name = nl_langinfo(CODESET);
    return name != nullptr ? name : "";
#endif
}

// Whether the C library decodes UTF-8 as the tool's own decoder does
// (render.cpp): glibc takes shortest forms of up to six bytes and no
// surrogates; elsewhere the tool asks the C library.
#if defined(_WIN32)
inline constexpr bool kOwnUtf8Decoding = false;
#else
inline constexpr bool kOwnUtf8Decoding = true;
#endif

// The columns of the terminal fd is, or 80 when it cannot be told.
inline size_t terminalColumns(int fd) {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info) != 0)
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
#endif
    return 80;
}

// Sets an environment variable of this process.
inline void setEnvironment(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// The program's own file; empty when it cannot be told.
inline std::filesystem::path programFile() {
#if defined(_WIN32)
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return {};
    return std::filesystem::path(std::wstring(path, length));
#else
    std::error_code fault;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", fault);
    return fault ? std::filesystem::path() : program;
#endif
}

// A failed write went into a pipe whose reader has gone: EPIPE (with
// SIGPIPE ignored). Windows' C library may give EINVAL for it instead, with
// the system's own error behind.
inline bool closedPipe() {
#if defined(_WIN32)
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return true;
#endif
    return errno == EPIPE;
}

}  // namespace orvolog::tool::platform

#endif  // ORVOLOG_TOOL_TOOL_PLATFORM_H
