// The tests' side of the test localization libraries: where each one lies,
// and a handle on one that reads its record of calls. Holding a plug-in open
// here keeps its record alive while the code under test loads and unloads it.
#ifndef ORVOLOG_TEST_PLUGIN_LOADER_H
#define ORVOLOG_TEST_PLUGIN_LOADER_H

#include <string>

#include <gtest/gtest.h>

#include "orvoLogHost.h"
#include "platform.h"
#include "test_plugin.h"

namespace orvolog::test {

// The full path of test_plugin_<name>, as the registry is given it.
inline std::string testPluginPath(const std::string &name) {
    return std::string(ORVOLOG_TEST_PLUGIN_DIR) + platform::kPathSeparatorText + "test_plugin_" +
           name + ORVOLOG_TEST_PLUGIN_SUFFIX;
}

class TestPlugin {
public:
    explicit TestPlugin(const std::string &name) : path_(testPluginPath(name)) {
        if (SharedLibLoad(&library_, path_.c_str(), &key_) != 0) {
            ADD_FAILURE() << "cannot load " << path_;
            return;
        }
        resolve("testPluginCalls", &calls_);
        resolve("testPluginOpenCall", &openCall_);
        resolve("testPluginReset", &reset_);
    }
    ~TestPlugin() {
        SharedLibUnload(library_);
        orvoLogFree(key_);
    }
    TestPlugin(const TestPlugin &) = delete;
    TestPlugin &operator=(const TestPlugin &) = delete;

    const std::string &path() const { return path_; }
    const char *name() const { return path_.c_str(); }

    TestPluginCalls calls() const {
        TestPluginCalls out{};
        if (calls_ != nullptr) calls_(&out);
        return out;
    }
    // The index-th opening; a failure of the test when there is none.
    TestPluginOpenCall openCall(long index) const {
        TestPluginOpenCall out{};
        if (openCall_ == nullptr || openCall_(index, &out) != 0)
            ADD_FAILURE() << path_ << " has no opening " << index;
        return out;
    }
    void reset() const {
        if (reset_ != nullptr) reset_();
    }

private:
    template <typename Fn>
    void resolve(const char *symbol, Fn *slot) {
        void *address = nullptr;
        if (SharedLibResolveFunc(library_, symbol, &address) != 0)
            ADD_FAILURE() << path_ << " lacks " << symbol;
        *slot = reinterpret_cast<Fn>(address);
    }

    std::string path_;
    void *library_ = nullptr;
    char *key_ = nullptr;
    testPluginCallsFn calls_ = nullptr;
    testPluginOpenCallFn openCall_ = nullptr;
    testPluginResetFn reset_ = nullptr;
};

// A text argument as a plug-in recorded it: "(null)" for a null one.
inline std::string recorded(const TestPluginText &text) {
    return text.present ? std::string(text.text) : std::string("(null)");
}

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_PLUGIN_LOADER_H
