// The core's TOML configuration file: what a good file sets, that relative
// paths count from the file's folder, that a faulty file is refused with its
// line and changes nothing, and that running out of memory changes nothing.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvoLogHost.h"
#include "common/platform.h"
#include "test_support.h"

namespace {

using orvolog::test::TempDir;

// Tests the loading of a TOML file into the core's configuration. Each test writes a file into its
// own temporary folder, loads it, and reads the result back through the core's public calls,
// turned into optional strings so that "not set" and "set to a text" stay apart. The localizer
// pairs and the tools folder belong to the process while the context titles belong to a handle, so
// the fixture clears, saves and restores the former and makes a new handle per test. The refusal
// tests first set values under the keys that the file would change, then check that those values
// are still there.
constexpr const char *kSep = orvolog::platform::kPathSeparatorText;

// A file's text with each / of its paths as the platform's separator (on
// Windows \, escaped in a TOML string).
std::string withPlatformPaths(std::string text) {
#if defined(_WIN32)
    // Each / becomes two backslashes, which TOML reads as one, and the search goes on behind both:
    // "a/b" is changed at 1 and searched again from 3. All slashes of the text are changed, not
    // just those in path values.
    for (size_t at = 0; (at = text.find('/', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\\\");
#endif
    return text;
}

// The configuration of a pair as texts; nullopt when the pair has none.
struct PairConfig {
    // The order of the fields matters: the tests fill this struct by position. A field without a
    // value means the core returned a null pointer for it, which differs from an empty text.
    std::optional<std::string> library, resource, resourceDir, productShortName, originatorShortName;
    bool operator==(const PairConfig &other) const {
        return library == other.library && resource == other.resource && resourceDir == other.resourceDir &&
               productShortName == other.productShortName && originatorShortName == other.originatorShortName;
    }
};

// Copies the characters, so the result outlives the core's record or list entry it was read from.
std::optional<std::string> text(const char *value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A pair that exists without any texts gives an empty PairConfig, not nullopt; tests rely on that
// difference to tell "configured" from "absent".
std::optional<PairConfig> readPair(uint32_t product, uint32_t originator) {
    orvoLogCfgRecord record{};
    if (orvoLogReadCfg(product, originator, &record) != 0) return std::nullopt;
    PairConfig config{text(record.l10nLibrary), text(record.l10nResource), text(record.l10nResourceDir),
                      text(record.productShortName), text(record.originatorShortName)};
    // The record's texts are freed only after config holds copies of them.
    orvoLogFreeCfg(&record);
    return config;
}

// The core hands over a block that the caller must give back with orvoLogFree, hence the copy
// first.
std::optional<std::string> toolsResDir() {
    char *folder = nullptr;
    if (orvoLogCfgGetToolsResDir(&folder) != 0) return std::nullopt;
    std::string copy(folder);
    orvoLogFree(folder);
    return copy;
}

// Looks only in the handle's own list; the other list the search accepts is passed as empty. An
// unknown token gives nullopt.
std::optional<std::string> title(const LogHandle *handle, uint32_t token) {
    const ContextTitleEntry *entry = SearchContextTitleInList(nullptr, 0, token, &handle->contextTitles);
    return entry != nullptr ? text(entry->title) : std::nullopt;
}

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the clear, so that TearDown can put back the value from before the test
        // whatever the clear does to it.
        savedToolsResDir_ = toolsResDir();
        orvoLogCfgClear();
        handle_ = orvoLogCreateHandle();
        ASSERT_NE(handle_, nullptr);
    }
    // GoogleTest runs this after a failed assertion too, so a failing test does not pass its pairs
    // or tools folder on to the next one.
    void TearDown() override {
        orvoLogDestroyHandle(handle_);
        orvoLogCfgClear();
        orvoLogCfgSetToolsResDir(savedToolsResDir_ ? savedToolsResDir_->c_str() : nullptr);
    }

    int load(const std::string &path, LogHandle *handle) {
        // Fills the buffer with 511 x and a terminator: an error text left over from an earlier
        // load cannot satisfy a check, and the buffer is still a string if the load writes
        // nothing.
        std::memset(error_, 'x', sizeof error_);
        error_[sizeof error_ - 1] = '\0';
        return orvoLogCfgLoadFile(path.c_str(), handle, error_, sizeof error_);
    }

    TempDir dir_;
    LogHandle *handle_ = nullptr;
    // Holds no defined text until load() has run.
    char error_[512];
    std::optional<std::string> savedToolsResDir_;
};

TEST_F(ConfigFileTest, GoodFileSetsPairsToolsFolderAndTitles) {
    // The file lies in a subfolder, so that paths counted from its folder differ from paths
    // counted from the test's folder.
    const std::string path = dir_.write("conf/orvolog.toml", withPlatformPaths(R"(
tools_res_dir = "res"

[[localizer]]
product = 7
originator = 4294967295
library = "libsample.so"
resource = "catalog"
resource_dir = "../bundles"
product_short_name = "SAMP"
originator_short_name = "Ünïcode"

[[localizer]]
product = 0
originator = 2
library = "plugins/libother.so"
resource_dir = "/abs/folder"

[[context]]
token = 10
title = "Start-up"

[[context]]
token = 11
title = "Shutdown"
)"));
    ASSERT_EQ(load(path, handle_), 0) << error_;
    const std::string folder = dir_.path() + kSep + "conf";
    // "../bundles" counted from conf must come out resolved, as bundles beside conf, with no ".."
    // left in it. The originator 4294967295 is the largest 32-bit id and must be accepted.
    EXPECT_EQ(readPair(7, 4294967295u),
              (PairConfig{"libsample.so", "catalog", dir_.path() + kSep + "bundles", "SAMP", "Ünïcode"}));
#if defined(_WIN32)
    // A path from the root of a drive gets the drive of the file's folder.
    const std::string fullFolder = dir_.path().substr(0, 2) + "\\abs\\folder";
#else
    const std::string fullFolder = "/abs/folder";
#endif
    // A library with a folder part is a path; one without is for the loader.
    EXPECT_EQ(readPair(0, 2), (PairConfig{folder + kSep + "plugins" + kSep + "libother.so", std::nullopt,
                                          fullFolder, std::nullopt, std::nullopt}));
    // Product 7 is configured, but with another originator: both ids must match.
    EXPECT_EQ(readPair(7, 1), std::nullopt);
    EXPECT_EQ(toolsResDir(), folder + kSep + "res");
    EXPECT_EQ(title(handle_, 10), "Start-up");
    EXPECT_EQ(title(handle_, 11), "Shutdown");
}

TEST_F(ConfigFileTest, RelativePathOfTheFileItselfCountsFromTheCurrentFolder) {
    dir_.write("orvolog.toml", "[[localizer]]\nproduct = 1\noriginator = 1\nresource_dir = \"cats\"\n");
    // From here on the bare file name resolves in the temporary folder; the expected path is still
    // absolute.
    orvolog::test::ScopedCurrentDir here(dir_.path());
    ASSERT_EQ(load("orvolog.toml", nullptr), 0) << error_;
    ASSERT_TRUE(readPair(1, 1));
    EXPECT_EQ(readPair(1, 1)->resourceDir, dir_.path() + kSep + "cats");
}

TEST_F(ConfigFileTest, LoadingMergesIntoWhatIsThere) {
    orvoLogCfgSetLocalizer(1, 1, "old", nullptr, nullptr, "OLD", nullptr);
    orvoLogCfgSetLocalizer(2, 2, "kept", nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(orvoLogAddContextTitle(handle_, 10, "old title"), 0);
    ASSERT_EQ(orvoLogAddContextTitle(handle_, 12, "kept title"), 0);
    const std::string path = dir_.write("c.toml", R"(
[[localizer]]
product = 1
originator = 1
library = "new"
[[context]]
token = 10
title = "new title"
[[context]]
token = 11
title = "added"
)");
    ASSERT_EQ(load(path, handle_), 0) << error_;
    // The short name "OLD" must be gone although the file names none.
    EXPECT_EQ(readPair(1, 1), (PairConfig{"new", {}, {}, {}, {}}));  // the pair is replaced as a whole
    EXPECT_EQ(readPair(2, 2), (PairConfig{"kept", {}, {}, {}, {}}));
    EXPECT_EQ(title(handle_, 10), "new title");
    EXPECT_EQ(title(handle_, 11), "added");
    EXPECT_EQ(title(handle_, 12), "kept title");
}

TEST_F(ConfigFileTest, WithoutHandleTheTitlesAreCheckedButNotKept) {
    const std::string path = dir_.write("c.toml", "[[localizer]]\nproduct = 3\noriginator = 4\n"
                                                  "[[context]]\ntoken = 1\ntitle = \"t\"\n");
    ASSERT_EQ(load(path, nullptr), 0) << error_;
    // The pair is there but has no texts, so this compares with an empty PairConfig and not with
    // nullopt.
    EXPECT_EQ(readPair(3, 4), PairConfig{});
    EXPECT_EQ(handle_->contextTitles.head, nullptr);
}

struct FaultCase {
    const char *name;
    const char *content;
    int line;             // 0: the fault has no line of its own
    const char *message;  // what follows "<path>:<line>: "
};

// Good settings that a faulty file may hold beside its fault.
#define GOOD_SETTINGS "tools_res_dir = \"changed\"\n[[context]]\ntoken = 9\ntitle = \"changed\"\n" \
                      "[[localizer]]\nproduct = 5\noriginator = 5\n"

const FaultCase kFaults[] = {
    {"Syntax", "[[localizer]\nproduct = 1\n", 1, ""},
    {"UnknownTopKey", "localizers = 1\n", 1, "unknown key \"localizers\""},
    {"UnknownLocalizerKey", GOOD_SETTINGS "[[localizer]]\nproduct = 1\noriginator = 2\nlibary = \"x\"\n", 11,
     "unknown key \"libary\" in [[localizer]]"},
    {"MissingProduct", "[[localizer]]\noriginator = 2\n", 1, "[[localizer]] lacks \"product\""},
    {"MissingOriginator", "[[localizer]]\nproduct = 2\n", 1, "[[localizer]] lacks \"originator\""},
    {"NegativeId", "[[localizer]]\nproduct = -1\noriginator = 2\n", 2,
     "\"product\" must be an integer from 0 to 4294967295"},
    {"IdAbove32Bits", "[[localizer]]\nproduct = 1\noriginator = 4294967296\n", 3,
     "\"originator\" must be an integer from 0 to 4294967295"},
    {"IdAsText", "[[localizer]]\nproduct = \"1\"\noriginator = 2\n", 2,
     "\"product\" must be an integer from 0 to 4294967295"},
    {"LibraryNotText", "[[localizer]]\nproduct = 1\noriginator = 2\nlibrary = 5\n", 4, "\"library\" must be a string"},
    {"EmptyFolder", "[[localizer]]\nproduct = 1\noriginator = 2\nresource_dir = \"\"\n", 4,
     "\"resource_dir\" must not be empty"},
    {"ToolsFolderNotText", "tools_res_dir = 1\n", 1, "\"tools_res_dir\" must be a string"},
    {"LocalizerNotTables", "localizer = 1\n", 1, "\"localizer\" must be written as [[localizer]] tables"},
    {"ContextWithoutTitle", "[[context]]\ntoken = 1\n", 1, "[[context]] lacks \"title\""},
    {"ContextTitleNotText", "[[context]]\ntoken = 1\ntitle = 2\n", 3, "\"title\" must be a string"},
    {"ContextUnknownKey", GOOD_SETTINGS "[[context]]\ntoken = 1\ntitle = \"a\"\nname = \"b\"\n", 11,
     "unknown key \"name\" in [[context]]"},
    {"NulInText", "[[context]]\ntoken = 1\ntitle = \"a\\u0000b\"\n", 3, "\"title\" holds a NUL character"},
    {"PairTwice", GOOD_SETTINGS "[[localizer]]\nproduct = 1\noriginator = 2\n[[localizer]]\nproduct = 1\noriginator = 2\n",
     0, "product 1 and originator 2 are configured twice"},
    {"TokenTwice", GOOD_SETTINGS "[[context]]\ntoken = 1\ntitle = \"a\"\n[[context]]\ntoken = 1\ntitle = \"b\"\n", 0,
     "context token 1 has two titles"},
};

// GoogleTest finds this by argument lookup and shows the case's name instead of the struct's
// bytes.
void PrintTo(const FaultCase &fault, std::ostream *out) { *out << fault.name; }

class ConfigFileFaultTest : public ConfigFileTest, public ::testing::WithParamInterface<FaultCase> {};

// What was configured before stays, and none of the good settings beside the
// fault is taken.
TEST_P(ConfigFileFaultTest, IsRefusedWithItsLineAndChangesNothing) {
    // Pair 5/5, the tools folder and token 9 are the very settings GOOD_SETTINGS would overwrite,
    // so a partly applied file shows up in the checks below.
    orvoLogCfgSetLocalizer(5, 5, "before", nullptr, nullptr, nullptr, nullptr);
    orvoLogCfgSetToolsResDir("/before");
    ASSERT_EQ(orvoLogAddContextTitle(handle_, 9, "before"), 0);
    const std::string path = dir_.write("bad.toml", GetParam().content);
    EXPECT_NE(load(path, handle_), 0);
    const std::string where = GetParam().line != 0 ? ":" + std::to_string(GetParam().line) : "";
    const std::string expected = path + where + ": " + GetParam().message;
    // Compares the beginning only, so the core may add detail after the expected message.
    EXPECT_EQ(std::string(error_).substr(0, expected.size()), expected) << error_;
    EXPECT_EQ(readPair(5, 5), (PairConfig{"before", {}, {}, {}, {}}));
    EXPECT_EQ(readPair(1, 2), std::nullopt);
    EXPECT_EQ(toolsResDir(), "/before");
    EXPECT_EQ(title(handle_, 9), "before");
    EXPECT_EQ(title(handle_, 1), std::nullopt);
}

// The names become parts of test names, so they must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ConfigFileFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, FileThatCannotBeReadIsRefused) {
    const struct {
        std::string path, message;
    } cases[] = {
        {dir_.file("missing.toml"), ": cannot open: "},
#if defined(_WIN32)
        {dir_.mkdir("folder.toml"), ": cannot open: "},  // Windows opens no folder as a file
#else
        {dir_.mkdir("folder.toml"), ": cannot read: "},
#endif
    };
    // A POSIX system can open a folder for reading and fails at the read, hence the different
    // message there. The text after the last colon is not compared.
    for (const auto &c : cases) {
        EXPECT_NE(load(c.path, handle_), 0) << c.path;
        EXPECT_EQ(std::string(error_).substr(0, c.path.size() + c.message.size()), c.path + c.message);
    }
}

TEST_F(ConfigFileTest, ErrorTextStaysWithinItsCapacity) {
    const std::string path = dir_.write("bad.toml", "frobnicate = 1\n");
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_NE(orvoLogCfgLoadFile(path.c_str(), handle_, small, sizeof small), 0);
    // The message begins with the file's path and so cannot fit: 7 characters and the terminator
    // fill the 8 bytes.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    // A caller that wants no error text passes a null buffer with capacity 0 and still gets the
    // status.
    EXPECT_NE(orvoLogCfgLoadFile(path.c_str(), handle_, nullptr, 0), 0);
    EXPECT_EQ(orvoLogCfgLoadFile(nullptr, handle_, small, sizeof small), ORVOLOG_E_INVALID_ARG);
}

// Running out of memory while the titles are made leaves the handle and the
// configuration as they were, and leaks nothing.
TEST_F(ConfigFileTest, AllocationFailureChangesNothing) {
    // Token 2 already has a title on the handle while 1 and 3 are new, so the load must both
    // replace and add; a failure between the two would leave a visible trace.
    const std::string path = dir_.write("c.toml", "[[localizer]]\nproduct = 1\noriginator = 2\n"
                                                  "[[context]]\ntoken = 1\ntitle = \"one\"\n"
                                                  "[[context]]\ntoken = 2\ntitle = \"two\"\n"
                                                  "[[context]]\ntoken = 3\ntitle = \"three\"\n");
    // Gives a run a handle with just the old title. It leaves the configuration alone, so the
    // check that pair 1/2 is absent holds only while no earlier load has succeeded.
    const auto freshHandle = [&] {
        orvoLogDestroyHandle(handle_);
        handle_ = orvoLogCreateHandle();
        ASSERT_EQ(orvoLogAddContextTitle(handle_, 2, "before"), 0);
    };
    freshHandle();
    const int injectedRuns = orvolog::test::allocationSweep(
        [&] { return load(path, handle_); },
        [&](int status, bool injected) {
            if (injected) {
                EXPECT_EQ(status, ORVOLOG_E_NO_MEMORY);
                EXPECT_EQ(readPair(1, 2), std::nullopt);
                EXPECT_EQ(title(handle_, 1), std::nullopt);
                EXPECT_EQ(title(handle_, 2), "before");
            } else {
                EXPECT_EQ(status, 0) << error_;
                EXPECT_EQ(readPair(1, 2), PairConfig{});
                EXPECT_EQ(title(handle_, 1), "one");
                EXPECT_EQ(title(handle_, 2), "two");
                EXPECT_EQ(title(handle_, 3), "three");
            }
        },
        freshHandle);
    // Without a single injected failure the checks for that case would never have run, and the
    // test would pass without proving anything.
    EXPECT_GT(injectedRuns, 0);
}

}  // namespace
