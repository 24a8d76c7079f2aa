// orvolog-format end to end, the format stage: localized texts through
// the configured localization library (a configuration by option or from
// ORVOLOG_CONFIG, locale, zone, localization folder, no handle), wide
// arguments beyond the BMP, the bundle's language and the one place it comes
// from, and the warnings of a missing configuration or bundle, each once.
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvoLogFormatMsg.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

constexpr char kUnconfiguredWarning[] =
    "orvolog-format: warning: records with a localized text (\"lis\") are formatted without a configuration";

TEST_F(ToolTest, LisGoesThroughTheConfiguredLocalizer) {
    const std::string config = writeConfig();
    const std::string file = write("r.jsonl", R"({"type":"application","product":7,"originator":8,"context":4,)"
                                              R"("lis":{"id":812,"args":[{"utf8":"u"},{"native":"n"},)"
                                              R"({"wide":"w€𝄞"},{"int":-3},{"double":2.5}]}})" "\n");
    // Short names and titles need the handle's registry; the localizer of a
    // pair is made by the first field that asks for it.
    const std::string named = "product-name,originator-name,context,umi,text", unnamed = "context,umi,text";
    const std::string plain = "PROD ORIG [Boot] Q-8-812 text 812 ";
    const std::string folder = dir_.file("res");
    const std::string failure = std::string(" Locale=") + std::setlocale(LC_ALL, nullptr) + "; TextId=812; DefaultMsg=]";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string fields, line;
    } cases[] = {
        {"config option", {"-c", config}, {}, named, plain + "locale - zone - resource cat folder " + folder},
        {"config from the environment", {}, {"ORVOLOG_CONFIG=" + config}, named,
         plain + "locale - zone - resource cat folder " + folder},
        {"option before environment", {"-c", config}, {"ORVOLOG_CONFIG=" + dir_.file("missing.toml")}, named,
         plain + "locale - zone - resource cat folder " + folder},
        {"locale and zone", {"-c", config, "-l", "de_AT", "-z", "UTC+05:30"}, {}, named,
         plain + "locale de_AT zone UTC+05:30 resource cat folder " + folder},
        {"localization folder", {"-c", config, "--l10n-dir", dir_.path()}, {}, unnamed,
         "[Boot] Q-8-812 text 812 locale - zone - resource cat folder " + dir_.path()},
        {"no handle", {"--no-handle"}, {}, named,
         "[" + noContextLabel() + "] Q-8-812 [" + statusText(ORVOLOG_E_L10N_LIB) + failure},
        {"no configuration", {}, {}, unnamed,
         "[" + noContextLabel() + "] Q-8-812 [" + statusText(ORVOLOG_E_NO_CONFIG) + failure},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", c.fields, file});
        const ToolRun result = run(args, "", c.env);
        EXPECT_EQ(result.exit, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.line + "\n") << c.name;
    }
}

// Without --config and ORVOLOG_CONFIG the user's configuration is read:
// $XDG_CONFIG_HOME/orvolog/orvolog.toml, else ~/.config/orvolog/orvolog.toml
// (a relative XDG_CONFIG_HOME counts as unset); --no-config reads none.
TEST_F(ToolTest, ConfigurationIsFoundWhereUsersPutIt) {
    const auto titled = [this](const std::string &name, const std::string &title) {
        return write(name, "[[context]]\ntoken = 4\ntitle = \"" + title + "\"\n");
    };
    titled("xdg/orvolog/orvolog.toml", "xdg");
    titled("home/.config/orvolog/orvolog.toml", "home");
    const std::string env = titled("env.toml", "env"), option = titled("option.toml", "option");
    dir_.mkdir("empty");
    const std::string file = write("r.jsonl", R"({"type":"application","context":4,"text":"t"})" "\n");
    const std::string xdg = "XDG_CONFIG_HOME=" + dir_.file("xdg"), home = "HOME=" + dir_.file("home");
    const std::string none = run({"--no-config", "-f", "context", file}).out;
    const struct {
        const char *name;
        std::vector<std::string> args, env;
        std::string line;
    } cases[] = {
        {"XDG_CONFIG_HOME", {}, {xdg, home}, "[xdg] \n"},
        {"home without XDG_CONFIG_HOME", {}, {home}, "[home] \n"},
        {"relative XDG_CONFIG_HOME", {}, {"XDG_CONFIG_HOME=xdg", home}, "[home] \n"},
        {"XDG_CONFIG_HOME without a file", {}, {"XDG_CONFIG_HOME=" + dir_.file("empty"), home}, none},
        {"variable first", {}, {xdg, "ORVOLOG_CONFIG=" + env}, "[env] \n"},
        {"option first", {"-c", option}, {xdg, "ORVOLOG_CONFIG=" + env}, "[option] \n"},
        {"no configuration", {"--no-config"}, {xdg, "ORVOLOG_CONFIG=" + env}, none},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", "context", file});
        const ToolRun result = run(args, "", c.env);
        EXPECT_EQ(result.exit, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.line) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
    EXPECT_NE(none, "[xdg] \n");
    // A usual place's file that cannot be used stops the run and says where
    // it came from; --no-config and --config exclude each other.
    const std::string broken = std::filesystem::path(write("bad/orvolog/orvolog.toml", "[[localizer]]\nproduct = 1\n"))
                                   .lexically_normal()
                                   .string();  // the tool's own form of the path
    const ToolRun bad = run({file}, "", {"XDG_CONFIG_HOME=" + dir_.file("bad")});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_EQ(bad.err, "orvolog-format: the configuration read by default cannot be used (--no-config reads none): " +
                           broken + ":1: [[localizer]] lacks \"originator\"\n");
    const ToolRun both = run({"--no-config", "-c", option, file});
    EXPECT_EQ(both.exit, 2);
    EXPECT_NE(both.err.find("--no-config cannot go with --config"), std::string::npos) << both.err;
    // --help names the places.
    EXPECT_NE(run({"--help"}).out.find("$XDG_CONFIG_HOME/orvolog/orvolog.toml"), std::string::npos);
}

// A localization folder or library that a configuration names and that is
// not there is told once each, with the configuration, before any line;
// the run goes on and its texts show the failure text.
TEST_F(ToolTest, MissingConfiguredFolderOrLibraryIsToldOnce) {
    const std::string config = write("conf/orvolog.toml",
                                     "[[localizer]]\nproduct = 7\noriginator = 8\nlibrary = 'lib/missing.so'\n"
                                     "resource = 'cat'\nresource_dir = 'l10n'\n"
                                     "[[localizer]]\nproduct = 7\noriginator = 9\nlibrary = 'liborvoAbsent.so.1'\n"
                                     "resource_dir = 'l10n'\n");
    const std::string file = write("r.jsonl", R"({"type":"application","product":7,"originator":8,"lis":{"id":5}})" "\n"
                                              R"({"type":"application","product":7,"originator":9,"lis":{"id":6}})" "\n");
    const ToolRun result = run({"-c", config, "-f", "text", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(lines(result.out).size(), 2u);
    const std::string named = "orvolog-format: warning: the configuration \"" + config + "\" names ";
    const auto resolved = [this](const char *relative) {
        return std::filesystem::path(dir_.file(relative)).lexically_normal().string();
    };
    EXPECT_EQ(result.err, named + "the library \"" + resolved("conf/lib/missing.so") +
                              "\" (library), which does not exist\n" + named + "the folder \"" + resolved("conf/l10n") +
                              "\" (resource_dir), which does not exist\n");
}

// A wide argument beyond the BMP, written in UTF-8 or as JSON escapes (a
// surrogate pair), reaches the line unchanged: through the product's
// localization library and through an audit text.
TEST_F(ToolTest, WideArgumentsOutsideTheBmpRenderUnchanged) {
    const std::string examples = ORVOLOG_BUILD_EXAMPLES_DIR;
    const std::string raw = "Zo\xc3\xab \xf0\x9f\x98\x80";  // in UTF-8, as written
    const std::string file = write(
        "r.jsonl", R"({"type":"application","product":42,"originator":7,"lis":{"id":1003,"args":[{"wide":")" + raw +
                       R"("},{"utf8":"T-03"}]}})" "\n"
                       R"({"type":"application","product":42,"originator":7,"lis":{"id":1003,"args":[)"
                       R"({"wide":"Zo\u00eb \ud83d\ude00"},{"wide":"\ud83d\ude00Zo\u00eb"}]}})" "\n"
                       R"({"type":"audit","audit_who":"a","lis":{"id":6,"args":[{"wide":")" + raw +
                       R"("},{"wide":"\ud83d\ude00Zo\u00eb"}]}})" "\n");
    const ToolRun result = run({"-c", examples + "/orvolog.toml", "-l", "en", "-f", "text", file});
    EXPECT_EQ(result.exit, 0) << result.err;
    const std::string leading = "\xf0\x9f\x98\x80Zo\xc3\xab";
    std::vector<std::string> expected = {"Picker " + raw + " signed on at terminal T-03",
                                         "Picker " + raw + " signed on at terminal " + leading,
                                         "[a] [SUCCESS] User " + raw + " created by " + leading};
    // Where the native code page lacks a character, its substitute, ^Z on
    // Windows, which the tool escapes like any control character.
    for (std::string &line : expected) {
        line = orvolog::test::native(line);
        for (size_t at = 0; (at = line.find('\x1a', at)) != std::string::npos; at += 4) line.replace(at, 1, "\\x1A");
    }
    EXPECT_EQ(lines(result.out), expected);
}

// A first record whose rendering fails before any label is asked for does
// not fix the bundle's language: it is the user's from the start.
TEST_F(ToolTest, LocaleHoldsWhateverTheFirstRecord) {
    const std::string file = write("r.jsonl", R"({"type":5,"product":1,"originator":2,"lis":{"id":9}})" "\n"
                                              R"({"type":"application","severity":1})" "\n");
    const ToolRun result = run({"-c", write("empty.toml", ""), "-l", "de", "-f", "msgtype,severity,text", file});
    EXPECT_EQ(result.exit, 1) << result.err;
    EXPECT_EQ(result.out, "[" + msgTypeLabel(2, "de") + "] [" + severityLabel(1, "de") + "] \n");
    EXPECT_NE(msgTypeLabel(2, "de"), msgTypeLabel(2, "en"));
}

// The tool names its bundle itself: a bundle planted in the current folder
// or in a relative PATH element changes nothing; ORVOLOG_RES_PATH wins.
TEST_F(ToolTest, BundleComesOnlyFromWhereTheUserSays) {
    const std::string planted = std::string(ORVOLOG_TEST_FIXTURE_DIR) + "/audit-twelve";  // "Audit trail started"
    orvolog::test::copyTree(planted, dir_.path());
    orvolog::test::copyTree(planted, dir_.mkdir("rel"));
    const std::string file = write("r.jsonl", R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n"
                                              R"({"type":"application","severity":2})" "\n");
    const std::vector<std::string> args = {"-f", "msgtype,severity,text", file};
    const std::string own = run(args).out;
    ASSERT_EQ(own.find("Audit trail started"), std::string::npos) << own;
    const std::string toolsAtOwn = write("tools.toml", std::string("tools_res_dir = '") + ORVOLOG_TEST_BUILD_RES_DIR + "'\n");
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::vector<std::string> config;
        bool plantedWins;
    } cases[] = {
        {"bundle in the current folder", {"-ORVOLOG_RES_PATH"}, {}, false},
        {"relative and empty PATH elements", {"-ORVOLOG_RES_PATH", "PATH=rel::."}, {}, false},
        {"tools_res_dir of the configuration", {"-ORVOLOG_RES_PATH", "PATH=rel::."}, {"-c", toolsAtOwn}, false},
        {"ORVOLOG_RES_PATH before tools_res_dir", {"ORVOLOG_RES_PATH=" + planted}, {"-c", toolsAtOwn}, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> withConfig = c.config;
        withConfig.insert(withConfig.end(), args.begin(), args.end());
        const ToolRun result = run(withConfig, "", c.env);
        EXPECT_EQ(result.exit, 0) << c.name << ": " << result.err;
        if (c.plantedWins) EXPECT_NE(result.out.find("[w] [SUCCESS] Audit trail started"), std::string::npos) << c.name;
        else EXPECT_EQ(result.out, own) << c.name;
    }
}

// Without a bundle: one warning that says where the tool looked, built-in
// English labels, and no walk along PATH for the labels that follow (it
// would find the bundle in the PATH element).
TEST_F(ToolTest, MissingBundleIsReportedOnceAndNotSearchedForAgain) {
    const std::string pathFolder = dir_.mkdir("bin");
    orvolog::test::copyTree(std::string(ORVOLOG_TEST_FIXTURE_DIR) + "/audit-twelve", pathFolder);
    const std::string nowhere = dir_.file("nowhere");
    const std::string config = write("tools.toml", "tools_res_dir = '" + nowhere + "'\n");
    std::string records;
    for (int i = 0; i < 3; ++i) records += R"({"type":"application","severity":1})" "\n";
    records += R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n";
    const std::string file = write("r.jsonl", records);
    const ToolRun result =
        run({"-c", config, "-f", "msgtype,severity,text", file}, "", {"-ORVOLOG_RES_PATH", "PATH=" + pathFolder});
    EXPECT_EQ(result.exit, 1);
    const std::string warning = "orvolog-format: warning: the framework's bundle \"kivo\" cannot be opened (looked in " +
                                nowhere + " (the tools resource folder)); labels and status texts are in built-in English\n";
    EXPECT_EQ(result.err.substr(0, warning.size()), warning) << result.err;
    EXPECT_EQ(occurrences(result.err, "warning:"), 1u) << result.err;
    EXPECT_EQ(lines(result.out), std::vector<std::string>(3, "[Application] [Warning] "));
    EXPECT_EQ(result.err.find("Audit trail started"), std::string::npos);
    EXPECT_NE(result.err.find(file + ":4: "), std::string::npos) << result.err;
}

TEST_F(ToolTest, LocalizedTextsWithoutConfigurationWarnOnce) {
    const std::string file = write("r.jsonl", R"({"type":"application","product":1,"originator":2,"lis":{"id":5}})" "\n"
                                              R"({"type":"application","product":1,"originator":2,"lis":{"id":6}})" "\n");
    const ToolRun unconfigured = run({"-f", "text", file});
    EXPECT_EQ(unconfigured.exit, 0);
    EXPECT_EQ(lines(unconfigured.out).size(), 2u);
    EXPECT_EQ(unconfigured.err, std::string(kUnconfiguredWarning) + "; their texts need --config FILE, ORVOLOG_CONFIG or a configuration in one of the usual places (see --help)\n");
    // A configuration, or texts that need none, warn of nothing.
    EXPECT_EQ(run({"-c", writeConfig(), "-f", "text", file}).err, "");
    EXPECT_EQ(run({"-f", "msgtype", file}).err, "");
    EXPECT_EQ(run({"--no-handle", "-f", "text", file}).err, "");
}

TEST_F(ToolTest, LocalizedTextWithoutItsIdsSaysWhichIsMissing) {
    const std::string config = writeConfig();
    const std::string file = write("r.jsonl", R"({"type":"application","originator":8,"lis":{"id":5}})" "\n"
                                              R"({"type":"application","product":7,"lis":{"id":5}})" "\n"
                                              R"({"type":"audit","audit_who":"w","lis":{"id":1}})" "\n");
    const ToolRun result = run({"-c", config, "-f", "umi,text", file});
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(lines(result.out).size(), 3u) << result.out;  // the lines keep their failure texts
    EXPECT_EQ(result.err, file + ":1: lacks the member \"product\", which its localized text (\"lis\") needs\n" + file +
                              ":2: lacks the member \"originator\", which its localized text (\"lis\") needs\n");
}

}  // namespace
