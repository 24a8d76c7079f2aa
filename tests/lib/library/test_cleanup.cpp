// orvoLog_cleanup: what it closes and releases, in every layer's slots, and
// what a later request finds.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unicode/putil.h>
#include <unicode/ucnv.h>

#include "common/core_alloc.h"
#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"
#include "resources/resources.h"
#include "test_support.h"

namespace {

using orvolog::test::ScopedCurrentDir;
using orvolog::test::ScopedEnv;
using orvolog::test::TempDir;

// The warning label in locale, which opens the logging bundle.
std::string warningLabel(const char *locale) {
    orvolog::CoreText text;
    EXPECT_EQ(orvoLogGetLocalizedSeverity(locale, 1, text.out()), ORVOLOG_OK);
    return text ? text.get() : "<null>";
}

// Every test starts with an empty logging-bundle slot and ends leaving one.
class Cleanup : public ::testing::Test {
protected:
    void SetUp() override { orvoLog_cleanup(0); }
    void TearDown() override { orvoLog_cleanup(0); }
    ScopedEnv resPath_{"ORVOLOG_RES_PATH", std::string(ORVOLOG_TEST_BUILD_RES_DIR)};
    ScopedEnv path_{"PATH", std::string("")};
};

// Cleanup closes the bundle and empties its slot; only flag 1 releases ICU,
// after closing the default converter. ICU's data folder setting shows
// whether u_cleanup ran: it forgets it.
TEST_F(Cleanup, ClosesTheBundleAndReleasesIcuOnlyWithFlagOne) {
    const std::string savedDataDirectory = u_getDataDirectory();
    // No separator in it: ICU on Windows turns each / into \.
    const std::string marker = "orvolog-test-data-folder";
    for (int32_t flag : {0, 1, 2}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(warningLabel("fr"), "Avertissement");
        UConverter *converter = nullptr;
        orvolog::GetDefaultConverter(&converter);
        ASSERT_NE(converter, nullptr);
        u_setDataDirectory(marker.c_str());
        orvoLog_cleanup(flag);
        const bool released = u_getDataDirectory() != marker;
        u_setDataDirectory(savedDataDirectory.c_str());
        EXPECT_EQ(released, flag == 1);
        EXPECT_EQ(orvolog::TakeLoggingBundle(), nullptr);
        UConverter *kept = orvolog::TakeDefaultConverter();
        EXPECT_EQ(kept != nullptr, flag != 1);
        ucnv_close(kept);
        // A later request opens the bundle anew, with its own locale.
        EXPECT_EQ(warningLabel("de"), "Warnung");
        orvoLog_cleanup(0);
    }
}

TEST_F(Cleanup, WithNothingToClose) {
    TempDir root;
    ScopedEnv resPath("ORVOLOG_RES_PATH", std::nullopt);
    ScopedEnv path("PATH", root.path());
    ScopedCurrentDir cwd(root.path());
    orvoLog_cleanup(1);
    EXPECT_EQ(orvolog::TakeLoggingBundle(), nullptr);
    EXPECT_EQ(orvolog::TakeDefaultConverter(), nullptr);
}

}  // namespace
