#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvolog::test {

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedCurrentDir::ScopedCurrentDir(const std::string &dir) : saved_(fs::current_path().string()) {
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() { fs::current_path(saved_); }

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvolog-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // Resolve symbolic links so paths compare equal to what getcwd reports.
    path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &relative) const {
    return (fs::path(path_) / relative).string();
}

std::string TempDir::write(const std::string &relative, const std::string &content) const {
    fs::path target = fs::path(path_) / relative;
    fs::create_directories(target.parent_path());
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
                    const std::function<void()> &cleanup) {
    int injectedRuns = 0;
    for (long nth = 1;; ++nth) {
        const long before = orvoLogTestLiveBlocks();
        orvoLogTestFailAllocation(nth, 0);
        const int status = call();
        const bool injected = orvoLogTestInjectedFailures() > 0;
        orvoLogTestFailAllocation(0, 0);
        check(status, injected);
        if (cleanup) cleanup();
        EXPECT_EQ(orvoLogTestLiveBlocks(), before) << "blocks leaked when allocation " << nth << " failed";
        if (!injected) break;
        ++injectedRuns;
        if (nth > 100000) {
            ADD_FAILURE() << "allocation sweep does not end";
            break;
        }
    }
    return injectedRuns;
}

}  // namespace orvolog::test
