/*
 * Gives tests a controlled surrounding: text in the native code page, environment variables, the
 * current folder and temporary folders that are put back or removed at the end of a scope, and a
 * loop that makes allocations fail one after another. The scoped classes save the old state in the
 * constructor and restore it in the destructor, so nested scopes unwind in reverse order. The
 * environment and the current folder belong to the whole process, so threads running meanwhile see
 * the changes too.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace orvolog::test {

std::string inDefaultCodePage(const std::string &utf8) {
    // One status runs through the ICU calls: each returns at once when it already holds a failure,
    // so the single check near the end covers them all.
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 needs bytes: "Zürich" is 7 bytes and 6 units.
    std::u16string text(utf8.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar *>(text.data()), static_cast<int32_t>(text.size()), &length,
                  utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    UConverter *converter = ucnv_open(nullptr, &status);
    std::string out(4 * utf8.size() + 4, '\0');
    const int32_t outLength = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                              reinterpret_cast<const UChar *>(text.data()), length, &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(outLength) : 0);
    return out;
}

#if defined(_WIN32)
std::string native(const std::string &utf8) { return inDefaultCodePage(utf8); }
#else
std::string native(const std::string &utf8) { return utf8; }
#endif

int openPipe(int ends[2]) {
#if defined(_WIN32)
    // Binary mode keeps the C library from translating line ends in the pipe.
    return _pipe(ends, 65536, _O_BINARY);
#else
    return pipe(ends);
#endif
}

void setEnvironment(const char *name, const std::optional<std::string> &value) {
#if defined(_WIN32)
    // The C library's environment, which getenv reads. Windows keeps no empty
    // variable: an empty value unsets it.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    // The value is copied before the change, as getenv's pointer need not survive it. A variable
    // that was not set leaves saved_ empty, and the destructor then unsets it.
    if (const char *old = std::getenv(name)) saved_ = old;
    setEnvironment(name, value);
}

ScopedEnv::~ScopedEnv() { setEnvironment(name_.c_str(), saved_); }

ScopedCurrentDir::ScopedCurrentDir(const std::string &dir) : saved_(fs::current_path().string()) {
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() { fs::current_path(saved_); }

TempDir::TempDir() {
#if defined(_WIN32)
    // The process id and a count make a name no other test program takes.
    static int count = 0;
    std::string pattern;
    // create_directory gives false for a folder that already exists, so a name left by an earlier
    // process is passed over and the next count tried.
    do pattern = (fs::temp_directory_path() /
                  ("orvolog-test-" + std::to_string(_getpid()) + "-" + std::to_string(++count))).string();
    while (!fs::create_directory(pattern));
#else
    // mkdtemp replaces the six X in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "orvolog-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
#endif
    // Resolve symbolic links so paths compare equal to what getcwd reports.
    path_ = fs::canonical(pattern).string();
}

#if defined(_WIN32)
namespace {
// Removes what can be removed below and at path. Windows deletes no file
// that is still mapped, and ICU keeps each bundle file it opened mapped in
// its cache until the process ends: such files stay behind in the temporary
// folder (libstdc++'s remove_all would not return on them).
void removeWhatCan(const fs::path &path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a link is removed itself and its target's content
    // is left alone. Children go first, as only an empty folder can be removed.
    if (fs::is_directory(fs::symlink_status(path, ignored)))
        for (const fs::directory_entry &entry : fs::directory_iterator(path, ignored)) removeWhatCan(entry.path());
    fs::remove(path, ignored);
}
}  // namespace

TempDir::~TempDir() { removeWhatCan(path_); }
#else
TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
#endif

std::string TempDir::file(const std::string &relative) const {
    return (fs::path(path_) / relative).string();
}

std::string TempDir::write(const std::string &relative, const std::string &content) const {
    fs::path target = fs::path(path_) / relative;
    fs::create_directories(target.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(target, std::ios::binary) << content;
    return target.string();
}

std::string TempDir::mkdir(const std::string &relative) const {
    fs::path target = fs::path(path_) / relative;
    fs::create_directories(target);
    return target.string();
}

void copyTree(const std::string &from, const std::string &to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

int allocationSweep(const std::function<int()> &call,
                    const std::function<void(int, bool)> &check,
                    const std::function<void()> &cleanup, bool persistent) {
    int injectedRuns = 0;
    for (long nth = 1;; ++nth) {
        const long before = orvoLogTestLiveBlocks();
        orvoLogTestFailAllocation(nth, persistent ? 1 : 0);
        const int status = call();
        const bool injected = orvoLogTestInjectedFailures() > 0;
        // Disarmed before check and cleanup, so that their own allocations do not fail. With a
        // call of three allocations, runs 1 to 3 inject, run 4 does not and ends the loop after
        // its checks, and 3 is returned.
        orvoLogTestFailAllocation(0, 0);
        check(status, injected);
        if (cleanup) cleanup();
        EXPECT_EQ(orvoLogTestLiveBlocks(), before) << "blocks leaked when allocation " << nth << " failed";
        if (!injected) break;
        ++injectedRuns;
        // Stops a call that allocates more on each run, which would otherwise keep the sweep
        // going.
        if (nth > 100000) {
            ADD_FAILURE() << "allocation sweep does not end";
            break;
        }
    }
    return injectedRuns;
}

}  // namespace orvolog::test
