// Resource folder discovery and bundle opening, through the exported calls.
// Each search case lays out a temporary tree in which only the folder the
// rules must find holds the whole bundle: a wrong folder shows as 8, no
// folder as 7.
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ures.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "platform.h"
#include "test_support.h"

namespace {

using orvolog::test::copyTree;
using orvolog::test::ScopedCurrentDir;
using orvolog::test::ScopedEnv;
using orvolog::test::sentinel;
using orvolog::test::TempDir;
namespace platform = orvolog::platform;

constexpr char kMarker[] = "kivo_root.res";
constexpr char kUnset[] = "<unset>";

struct SearchCase {
    const char *title;
    // Space-separated items: bundle:<folder> (the whole bundle), marker:<folder>
    // (the marker file alone), markerdir:<folder> (a folder named as the
    // marker), file:<path>, dir:<folder>.
    std::string layout;
    // path (elements split by "|"), env (ORVOLOG_RES_PATH), hint, cwd, tools,
    // pf (ProgramFiles). In values "@" is the tree's root, "%" the same as a
    // full path in the platform's form (see fullRoot) and "/" the platform's
    // separator. Unless given: PATH an empty folder, cwd an empty
    // folder, the rest unset.
    std::map<std::string, std::string> settings;
    int expected;
};

std::string withSeparators(std::string text) {
    for (char &c : text) {
        if (c == '/') c = platform::kPathSeparator;
    }
    return text;
}

// The tree's root as a full path in the form the search takes as one: a
// leading separator. On Windows that is the root of the current drive, so
// the drive that the temporary folder's path starts with is left out.
std::string fullRoot(const TempDir &root) {
    const std::string &path = root.path();
#if defined(_WIN32)
    if (path.size() > 1 && path[1] == ':') return path.substr(2);
#endif
    return path;
}

std::string expand(const std::string &value, const TempDir &root) {
    std::string text;
    for (char c : value) {
        if (c == '@') text += root.path();
        else if (c == '%') text += fullRoot(root);
        else text += c;
    }
    return withSeparators(text);
}

std::string pathList(const std::string &elements, const TempDir &root) {
    std::string list = expand(elements, root);
    for (char &c : list) {
        if (c == '|') c = platform::kPathListSeparator;
    }
    return list;
}

void layOut(const std::string &layout, const TempDir &root) {
    std::istringstream items(layout);
    std::string item;
    while (items >> item) {
        const std::string kind = item.substr(0, item.find(':'));
        const std::string where = withSeparators(item.substr(kind.size() + 1));
        if (kind == "bundle") copyTree(ORVOLOG_TEST_BUILD_RES_DIR, root.mkdir(where));
        else if (kind == "marker") root.write(where + platform::kPathSeparatorText + kMarker);
        else if (kind == "markerdir") root.mkdir(where + platform::kPathSeparatorText + kMarker);
        else if (kind == "file") root.write(where);
        else if (kind == "dir") root.mkdir(where);
        else ADD_FAILURE() << "unknown layout item " << item;
    }
}

void runSearchCase(const SearchCase &c) {
    SCOPED_TRACE(c.title);
    TempDir root;
    root.mkdir("cwd");
    root.mkdir("nowhere");
    layOut(c.layout, root);
    auto setting = [&](const char *key) -> std::optional<std::string> {
        auto found = c.settings.find(key);
        if (found == c.settings.end()) return std::nullopt;
        return expand(found->second, root);
    };
    const std::string pathSetting = c.settings.count("path") ? c.settings.at("path") : "@/nowhere";
    ScopedEnv path("PATH", pathSetting == kUnset ? std::nullopt
                                                  : std::optional<std::string>(pathList(pathSetting, root)));
    ScopedEnv resPath("ORVOLOG_RES_PATH", setting("env"));
    ScopedEnv programFiles("ProgramFiles", setting("pf"));
    ScopedCurrentDir cwd(root.file(withSeparators(setting("cwd").value_or("cwd"))));
    const std::optional<std::string> tools = setting("tools");
    orvoLogCfgSetToolsResDir(tools ? tools->c_str() : nullptr);
    const std::optional<std::string> hint = setting("hint");

    UResourceBundle *bundle = sentinel<UResourceBundle>();
    EXPECT_EQ(orvoLogResOpenResourceBundle(nullptr, "kivo", hint ? hint->c_str() : nullptr, &bundle), c.expected);
    if (c.expected == ORVOLOG_OK) {
        ASSERT_NE(bundle, nullptr);
        ASSERT_NE(bundle, sentinel<UResourceBundle>());
        ures_close(bundle);
    } else {
        // No open tried leaves out as it was; a failed open leaves null.
        EXPECT_EQ(bundle, c.expected == ORVOLOG_E_RES_PATH ? sentinel<UResourceBundle>() : nullptr);
    }
    orvoLogCfgSetToolsResDir(nullptr);
}

const std::string kLongName(9000, 'x');

const SearchCase kSearchCases[] = {
    // ORVOLOG_RES_PATH
    {"the variable names the folder", "bundle:env marker:cwd", {{"env", "@/env"}}, 0},
#if defined(_WIN32)
    // Windows keeps no empty variable: setting one empty unsets it, and the
    // search goes on.
    {"an empty variable is no variable", "bundle:p marker:cwd", {{"env", ""}, {"path", "@/p"}}, 0},
#else
    {"an empty variable is a folder, and nothing else is searched", "bundle:p bundle:cwd",
     {{"env", ""}, {"path", "@/p"}}, 8},
#endif
    {"a folder without the bundle is 8, not 7", "dir:empty", {{"env", "@/empty"}}, 8},
    {"a variable over the path limit finds no folder", "", {{"env", "@/" + kLongName}}, 7},
    // The marker along PATH and in the current folder
    {"a PATH folder wins over the current folder", "bundle:p marker:cwd", {{"path", "@/p"}}, 0},
    {"the marker in the current folder alone", "bundle:cwd dir:p", {{"path", "@/p"}}, 0},
    {"without PATH the current folder still counts", "bundle:cwd", {{"path", kUnset}}, 0},
    {"a folder named as the marker is passed over", "markerdir:a bundle:b", {{"path", "@/a|@/b"}}, 0},
    {"empty elements are passed over, not taken as the current folder", "marker:cwd dir:a bundle:b",
     {{"path", "|@/a||@/b|"}}, 0},
    {"quotes are part of the element", "marker:a bundle:b", {{"path", "\"@/a\"|@/b"}}, 0},
    {"blanks are part of the element", "marker:a bundle:b", {{"path", " @/a|@/b"}}, 0},
    {"an element over the path limit is passed over", "bundle:b", {{"path", "@/" + kLongName + "|@/b"}}, 0},
    {"no marker anywhere", "dir:a", {{"path", "@/a"}}, 7},
    // Hints
    {"a bare program name names the current folder, unlooked for",
     std::string("bundle:cwd file:p/prog") + platform::kProgramSuffix, {{"hint", "prog"}, {"path", "@/p"}}, 0},
    {"a dot in a folder part keeps the hint as it is", "file:p/sub.d/prog bundle:p/sub.d",
     {{"hint", "sub.d/prog"}, {"path", "@/p"}}, 0},
    {"a parent-folder hint counts from the current folder, unlooked for", "bundle:shared dir:work",
     {{"hint", "../shared/nofile.res"}, {"cwd", "work"}}, 0},
    {"a current-folder hint counts from the current folder, unlooked for", "bundle:work/sub",
     {{"hint", "./sub/nofile.res"}, {"cwd", "work"}}, 0},
    {"a full hint names its folder, unlooked for", "bundle:abs", {{"hint", "%/abs/nofile.res"}}, 0},
    {"a hint found below the current folder only", "file:cwd/sub/file.res bundle:cwd/sub",
     {{"hint", "sub/file.res"}}, 0},
    {"the hint's file name along PATH", "file:p/file.res bundle:p",
     {{"hint", "elsewhere/file.res"}, {"path", "@/p"}}, 0},
    {"a hint found nowhere", "bundle:p", {{"hint", "missing.res"}, {"path", "@/p"}}, 7},
    // The second attempt
    {"the tools folder when the first attempt finds none", "bundle:tools", {{"tools", "@/tools"}}, 0},
    {"the tools folder when the first attempt's folder fails", "dir:empty bundle:tools",
     {{"env", "@/empty"}, {"tools", "@/tools"}}, 0},
    {"the tools folder comes before ProgramFiles", "dir:tools bundle:pf/ORVOSYS/resources",
     {{"tools", "@/tools"}, {"pf", "@/pf"}}, 8},
    {"the ProgramFiles folder without a tools folder", "bundle:pf/ORVOSYS/resources", {{"pf", "@/pf"}}, 0},
    {"a ProgramFiles folder over its limit finds none", "", {{"pf", "@/" + std::string(1100, 'x')}}, 7},
};

TEST(FolderSearch, FindsTheFolderByTheRules) {
    for (const SearchCase &c : kSearchCases) runSearchCase(c);
}

TEST(FolderSearch, RefusesNullArguments) {
    UResourceBundle *bundle = sentinel<UResourceBundle>();
    EXPECT_EQ(orvoLogResOpenResourceBundle(nullptr, nullptr, nullptr, &bundle), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(bundle, sentinel<UResourceBundle>());
    EXPECT_EQ(orvoLogResOpenResourceBundle(nullptr, "kivo", nullptr, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(orvoLogResOpenKivoResourceBundle(nullptr, nullptr, nullptr), ORVOLOG_E_INVALID_ARG);
}

// Every allocation of a search that fails makes that attempt find no folder.
TEST(FolderSearch, AllocationFailuresFindNoFolder) {
    TempDir root;
    copyTree(ORVOLOG_TEST_BUILD_RES_DIR, root.path());
    ScopedEnv path("PATH", root.file("nowhere"));
    ScopedCurrentDir cwd(root.path());
    for (const std::optional<std::string> &resPath : {std::optional<std::string>(root.path()),
                                                      std::optional<std::string>()}) {
        ScopedEnv variable("ORVOLOG_RES_PATH", resPath);
        UResourceBundle *bundle = nullptr;
        const int failures = orvolog::test::allocationSweep(
            [&] { return orvoLogResOpenResourceBundle(nullptr, "kivo", "prog", &bundle); },
            [&](int status, bool injected) { EXPECT_EQ(status, injected ? ORVOLOG_E_RES_PATH : ORVOLOG_OK); },
            [&] {
                ures_close(bundle);
                bundle = nullptr;
            });
        EXPECT_GT(failures, 0);
    }
}

// The logging bundle's slot: the first request that opens the bundle fixes
// it, with its locale, for every later request.
class LoggingBundle : public ::testing::Test {
protected:
    void SetUp() override { orvoLog_cleanup(0); }
    void TearDown() override { orvoLog_cleanup(0); }
    ScopedEnv resPath_{"ORVOLOG_RES_PATH", std::string(ORVOLOG_TEST_BUILD_RES_DIR)};
    ScopedEnv path_{"PATH", std::string("")};
};

std::string actualLocale(const UResourceBundle *bundle) {
    UErrorCode status = U_ZERO_ERROR;
    const char *locale = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &status);
    return U_SUCCESS(status) && locale != nullptr ? locale : "<none>";
}

TEST_F(LoggingBundle, FirstOpeningRequestFixesTheLocale) {
    // A refused request opens nothing.
    EXPECT_EQ(orvoLogResOpenKivoResourceBundle("de", nullptr, nullptr), ORVOLOG_E_INVALID_ARG);
    UResourceBundle *french = nullptr;
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("fr", nullptr, &french), ORVOLOG_OK);
    EXPECT_EQ(actualLocale(french), "fr");
    orvoLogResCloseResourceBundle();
    UResourceBundle *later = nullptr;
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("de", "ignored", &later), ORVOLOG_OK);
    EXPECT_EQ(later, french);
    EXPECT_EQ(actualLocale(later), "fr");
}

TEST_F(LoggingBundle, FailedRequestLeavesTheSlotEmpty) {
    TempDir root;
    const std::string folder = root.file("res");
    ScopedEnv resPath("ORVOLOG_RES_PATH", std::nullopt);
    ScopedEnv path("PATH", folder);
    ScopedCurrentDir cwd(root.path());
    UResourceBundle *bundle = sentinel<UResourceBundle>();
    EXPECT_EQ(orvoLogResOpenKivoResourceBundle("de", nullptr, &bundle), ORVOLOG_E_RES_PATH);
    EXPECT_EQ(bundle, nullptr);
    copyTree(ORVOLOG_TEST_BUILD_RES_DIR, folder);
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("fr", nullptr, &bundle), ORVOLOG_OK);
    EXPECT_EQ(actualLocale(bundle), "fr");
}

// Racing first requests share one bundle; the losers' bundles are closed
// (the sanitizer build reports any that leaks).
TEST_F(LoggingBundle, RacingFirstRequestsShareOneBundle) {
    constexpr int kThreads = 8;
    std::vector<UResourceBundle *> seen(kThreads, nullptr);
    std::vector<int> statuses(kThreads, -1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            statuses[i] = orvoLogResOpenKivoResourceBundle("de", nullptr, &seen[i]);
        });
    }
    go = true;
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], ORVOLOG_OK);
        EXPECT_EQ(seen[i], seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
}

}  // namespace
