// The localizer registry: one localizer per pair, made once from the
// configuration or an override; one catalog per locale and zone; the
// statuses of every failure; short names; teardown through the libraries;
// allocation failures.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localizer_test.h"

namespace orvolog::test {
namespace {

using RegistryTest = LocalizerTest;

// Table cases carry a label, which names the test and prints the case.
template <typename Case>
auto operator<<(std::ostream &out, const Case &c) -> decltype(c.label, out) {
    // The return type names c.label, so the operator drops out of overload resolution for types
    // without a label and does not take over their printing.
    return out << c.label;
}

// Turns a case into the last part of its test name. GoogleTest needs these names to be unique
// within one instantiation and made of characters valid in a test name, so labels have no spaces
// or hyphens. The call operator is a template, which lets one struct serve all the case types.
struct CaseLabel {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.label;
    }
};

TEST_F(RegistryTest, APairsConfigurationIsReadOnceAndItsLibraryLoadedOnce) {
    configure(1, 2, "good");
    // The repeated locale at the end must be served from what the first request set up.
    for (const char *locale : {"de", "fr", "de"}) {
        const Rendered rendered = format(1, 2, locale, "UTC");
        EXPECT_EQ(rendered.status, ORVOLOG_OK);
        // The pair was configured without a resource or folder, so the expected text carries the
        // fixture's defaults for both.
        EXPECT_EQ(rendered.text, expectedText(locale, "UTC", "res", "cfgdir"));
    }
    const char *shortName = GetDisplaySingleShortName(&registry_, 263, 1, 2);
    EXPECT_STREQ(shortName, "PRD");
    // Compared as pointers: both calls return the localizer's own field, not a copy. The caller
    // must not free it, nor rely on it once the localizer is removed.
    EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, 1, 2), shortName);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 1);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);
    ASSERT_EQ(localizers().size(), 1u);
    LocalizerNode *localizer = localizers()[0];
    EXPECT_EQ(localizer->productShortName, shortName);
    EXPECT_EQ(plugin("good").calls().lastLis, lis_) << "the LIS is passed on unchanged";

    // The same product with another originator is a different pair, so it costs a second
    // configuration read.
    configure(1, 3, "good");
    EXPECT_EQ(format(1, 3, "de").status, ORVOLOG_OK);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 2);
    EXPECT_EQ(localizers()[0], localizerOf(1, 3)) << "newest first";
}

// The pair's configuration cannot be read: every request gives 6, whichever
// request came first (a short name or a text); a localizer of ids only stays,
// and the configuration is not read again until the registry is emptied.
struct UnreadableCase {
    const char *label;
    bool shortNameFirst;
};

class UnreadableConfigurationTest : public LocalizerTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableConfigurationTest, GivesNoConfigOnEveryRequest) {
    if (GetParam().shortNameFirst) {
        // A short name has no status to return, so the failed read shows only as null.
        EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, 5, 6), nullptr);
    }
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(format(5, 6, "de").status, ORVOLOG_E_NO_CONFIG) << "request " << request;
        EXPECT_EQ(format(5, 6, "fr", "UTC", "argdir").status, ORVOLOG_E_NO_CONFIG);
        // The value comes from the configuration read and is not fixed here, so the check only
        // rules out success.
        EXPECT_NE(CreateLocalizer(&registry_, 5, 6, nullptr, nullptr), ORVOLOG_OK)
            << "the status of the configuration read";
        // The slot stays untouched although a localizer for the pair is listed: one that holds
        // only ids is reported as a missing configuration, not handed out.
        LocalizerNode *found = sentinel<LocalizerNode>();
        EXPECT_EQ(FindPairLocalizer(&registry_, 5, 6, nullptr, nullptr, &found), ORVOLOG_E_NO_CONFIG);
        EXPECT_EQ(found, sentinel<LocalizerNode>());
    }
    EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, 5, 6), nullptr);
    EXPECT_EQ(GetDisplaySingleShortName(&registry_, 264, 5, 6), nullptr);
    // A local array will do, since the call must stop before any library sees the text.
    char text[] = "kept";
    EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, 5, 6, text), ORVOLOG_E_NO_CONFIG);
    // The loop alone made 3 x 4 = 12 requests; all of them were answered from the one failed read.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 1);

    ASSERT_EQ(localizers().size(), 1u);
    const LocalizerNode *localizer = localizers()[0];
    EXPECT_EQ(localizer->productId, 5u);
    EXPECT_EQ(localizer->originatorId, 6u);
    // The cast to a common pointer type lets members of different types share one list and makes
    // the check about addresses, not text.
    for (const void *member : {static_cast<const void *>(localizer->resourceName),
                               static_cast<const void *>(localizer->resourceDir),
                               static_cast<const void *>(localizer->productShortName),
                               static_cast<const void *>(localizer->originatorShortName),
                               static_cast<const void *>(localizer->library),
                               static_cast<const void *>(localizer->catalogs)})
        EXPECT_EQ(member, nullptr);

    // Configured now, but only an emptied registry reads it.
    configure(5, 6, "good");
    EXPECT_EQ(format(5, 6, "de").status, ORVOLOG_E_NO_CONFIG);
    ASSERT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
    EXPECT_EQ(format(5, 6, "de").status, ORVOLOG_OK);
    // One read before the registry was emptied and one after it.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 2);
}

INSTANTIATE_TEST_SUITE_P(
    FirstRequests, UnreadableConfigurationTest,
    ::testing::Values(UnreadableCase{"TextFirst", false}, UnreadableCase{"ShortNameFirst", true}),
    CaseLabel());

// Localizers without a usable library: formatting gives 37, the short names
// are still answered.
struct UnusableLibraryCase {
    const char *label;
    const char *pluginName;  // null: the configuration names no library
    // The loads expected for both pairs together: 1 although two localizers name the library,
    // because the second finds the node by name.
    long loads;
};

class UnusableLibraryTest : public LocalizerTest,
                            public ::testing::WithParamInterface<UnusableLibraryCase> {};

TEST_P(UnusableLibraryTest, FormattingGivesL10nLibAndShortNamesStayAnswered) {
    const UnusableLibraryCase &c = GetParam();
    // Two pairs naming the same library: the second finds the released node.
    configure(1, 1, c.pluginName);
    configure(1, 2, c.pluginName);
    for (uint32_t originator : {1u, 2u}) {
        EXPECT_EQ(format(1, originator, "de").status, ORVOLOG_E_L10N_LIB);
        // Repeated because the first request creates the localizer and the second finds it; both
        // must give the same status.
        EXPECT_EQ(format(1, originator, "de").status, ORVOLOG_E_L10N_LIB);
        // The short names come from the configuration, so a library that cannot be used does not
        // affect them.
        EXPECT_STREQ(GetDisplaySingleShortName(&registry_, 263, 1, originator), "PRD");
        EXPECT_STREQ(GetDisplaySingleShortName(&registry_, 264, 1, originator), "ORG");
        char text[] = "kept";
        // The localizer exists, so the status speaks of the library and not of a missing
        // configuration.
        EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, 1, originator, text), ORVOLOG_E_L10N_LIB);
    }
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), c.loads);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 2);
    if (c.pluginName == nullptr) {
        EXPECT_EQ(localizerOf(1, 1)->library, nullptr);
        EXPECT_EQ(registry_.l10nLibs, nullptr);
        return;
    }
    // The first localizer's request released the node; the second holds it
    // with a null handle.
    EXPECT_EQ(localizerOf(1, 1)->library, nullptr);
    L10nLibNode *released = localizerOf(1, 2)->library;
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->library, nullptr);
    // A use count of 1 does not mean a usable library: the lookup raised it on a node whose handle
    // was already null.
    EXPECT_EQ(released->useCount, 1u);
    // Formatting must stop at the null handle. In the cases lacking only the format or free entry,
    // the open slot is still filled, so a test of that slot alone would let the call through.
    EXPECT_EQ(plugin(c.pluginName).calls().openCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UnusableLibraryTest,
    ::testing::Values(UnusableLibraryCase{"NoLibraryNamed", nullptr, 0},
                      UnusableLibraryCase{"LacksOpen", "no_open", 1},
                      UnusableLibraryCase{"LacksFormat", "no_format", 1},
                      UnusableLibraryCase{"LacksFree", "no_free", 1}),
    CaseLabel());

TEST_F(RegistryTest, ALibraryMissingFromDiskLeavesALocalizerWithoutOne) {
    const std::string absent = testPluginPath("absent");
    // The entry is set directly because the path leads to no plug-in that the fixture could
    // supply.
    ASSERT_EQ(orvoLogCfgSetLocalizer(1, 1, absent.c_str(), "res", nullptr, "PRD", "ORG"), 0);
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_E_L10N_LIB);
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_E_L10N_LIB);
    EXPECT_STREQ(GetDisplaySingleShortName(&registry_, 263, 1, 1), "PRD");
    // L10nLibLoad by itself would try the disk again, but the second request never gets that far:
    // it finds the localizer, whose library stays null.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1) << "the localizer is made once";
    EXPECT_EQ(registry_.l10nLibs, nullptr);
}

// Two pairs naming one library: one load, two uses; at teardown each
// localizer closes its catalogs through the library, which is unloaded with
// the second give-back.
TEST_F(RegistryTest, TwoPairsShareOneLibraryUntilTeardown) {
    configure(1, 1, "good");
    configure(1, 2, "good");
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_OK);
    EXPECT_EQ(format(1, 2, "de").status, ORVOLOG_OK);
    // A second catalog for this pair, which brings the total to three: one for the first pair and
    // two for the second.
    EXPECT_EQ(format(1, 2, nullptr).status, ORVOLOG_OK);

    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);
    ASSERT_EQ(libraries().size(), 1u);
    L10nLibNode *shared = libraries()[0];
    EXPECT_EQ(shared->useCount, 2u);
    EXPECT_EQ(localizerOf(1, 1)->library, shared);
    EXPECT_EQ(localizerOf(1, 2)->library, shared);

    // Noted before teardown so that it can be compared with the counter value the plug-in saw at
    // its last close.
    const long unloadsBefore = orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD);
    ASSERT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
    const TestPluginCalls calls = plugin("good").calls();
    EXPECT_EQ(calls.catalogsOpened, 3);
    EXPECT_EQ(calls.closeCalls, 3);
    // Equal values mean that no unload came before the last close. Closing calls into the
    // library's code, so a localizer must close its catalogs before it gives its use back.
    EXPECT_EQ(calls.unloadsAtLastClose, unloadsBefore) << "closed while the library was loaded";
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), unloadsBefore + 1);
    // Each localizer gives back one use, from 2 to 1 and from 1 to 0.
    EXPECT_EQ(orvoLogTestLockCount("L10nLibUnload()"), 2);
}

// Catalogs are keyed by locale (and zone), byte for byte; a null locale is a
// key of its own.
TEST_F(RegistryTest, EachLocaleHasOneCatalogAndTheNullLocaleIsAKeyOfItsOwn) {
    configure(1, 1, "good");
    // Eight requests hold five different keys: null, de, fr, DE and de_DE.
    const char *requests[] = {nullptr, "de", "fr", nullptr, "de", "DE", "de_DE", "fr"};
    for (const char *locale : requests) {
        const Rendered rendered = format(1, 1, locale);
        EXPECT_EQ(rendered.status, ORVOLOG_OK);
        EXPECT_EQ(rendered.text, expectedText(locale, nullptr, "res", "cfgdir"))
            << (locale != nullptr ? locale : "null locale");
    }
    const TestPluginCalls calls = plugin("good").calls();
    EXPECT_EQ(calls.openCalls, 5);
    EXPECT_EQ(calls.formatCalls, 8);

    std::vector<std::string> keys;
    for (const CatalogNode *catalog : catalogs(localizerOf(1, 1)))
        keys.push_back(catalog->locale != nullptr ? catalog->locale : "(null)");
    // The order is that of the first requests reversed; the repeats of null, de and fr neither
    // open a catalog nor move one within the list.
    EXPECT_EQ(keys, (std::vector<std::string>{"de_DE", "DE", "fr", "de", "(null)"}))
        << "newest first";
}

// A catalog serves the calls of its locale and time zone: each zone of a
// locale gets a catalog opened with that zone, in whichever order the calls
// come; a null zone is a key of its own.
struct ZoneOrderCase {
    const char *label;
    std::vector<const char *> zones;  // the order of the requests, all for "de"
};

class CatalogZoneTest : public LocalizerTest,
                        public ::testing::WithParamInterface<ZoneOrderCase> {};

TEST_P(CatalogZoneTest, EachZoneOfALocaleHasACatalogOpenedWithIt) {
    configure(1, 1, "good");
    const std::vector<const char *> &zones = GetParam().zones;
    // The first round opens the catalogs, the second must find each of them again, hence one
    // opening per zone after both.
    for (int round = 0; round < 2; ++round)
        for (const char *zone : zones)
            EXPECT_EQ(format(1, 1, "de", zone).text, expectedText("de", zone, "res", "cfgdir"))
                << (zone != nullptr ? zone : "null zone") << ", round " << round;

    const TestPlugin &good = plugin("good");
    // An assertion, because the loop below asks for the recorded openings by index.
    ASSERT_EQ(good.calls().openCalls, static_cast<long>(zones.size())) << "one opening per zone";
    for (size_t i = 0; i < zones.size(); ++i) {
        const TestPluginOpenCall opening = good.openCall(i);
        EXPECT_EQ(recorded(opening.locale), "de");
        EXPECT_EQ(recorded(opening.timeZone), zones[i] != nullptr ? zones[i] : "(null)");
        EXPECT_EQ(recorded(opening.resourceName), "res");
        EXPECT_EQ(recorded(opening.resourceDir), "cfgdir");
        // The slot must be null before the library is called; otherwise a library that returns
        // without filling it could not be told from one that gave a catalog.
        EXPECT_TRUE(opening.catalogSlotWasNull);
    }
    const std::vector<CatalogNode *> kept = catalogs(localizerOf(1, 1));
    ASSERT_EQ(kept.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        // Zones are in request order and the list in reverse: with three zones, the first is at
        // index 2 and the last at index 0.
        const CatalogNode *catalog = kept[zones.size() - 1 - i];  // newest first
        EXPECT_STREQ(catalog->locale, "de");
        // EXPECT_STREQ takes two null pointers as equal, so the null zone needs no branch of its
        // own.
        EXPECT_STREQ(catalog->timeZone, zones[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CatalogZoneTest,
    ::testing::Values(
        ZoneOrderCase{"NewYorkThenUtc", {"America/New_York", "UTC"}},
        ZoneOrderCase{"UtcThenNewYork", {"UTC", "America/New_York"}},
        ZoneOrderCase{"NullZoneAmongNamedOnes", {"UTC", nullptr, "Europe/Berlin"}},
        ZoneOrderCase{"NullZoneFirst", {nullptr, "UTC"}},
        // Names are keys byte for byte, as the library is handed them.
        ZoneOrderCase{"SpellingsOfOneZone", {"UTC", "Etc/UTC", "utc"}}),
    CaseLabel());

// Openings that give no catalog: 38 whatever the library said, nothing is
// recorded, and the next request asks the library again.
struct FailedOpeningCase {
    const char *label;
    const char *pluginName;
};

class FailedOpeningTest : public LocalizerTest,
                          public ::testing::WithParamInterface<FailedOpeningCase> {};

TEST_P(FailedOpeningTest, GivesCatalogAndIsTriedAgainNextTime) {
    configure(1, 1, GetParam().pluginName);
    // The attempt number is also the expected number of openings, as a failed opening leaves
    // nothing behind that a later request could find.
    for (long attempt = 1; attempt <= 2; ++attempt) {
        char *text = sentinel<char>();
        EXPECT_EQ(LocalizerFormatMessage(&registry_, 1, 1, "de", "UTC", nullptr, lis_, nullptr,
                                         &text),
                  ORVOLOG_E_CATALOG);
        EXPECT_EQ(text, sentinel<char>());
        EXPECT_EQ(localizerOf(1, 1)->catalogs, nullptr);
        EXPECT_EQ(plugin(GetParam().pluginName).calls().openCalls, attempt);
    }
    // Without a catalog the library's format entry must not be reached.
    EXPECT_EQ(plugin(GetParam().pluginName).calls().formatCalls, 0);
}

// One library reports success without handing over a catalog, the other refuses; the caller must
// see the same status for both.
INSTANTIATE_TEST_SUITE_P(
    Openings, FailedOpeningTest,
    ::testing::Values(FailedOpeningCase{"ZeroWithoutCatalog", "open_gives_nothing"},
                      FailedOpeningCase{"Refused", "open_refuses"}),
    CaseLabel());

TEST_F(RegistryTest, TheLibrarysOwnFormatStatusPassesThroughAndTheCatalogStays) {
    configure(1, 1, "format_fails");
    for (int attempt = 0; attempt < 2; ++attempt) {
        char *text = sentinel<char>();
        EXPECT_EQ(LocalizerFormatMessage(&registry_, 1, 1, "de", nullptr, nullptr, lis_, nullptr,
                                         &text),
                  TEST_PLUGIN_FORMAT_FAILED);
        // The slot is written only on success, even when the failure comes from the library and
        // not from the registry.
        EXPECT_EQ(text, sentinel<char>());
    }
    EXPECT_EQ(catalogs(localizerOf(1, 1)).size(), 1u);
    const TestPluginCalls calls = plugin("format_fails").calls();
    // A failed format does not discard the catalog, so the second request formats with the one
    // already open.
    EXPECT_EQ(calls.openCalls, 1);
    EXPECT_EQ(calls.formatCalls, 2);
    // The library is handed back the very handle it gave at opening.
    EXPECT_EQ(calls.lastFormatCatalog, catalogs(localizerOf(1, 1))[0]->catalog);
}

// The resource-folder argument counts only when the request carrying it
// creates the localizer from the configuration.
struct FolderCase {
    const char *label;
    bool createdByShortName;  // a short-name request (no folder) comes first
    const char *configuredDir;
    const char *argumentDir;
    // Null where neither the configuration nor the argument names a folder.
    const char *expectedDir;
};

class ResourceFolderTest : public LocalizerTest,
                           public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ResourceFolderTest, TakesEffectOnlyOnCreation) {
    const FolderCase &c = GetParam();
    configure(1, 1, "good", "res", c.configuredDir);
    if (c.createdByShortName) {
        // This creates the localizer with the configured folder, so the argument of the following
        // request comes too late.
        EXPECT_STREQ(GetDisplaySingleShortName(&registry_, 263, 1, 1), "PRD");
    }
    EXPECT_EQ(format(1, 1, "de", nullptr, c.argumentDir).text,
              expectedText("de", nullptr, "res", c.expectedDir));
    // A later request's folder changes nothing.
    EXPECT_EQ(format(1, 1, "fr", nullptr, "later").text,
              expectedText("fr", nullptr, "res", c.expectedDir));
    // Looks at what the library received at the first opening, which tells a null folder from an
    // empty one.
    EXPECT_EQ(recorded(plugin("good").openCall(0).resourceDir),
              c.expectedDir != nullptr ? c.expectedDir : "(null)");
}

// The first and last cases differ only in who creates the localizer: with cfgdir configured and
// argdir passed, the formatting request gives argdir, while an earlier short-name request gives
// cfgdir.
INSTANTIATE_TEST_SUITE_P(
    Folders, ResourceFolderTest,
    ::testing::Values(FolderCase{"ArgumentOnCreation", false, "cfgdir", "argdir", "argdir"},
                      FolderCase{"ArgumentWithoutConfiguredFolder", false, nullptr, "argdir",
                                 "argdir"},
                      FolderCase{"NoArgument", false, "cfgdir", nullptr, "cfgdir"},
                      FolderCase{"NoneAtAll", false, nullptr, nullptr, nullptr},
                      FolderCase{"CreatedEarlierByAShortName", true, "cfgdir", "argdir", "cfgdir"}),
    CaseLabel());

// Supplies an override for pair 1, 1. The override points to the settings, and these point to the
// library path and the two text arrays, all members of the fixture, so the pointers hold for the
// whole test. The path must be assigned before its c_str() is taken.
class OverrideTest : public LocalizerTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the next line already uses a plug-in of the fixture.
        LocalizerTest::SetUp();
        library_ = plugin("good").path();
        settings_ = LocalizationSettings{1, 1, library_.c_str(), resource_, dir_};
        override_ = LocalizationOverride{&settings_};
    }
    std::string library_;
    // Arrays and not literals, so that a test can overwrite the text in place and see whether the
    // localizer kept a copy.
    char resource_[8] = "ovres";
    char dir_[8] = "ovdir";
    LocalizationSettings settings_{};
    LocalizationOverride override_{};
};

TEST_F(OverrideTest, ALocalizerMadeFromAnOverrideCopiesItsSettingsAndReadsNoConfiguration) {
    configure(1, 1, "format_fails");  // never read
    EXPECT_EQ(format(1, 1, "de", nullptr, "argdir", &override_).text,
              expectedText("de", nullptr, "ovres", "ovdir"))
        << "the resource-folder argument is ignored";
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 0);

    LocalizerNode *localizer = localizerOf(1, 1);
    ASSERT_NE(localizer, nullptr);
    // The settings carry no short names, and the configuration is not read to fill the gap, so
    // both stay null.
    EXPECT_EQ(localizer->productShortName, nullptr);
    EXPECT_EQ(localizer->originatorShortName, nullptr);
    EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, 1, 1), nullptr);
    EXPECT_NE(localizer->resourceName, resource_) << "a copy, not the caller's text";

    // The settings are the caller's: changing them later changes nothing.
    std::strcpy(resource_, "other");
    // A new locale makes the registry open another catalog. Asking for de again would only reach
    // the catalog opened before the change and prove nothing.
    EXPECT_EQ(format(1, 1, "fr", nullptr, nullptr, &override_).text,
              expectedText("fr", nullptr, "ovres", "ovdir"));
}

TEST_F(OverrideTest, AnOverrideCountsOnlyForAPairWithoutALocalizer) {
    configure(1, 1, "good");
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_OK);
    // Again a locale not yet opened, so the text shows which settings the localizer really holds.
    EXPECT_EQ(format(1, 1, "fr", nullptr, nullptr, &override_).text,
              expectedText("fr", nullptr, "res", "cfgdir"));
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 1);
}

TEST_F(OverrideTest, AnOverrideWithoutSettingsIsNoOverride) {
    configure(1, 1, "good");
    // The override pointer is valid but its settings pointer is null; both must be checked before
    // the settings are read.
    const LocalizationOverride empty{nullptr};
    EXPECT_EQ(format(1, 1, "de", nullptr, nullptr, &empty).text,
              expectedText("de", nullptr, "res", "cfgdir"));
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 1);
}

TEST_F(OverrideTest, AnOverrideNamingNoLibraryMakesALocalizerWithoutOne) {
    settings_.l10nLibrary = nullptr;
    EXPECT_EQ(format(1, 1, "de", nullptr, nullptr, &override_).status, ORVOLOG_E_L10N_LIB);
    // No override is passed and nothing is configured, so a new localizer would give the
    // missing-configuration status; the library status shows that the first one still answers.
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_E_L10N_LIB) << "the localizer stays";
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 0);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 0);
}

TEST_F(RegistryTest, Item263GivesTheProductShortNameEveryOtherItemTheOriginators) {
    configure(1, 1, "good", "res", "cfgdir", "PRD", "ORG");
    configure(2, 1, "good", "res", "cfgdir", nullptr, nullptr);
    // Besides the two usual items, the table takes the neighbour below 263 and both ends of the
    // 16-bit range, so a comparison by range instead of equality would show.
    const struct {
        uint16_t item;
        const char *expected;
    } cases[] = {{263, "PRD"}, {264, "ORG"}, {0, "ORG"}, {262, "ORG"}, {265, "ORG"}, {0xFFFF, "ORG"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(GetDisplaySingleShortName(&registry_, c.item, 1, 1), c.expected) << c.item;
        EXPECT_EQ(GetDisplaySingleShortName(&registry_, c.item, 2, 1), nullptr) << c.item;
    }
    // One read for each of the two pairs; the null names of the second are an answer and not a
    // reason to read again.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 2);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1) << "a short name makes a full localizer";
}

// A validator returns nonzero for an id it accepts. Refusing a single value lets the test spoil
// one id of a pair at a time.
int rejectsNinetyNine(uint32_t id) { return id != 99; }

// Invalid ids and null arguments are refused before any lookup; nothing is
// created.
TEST_F(RegistryTest, InvalidIdsAndNullArgumentsChangeNothing) {
    orvoLogSetIdValidators(rejectsNinetyNine, rejectsNinetyNine);
    // Both pairs are configured, so the refusal can only come from the ids.
    configure(99, 1, "good");
    configure(1, 99, "good");
    const struct {
        uint32_t product, originator;
    } pairs[] = {{99, 1}, {1, 99}};
    for (const auto &p : pairs) {
        char *text = sentinel<char>();
        char handed[] = "text";
        EXPECT_EQ(LocalizerFormatMessage(&registry_, p.product, p.originator, "de", nullptr,
                                         nullptr, lis_, nullptr, &text),
                  ORVOLOG_E_INVALID_ARG);
        EXPECT_EQ(text, sentinel<char>());
        EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, p.product, p.originator, handed),
                  ORVOLOG_E_INVALID_ARG);
        EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, p.product, p.originator), nullptr);
        EXPECT_EQ(CreateLocalizer(&registry_, p.product, p.originator, nullptr, nullptr),
                  ORVOLOG_E_INVALID_ARG);
    }
    // With null validators in place, the id 0 is still refused.
    orvoLogSetIdValidators(nullptr, nullptr);
    EXPECT_EQ(GetDisplaySingleShortName(&registry_, 263, 0, 1), nullptr) << "0 is invalid";

    // The pair is valid and configured from here on, which leaves the null argument as the only
    // ground for refusal.
    configure(1, 1, "good");
    char *text = sentinel<char>();
    char handed[] = "text";
    EXPECT_EQ(LocalizerFormatMessage(nullptr, 1, 1, "de", nullptr, nullptr, lis_, nullptr, &text),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(LocalizerFormatMessage(&registry_, 1, 1, "de", nullptr, nullptr, nullptr, nullptr,
                                     &text),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(LocalizerFormatMessage(&registry_, 1, 1, "de", nullptr, nullptr, lis_, nullptr,
                                     nullptr),
              ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(text, sentinel<char>());
    EXPECT_EQ(LocalizerFreeFormatMessage(nullptr, 1, 1, handed), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, 1, 1, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(GetDisplaySingleShortName(nullptr, 263, 1, 1), nullptr);
    EXPECT_EQ(CreateLocalizer(nullptr, 1, 1, nullptr, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(RemoveAllLocalizers(nullptr), ORVOLOG_E_INVALID_ARG);

    EXPECT_EQ(registry_.localizers, nullptr);
    EXPECT_EQ(registry_.l10nLibs, nullptr);
    // Zero reads and zero loads show that the arguments are checked before anything is looked up
    // or created.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 0);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 0);
}

TEST_F(RegistryTest, HandingATextBackNeverCreatesALocalizer) {
    configure(1, 1, "good");
    char text[] = "text";
    // The pair is configured, so the status here means that no localizer exists yet, and the
    // configuration is not read to make one.
    EXPECT_EQ(LocalizerFreeFormatMessage(&registry_, 1, 1, text), ORVOLOG_E_NO_CONFIG);
    EXPECT_EQ(registry_.localizers, nullptr);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 0);
    EXPECT_EQ(plugin("good").calls().freeCalls, 0);
}

TEST_F(RegistryTest, RemoveAllLocalizersEmptiesTheRegistryForReuse) {
    EXPECT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK) << "an empty registry";
    // Sets up the three kinds of localizer teardown has to cope with: one with an open catalog,
    // one whose library was released at once, and one of ids only.
    configure(1, 1, "good");
    configure(1, 2, "no_free");
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_OK);
    EXPECT_EQ(format(1, 2, "de").status, ORVOLOG_E_L10N_LIB);
    EXPECT_EQ(format(3, 3, "de").status, ORVOLOG_E_NO_CONFIG);

    // The second pass runs on the registry just emptied and must change nothing.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
        EXPECT_EQ(registry_.localizers, nullptr);
        EXPECT_EQ(registry_.l10nLibs, nullptr);
    }
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 2);
    // One unload came from the failed load of no_free, the other from the teardown of the pair
    // using good.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 2);
    EXPECT_EQ(plugin("good").calls().closeCalls, 1);

    // The next request reads the configuration and loads the library anew.
    EXPECT_EQ(format(1, 1, "de").status, ORVOLOG_OK);
    // Three pairs were read before the teardown, the unreadable one included, and one after it: 3
    // + 1 = 4. The loads go likewise from 2 to 3.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 4);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 3);
    EXPECT_EQ(plugin("good").calls().openCalls, 2);
}

// Every allocation of a first request failing in turn: the documented status,
// the text slot untouched, nothing leaked, and after a lack of memory that
// gives 6 nothing registered.
struct SweepCase {
    const char *label;
    bool withOverride;
    bool shortName;  // a short-name request instead of a formatting one
};

class RegistryAllocationTest : public LocalizerTest,
                               public ::testing::WithParamInterface<SweepCase> {};

TEST_P(RegistryAllocationTest, EveryFailureIsReportedAndLeavesNothingBehind) {
    const SweepCase &c = GetParam();
    configure(1, 1, "good");
    // Kept in a variable of its own because the settings hold only a pointer to its text.
    const std::string library = plugin("good").path();
    const LocalizationSettings settings{1, 1, library.c_str(), "ovres", "ovdir"};
    const LocalizationOverride override_{&settings};
    char *text = nullptr;
    const int failedRuns = allocationSweep(
        [&] {
            text = sentinel<char>();
            // A short-name request returns a pointer, so it is mapped to 0 for a name and 1 for
            // null to fit the sweep's status.
            if (c.shortName)
                return GetDisplaySingleShortName(&registry_, 264, 1, 1) != nullptr ? 0 : 1;
            return LocalizerFormatMessage(&registry_, 1, 1, "de", "UTC", "argdir", lis_,
                                          c.withOverride ? &override_ : nullptr, &text);
        },
        [&](int status, bool injected) {
            if (!injected) {
                EXPECT_EQ(status, ORVOLOG_OK);
            }
            // A run with a failed allocation may still succeed, so the checks go by the status and
            // not by whether a failure was injected.
            if (status == ORVOLOG_OK) {
                if (c.shortName) return;
                EXPECT_NE(text, sentinel<char>());
                // What the registry copies itself is never silently lost: the
                // folder and the catalog's key are there whenever it succeeds.
                const LocalizerNode *localizer = localizerOf(1, 1);
                EXPECT_STREQ(localizer->resourceDir, c.withOverride ? "ovdir" : "argdir");
                if (c.withOverride) {
                    EXPECT_STREQ(localizer->resourceName, "ovres");
                }
                const std::vector<CatalogNode *> kept = catalogs(localizer);
                EXPECT_EQ(kept.size(), 1u);
                // The size check above does not end the test, so the first element is read only if
                // there is one.
                if (!kept.empty()) {
                    EXPECT_STREQ(kept[0]->locale, "de");
                    EXPECT_STREQ(kept[0]->timeZone, "UTC");
                }
                return;
            }
            EXPECT_EQ(text, sentinel<char>());
            if (c.shortName) return;
            // Which status appears depends on the allocation that failed: making the localizer,
            // its library, its catalog, or the text inside the plug-in.
            EXPECT_TRUE(status == ORVOLOG_E_NO_CONFIG || status == ORVOLOG_E_L10N_LIB ||
                        status == ORVOLOG_E_CATALOG || status == TEST_PLUGIN_NO_MEMORY)
                << status;
            if (status == ORVOLOG_E_NO_CONFIG) {
                // An unreadable configuration gives the same status but leaves a localizer of ids
                // only. Lack of memory must not be remembered that way, or the pair would keep
                // failing after memory is available again.
                EXPECT_EQ(registry_.localizers, nullptr) << "nothing registered";
            }
            if (status == ORVOLOG_E_CATALOG) {
                // A catalog is only asked for once the localizer is registered, so the list head
                // is not null here.
                EXPECT_EQ(registry_.localizers->catalogs, nullptr) << "no catalog recorded";
            }
        },
        [&] {
            // The text goes back first, because the teardown removes the localizer and the library
            // through which it must be freed. A short-name run never writes the slot and skips
            // this.
            if (text != sentinel<char>()) LocalizerFreeFormatMessage(&registry_, 1, 1, text);
            RemoveAllLocalizers(&registry_);
        });
    // Only a lower bound, so the test does not depend on how many allocations a request makes.
    EXPECT_GT(failedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RegistryAllocationTest,
    ::testing::Values(SweepCase{"FromConfiguration", false, false},
                      SweepCase{"FromOverride", true, false},
                      SweepCase{"ShortName", false, true}),
    CaseLabel());

// Threads formatting through one registry for several pairs, locales and
// zones at once, round after round, each thread starting at another request
// (some with a short name): exactly one localizer per pair and one catalog
// per locale and zone, every text in its own locale and zone, the pair
// without a configuration giving 6 to every request, every text handed back
// and every catalog closed at teardown.
TEST_F(RegistryTest, ThreadsFormattingAtOnceKeepOneLocalizerPerPairAndOneCatalogPerLocaleAndZone) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // 4 pairs x 4 locales x 4 zones = 64, so each thread asks for each combination exactly once
    // per round.
    constexpr int kRequests = 64;
    struct Pair {
        uint32_t product, originator;
        int expected;    // the status of every request
        bool hasNames;   // short names are answered
    };
    const Pair pairs[] = {{1, 1, ORVOLOG_OK, true},
                          {1, 2, ORVOLOG_OK, true},
                          {2, 1, TEST_PLUGIN_FORMAT_FAILED, true},
                          {3, 1, ORVOLOG_E_NO_CONFIG, false}};  // no configuration
    const char *locales[] = {nullptr, "de", "fr", "ja_JP"};
    const char *zones[] = {"UTC", "America/New_York", nullptr, "Asia/Kolkata"};
    configure(1, 1, "good");
    configure(1, 2, "good");
    configure(2, 1, "format_fails");

    for (int round = 0; round < kRounds; ++round) {
        // A start gate: it reaches zero only when all threads are running, so that their first
        // requests meet in an empty registry.
        std::atomic<int> waiting{kThreads};
        // The threads only count mismatches; the total is checked once they have ended.
        std::atomic<int> unexpected{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                for (int i = 0; i < kRequests; ++i) {
                    // The three indices advance like the digits of a number, the pair fastest and
                    // the zone slowest, and t shifts the start. For t = 3 and i = 21 the pair is
                    // 24 % 4 = 0, the locale (5 + 3) % 4 = 0 and the zone (1 + 1) % 4 = 2: pair 1,
                    // 1 with null locale and null zone.
                    const Pair &pair = pairs[(i + t) % 4];
                    const char *locale = locales[(i / 4 + t) % 4];
                    const char *zone = zones[(i / 16 + t / 2) % 4];
                    // Half the threads ask for the short name before the text.
                    const bool namesFirst = t % 2 == 1;
                    auto askName = [&] {
                        const char *name = GetDisplaySingleShortName(&registry_, 263, pair.product,
                                                                     pair.originator);
                        // Counts both a name that is missing and one that should not be there.
                        // Pair 2, 1 has names although its formatting fails.
                        if ((name != nullptr) != pair.hasNames) unexpected.fetch_add(1);
                    };
                    if (namesFirst) askName();
                    char *text = nullptr;
                    const int status =
                        LocalizerFormatMessage(&registry_, pair.product, pair.originator, locale,
                                               zone, nullptr, lis_, nullptr, &text);
                    if (status != pair.expected) {
                        unexpected.fetch_add(1);
                    } else if (status == ORVOLOG_OK) {
                        // Null is tested first because comparing a std::string with a null pointer
                        // is undefined.
                        if (text == nullptr ||
                            text != expectedText(locale, zone, "res", "cfgdir"))
                            unexpected.fetch_add(1);
                        if (LocalizerFreeFormatMessage(&registry_, pair.product,
                                                       pair.originator, text) != ORVOLOG_OK)
                            unexpected.fetch_add(1);
                    }
                    if (!namesFirst) askName();
                }
            });
        // The lists and counters below are read without a lock, which is only possible after all
        // threads have ended.
        for (std::thread &thread : threads) thread.join();

        EXPECT_EQ(unexpected.load(), 0) << "round " << round;
        // The set drops duplicates and the list does not, so four entries in both mean four pairs
        // listed once each.
        std::set<std::pair<uint32_t, uint32_t>> seenPairs;
        for (const LocalizerNode *localizer : localizers()) {
            seenPairs.emplace(localizer->productId, localizer->originatorId);
            if (localizer->productId == 3) {
                EXPECT_EQ(localizer->catalogs, nullptr);
                continue;
            }
            std::set<std::pair<std::string, std::string>> keys;
            for (const CatalogNode *catalog : catalogs(localizer))
                keys.emplace(catalog->locale != nullptr ? catalog->locale : "(null)",
                             catalog->timeZone != nullptr ? catalog->timeZone : "(null)");
            // 4 locales x 4 zones = 16. The list size shows that there is no surplus catalog, the
            // set size that no key is missing. This covers the pair whose formatting fails too, as
            // its catalogs stay.
            EXPECT_EQ(catalogs(localizer).size(), 16u) << "round " << round;
            EXPECT_EQ(keys.size(), 16u) << "round " << round;
        }
        EXPECT_EQ(localizers().size(), 4u) << "round " << round;
        EXPECT_EQ(seenPairs.size(), 4u) << "round " << round;
        // Three localizers have a library, but two of them name the same one: two nodes, with 2
        // uses and 1 use.
        ASSERT_EQ(libraries().size(), 2u) << "round " << round;
        EXPECT_EQ(localizerOf(1, 1)->library->useCount, 2u);
        EXPECT_EQ(localizerOf(2, 1)->library->useCount, 1u);

        const TestPluginCalls good = plugin("good").calls();
        // Checked before the teardown, so that the texts are known to have come back from the
        // threads themselves.
        EXPECT_EQ(good.textsMade, good.freeCalls);
        EXPECT_EQ(good.liveTexts, 0);
        ASSERT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
        for (const char *name : {"good", "format_fails"}) {
            const TestPluginCalls calls = plugin(name).calls();
            EXPECT_EQ(calls.catalogsOpened, calls.closeCalls) << name;
            EXPECT_EQ(calls.liveCatalogs, 0) << name;
            EXPECT_EQ(calls.misuses, 0) << name;
        }
        // Holds however many loads the races caused, since each surplus library was given back.
        EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD),
                  orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD));
    }
    // At least one read for each of the 4 pairs in each of the 25 rounds, 100 in all. Threads
    // racing for a new pair may add reads, so there is no upper bound.
    EXPECT_GE(orvoLogTestCount(ORVOLOG_COUNT_READ_CFG), 4 * kRounds);
}

}  // namespace
}  // namespace orvolog::test
