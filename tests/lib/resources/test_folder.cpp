// Resource folder discovery and bundle opening, through the exported calls.
// Each search case lays out a temporary tree in which only the folder the
// rules must find holds the whole bundle: a wrong folder shows as 8, no
// folder as 7.
#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ures.h>

#include "orvoLogFormatMsg.h"
#include "call_probes.h"
#include "orvoLogHost.h"
#include "common/platform.h"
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
    // pf (ProgramFiles); asks and skips: a path the search must, or must not,
    // ask the file system about (where the call probes exist). In values "@"
    // is the tree's root, "%" the same as a full path in the platform's form
    // (see fullRoot), "/" the platform's separator, and "~N" pads the element
    // so far (since the last "|") to exactly N bytes with folder names of x.
    // Unless given: PATH an empty folder, cwd an empty folder, the rest unset.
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
    size_t elementStart = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '@') {
            text += root.path();
        } else if (c == '%') {
            text += fullRoot(root);
        } else if (c == '~') {
            size_t digits = 0;
            const size_t length = std::stoul(value.substr(i + 1), &digits);
            i += digits;
            for (size_t run = 0; text.size() - elementStart < length; ++run) {
                text += run % 201 == 200 ? '/' : 'x';
            }
        } else {
            if (c == '|') elementStart = text.size() + 1;
            text += c;
        }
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
    const std::optional<std::string> asks = setting("asks");
    const std::optional<std::string> skips = setting("skips");

    UResourceBundle *bundle = sentinel<UResourceBundle>();
    int status = -1;
    {
        orvolog::test::StatProbe probe;
        status = orvoLogResOpenResourceBundle(nullptr, "kivo", hint ? hint->c_str() : nullptr, &bundle);
        if (orvolog::test::kCallProbes && asks) {
            EXPECT_TRUE(probe.asked(*asks)) << c.title << ": not looked at";
        }
        if (orvolog::test::kCallProbes && skips) {
            EXPECT_FALSE(probe.asked(*skips)) << c.title << ": looked at";
        }
    }
    EXPECT_EQ(status, c.expected) << c.title;
    const bool opened = bundle != nullptr && bundle != sentinel<UResourceBundle>();
    if (c.expected == ORVOLOG_OK) {
        EXPECT_TRUE(opened) << c.title << ": no bundle in out";
    } else {
        // No open tried leaves out as it was; a failed open leaves null.
        EXPECT_EQ(bundle, c.expected == ORVOLOG_E_RES_PATH ? sentinel<UResourceBundle>() : nullptr) << c.title;
    }
    if (opened) ures_close(bundle);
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
    // The bundle path, folder + "/kivo", fits in 8,192 bytes with its NUL.
    {"a bundle path of 8,192 bytes is over the limit: no open is tried", "", {{"env", "@/~8187"}}, 7},
    {"a bundle path of 8,191 bytes is opened (8: no such folder)", "", {{"env", "@/~8186"}}, 8},
    // ICU opens no relative bundle path: 8 shows the folder was taken.
    {"a relative variable is taken as it is", "dir:cwd/rel bundle:p", {{"env", "rel"}, {"path", "@/p"}}, 8},
    {"the variable wins over bundles planted in the current folder and a relative PATH element",
     "dir:empty bundle:cwd bundle:cwd/rel", {{"env", "@/empty"}, {"path", "rel|."}}, 8},
    // The marker along PATH's full folders only, never in the current folder
    {"a PATH folder wins over the current folder", "bundle:p marker:cwd", {{"path", "@/p"}}, 0},
    {"a bundle planted in the current folder is not taken", "bundle:cwd dir:p", {{"path", "@/p"}}, 7},
    {"without PATH the current folder is not searched either", "bundle:cwd", {{"path", kUnset}}, 7},
    {"bundles planted in relative PATH elements are not taken", "bundle:cwd bundle:cwd/rel",
     {{"path", ".|rel|./rel"}}, 7},
    {"relative PATH elements are passed over for the next full one", "marker:cwd marker:cwd/rel bundle:b",
     {{"path", ".|rel|@/b"}}, 0},
    {"a folder named as the marker is passed over", "markerdir:a bundle:b", {{"path", "@/a|@/b"}}, 0},
    {"empty elements are passed over, not taken as the current folder", "marker:cwd dir:a bundle:b",
     {{"path", "|@/a||@/b|"}}, 0},
    {"quotes are part of the element", "marker:a bundle:b", {{"path", "\"@/a\"|@/b"}}, 0},
    {"blanks are part of the element", "marker:a bundle:b", {{"path", " @/a|@/b"}}, 0},
    {"an element over the path limit is passed over", "bundle:b", {{"path", "@/" + kLongName + "|@/b"}}, 0},
    // A PATH candidate, element + "/kivo_root.res", fits in 8,192 bytes with
    // its NUL; the system cannot answer for either length, so the probe tells.
    {"a PATH candidate of 8,192 bytes is not looked at, and the search goes on", "bundle:b",
     {{"path", "@/~8178|@/b"}, {"skips", "@/~8178/kivo_root.res"}}, 0},
    {"a PATH candidate of 8,191 bytes is looked at", "",
     {{"path", "@/~8177"}, {"asks", "@/~8177/kivo_root.res"}}, 7},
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
#if defined(_WIN32)
    {"a full hint with its drive names its folder, unlooked for", "bundle:abs", {{"hint", "@/abs/nofile.res"}}, 0},
#endif
    {"a hint found below the current folder only", "file:cwd/sub/file.res bundle:cwd/sub",
     {{"hint", "sub/file.res"}}, 0},
    {"the hint's file name along PATH", "file:p/file.res bundle:p",
     {{"hint", "elsewhere/file.res"}, {"path", "@/p"}}, 0},
    {"a hint found nowhere", "bundle:p", {{"hint", "missing.res"}, {"path", "@/p"}}, 7},
    {"a hint is looked for along a relative PATH element too (8: its relative folder is found)",
     "file:cwd/rel/file.res", {{"hint", "file.res"}, {"path", "rel"}}, 8},
    // The second attempt
    {"the tools folder when the first attempt finds none", "bundle:tools", {{"tools", "@/tools"}}, 0},
    {"the tools folder when the first attempt's folder fails", "dir:empty bundle:tools",
     {{"env", "@/empty"}, {"tools", "@/tools"}}, 0},
    {"the first attempt's 8 stands when the tools folder is over the path limit", "dir:empty",
     {{"env", "@/empty"}, {"tools", "@/~8187"}}, 8},
    {"the tools folder comes before ProgramFiles", "dir:tools bundle:pf/ORVOSYS/resources",
     {{"tools", "@/tools"}, {"pf", "@/pf"}}, 8},
    {"the ProgramFiles folder without a tools folder", "bundle:pf/ORVOSYS/resources", {{"pf", "@/pf"}}, 0},
    {"a ProgramFiles folder over its limit finds none", "", {{"pf", "@/" + std::string(1100, 'x')}}, 7},
    // The fallback folder, ProgramFiles + "/ORVOSYS/resources", fits in
    // 1,028 bytes with its NUL (8: the folder is tried, and does not exist).
    {"a fallback folder of 1,028 bytes with its NUL is tried", "", {{"pf", "@/~1009"}}, 8},
    {"a fallback folder of 1,027 bytes with its NUL is tried", "", {{"pf", "@/~1008"}}, 8},
    {"a fallback folder of 1,029 bytes with its NUL finds none", "", {{"pf", "@/~1010"}}, 7},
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

// Racing first requests share one bundle. The barrier holds each thread right
// after its own open until all have opened, so every thread but the winner
// takes the losing branch on every run: each loser's bundle is closed, the
// winner's is kept in the slot and handed to all.
TEST_F(LoggingBundle, RacingFirstRequestsShareOneBundle) {
    constexpr int kThreads = 8;
    std::vector<UResourceBundle *> seen(kThreads, nullptr);
    std::vector<int> statuses(kThreads, -1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    orvolog::test::OpenBarrier barrier(orvolog::test::OpenBarrier::kBundle, kThreads);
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
    ASSERT_NE(seen[0], nullptr);
    UResourceBundle *later = nullptr;
    ASSERT_EQ(orvoLogResOpenKivoResourceBundle("fr", nullptr, &later), ORVOLOG_OK);
    EXPECT_EQ(later, seen[0]);
    barrier.expectOnlyWinnerKept(seen[0]);
}

}  // namespace
