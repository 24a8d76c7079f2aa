// The fixture of the localizer tests: an empty registry, the test plug-ins
// held open so their records can be read, a clean configuration and counters,
// and at the end a torn-down registry that leaves no block, catalog or text
// behind.
#ifndef ORVOLOG_LOCALIZER_TEST_H
#define ORVOLOG_LOCALIZER_TEST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localizers/localizers.h"
#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"
#include "test_plugin_loader.h"
#include "test_support.h"

namespace orvolog::test {

class LocalizerTest : public ::testing::Test {
protected:
    LocalizerTest() {
        for (const char *name : {"good", "no_open", "no_close", "no_format", "no_free",
                                 "open_gives_nothing", "open_refuses", "format_fails"})
            plugins_.emplace(name, std::make_unique<TestPlugin>(name));
        lis_ = orvoLisCreate(kTextId);
    }
    ~LocalizerTest() override { orvoLisDestroy(lis_); }

    void SetUp() override {
        orvoLogCfgClear();
        orvoLogSetIdValidators(nullptr, nullptr);
        for (auto &entry : plugins_) entry.second->reset();
        orvoLogTestResetCounters();
        baseline_ = orvoLogTestLiveBlocks();
    }

    void TearDown() override {
        EXPECT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
        for (auto &entry : plugins_) {
            const TestPluginCalls calls = entry.second->calls();
            EXPECT_EQ(calls.misuses, 0) << entry.first;
            EXPECT_EQ(calls.liveCatalogs, 0) << entry.first << ": catalogs left open";
            EXPECT_EQ(calls.liveTexts, 0) << entry.first << ": texts not handed back";
        }
        EXPECT_EQ(orvoLogTestLiveBlocks(), baseline_) << "blocks leaked";
        orvoLogCfgClear();
        orvoLogSetIdValidators(nullptr, nullptr);
    }

    const TestPlugin &plugin(const std::string &name) const { return *plugins_.at(name); }

    // Configures the pair with the named test plug-in (null: no library).
    void configure(uint32_t productId, uint32_t originatorId, const char *pluginName,
                   const char *resource = "res", const char *resourceDir = "cfgdir",
                   const char *productShortName = "PRD", const char *originatorShortName = "ORG") {
        const std::string library = pluginName != nullptr ? plugin(pluginName).path() : "";
        ASSERT_EQ(orvoLogCfgSetLocalizer(productId, originatorId,
                                         pluginName != nullptr ? library.c_str() : nullptr,
                                         resource, resourceDir, productShortName,
                                         originatorShortName),
                  0);
    }

    struct Rendered {
        int status;
        std::string text;  // empty unless status is 0
    };

    // Renders the fixture's LIS for the pair, copies the text and hands it
    // back to its library. A failing call must leave the text slot alone.
    Rendered format(uint32_t productId, uint32_t originatorId, const char *locale,
                    const char *timeZone = nullptr, const char *resourceDir = nullptr,
                    const LocalizationOverride *override_ = nullptr) {
        char *text = nullptr;
        const int status = LocalizerFormatMessage(&registry_, productId, originatorId, locale,
                                                  timeZone, resourceDir, lis_, override_, &text);
        Rendered rendered{status, {}};
        if (status != ORVOLOG_OK) {
            EXPECT_EQ(text, nullptr);
            return rendered;
        }
        EXPECT_NE(text, nullptr);
        if (text == nullptr) return rendered;
        rendered.text = text;
        EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, productId, originatorId, text), ORVOLOG_OK);
        return rendered;
    }

    // The text a test plug-in makes for the fixture's LIS.
    static std::string expectedText(const char *locale, const char *timeZone, const char *resource,
                                    const char *resourceDir) {
        auto shown = [](const char *text) { return std::string(text != nullptr ? text : "-"); };
        return "text " + std::to_string(kTextId) + " locale " + shown(locale) + " zone " +
               shown(timeZone) + " resource " + shown(resource) + " folder " + shown(resourceDir);
    }

    std::vector<LocalizerNode *> localizers() const {
        std::vector<LocalizerNode *> all;
        for (LocalizerNode *node = registry_.localizers; node != nullptr; node = node->next)
            all.push_back(node);
        return all;
    }

    std::vector<L10nLibNode *> libraries() const {
        std::vector<L10nLibNode *> all;
        for (L10nLibNode *node = registry_.l10nLibs; node != nullptr; node = node->next)
            all.push_back(node);
        return all;
    }

    static std::vector<CatalogNode *> catalogs(const LocalizerNode *localizer) {
        std::vector<CatalogNode *> all;
        for (CatalogNode *node = localizer->catalogs; node != nullptr; node = node->next)
            all.push_back(node);
        return all;
    }

    LocalizerNode *localizerOf(uint32_t productId, uint32_t originatorId) const {
        for (LocalizerNode *node : localizers())
            if (node->productId == productId && node->originatorId == originatorId) return node;
        return nullptr;
    }

    static constexpr uint32_t kTextId = 4711;

    LocalizerRegistry registry_{};
    LIS *lis_ = nullptr;

private:
    std::map<std::string, std::unique_ptr<TestPlugin>> plugins_;
    long baseline_ = 0;
};

}  // namespace orvolog::test

#endif  // ORVOLOG_LOCALIZER_TEST_H
