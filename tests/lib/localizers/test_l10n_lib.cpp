// Localization libraries: one load per name and registry, shared by use
// count, the count changed under the common lock, released nodes kept and
// found again, nothing left loaded or allocated by a failed load.
#include <filesystem>
#include <thread>
#include <vector>

#include "localizer_test.h"

namespace orvolog::test {
namespace {

// The tests request localization libraries from the fixture's registry and give them back, then
// compare the returned nodes, the registry's list and the test counters. A request by name goes
// through L10nLibLoad, which hands out a listed node with one more use or puts a new node at the
// head of the list; L10nLibUnload takes one use away and unloads at zero. A node outlives its
// library, so a name once listed is found without loading until RemoveAllLocalizers empties the
// registry. The two tags tell lock calls that raise a use count from those that lower one.
constexpr char kRaiseTag[] = "FindL10nLibNode()";
constexpr char kLowerTag[] = "L10nLibUnload()";

using L10nLibTest = LocalizerTest;

TEST_F(L10nLibTest, LoadsOnceSharesByUseCountAndUnloadsWithTheLastGiveBack) {
    const char *name = plugin("good").name();
    L10nLibNode *first = nullptr;
    L10nLibNode *second = nullptr;
    // Both requests pass the same name, so the second is answered from the list: one load, two
    // uses.
    ASSERT_EQ(L10nLibLoad(&registry_, name, &first), ORVOLOG_OK);
    ASSERT_EQ(L10nLibLoad(&registry_, name, &second), ORVOLOG_OK);

    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(libraries(), std::vector<L10nLibNode *>{first});
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);
    EXPECT_EQ(first->useCount, 2u);
    EXPECT_STREQ(first->name, name);
    // Equal text at another address: the node does not depend on the caller's buffer staying
    // alive.
    EXPECT_NE(first->name, name) << "the node owns the registered name";
    ASSERT_NE(first->library, nullptr);
    EXPECT_NE(first->openCatalog, nullptr);
    EXPECT_NE(first->closeCatalog, nullptr);
    EXPECT_NE(first->formatMessage, nullptr);
    EXPECT_NE(first->freeFormatMessage, nullptr);

    // The count goes from 2 to 1, and only the step to 0 may unload.
    EXPECT_EQ(L10nLibUnload(first), ORVOLOG_OK);
    EXPECT_EQ(first->useCount, 1u);
    EXPECT_NE(first->library, nullptr);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 0);

    EXPECT_EQ(L10nLibUnload(first), ORVOLOG_OK);
    EXPECT_EQ(first->useCount, 0u);
    EXPECT_EQ(first->library, nullptr);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 1);
    // A filled slot therefore does not prove that the code behind it is still loaded; only the
    // library handle tells.
    EXPECT_NE(first->freeFormatMessage, nullptr) << "a released node keeps its entry slots";

    // Released, yet still listed and found by name; nothing is loaded again.
    L10nLibNode *again = sentinel<L10nLibNode>();
    ASSERT_EQ(L10nLibLoad(&registry_, name, &again), ORVOLOG_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->useCount, 1u);
    EXPECT_EQ(again->library, nullptr);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);

    // The last give-back of a released node hands the core a null handle.
    EXPECT_EQ(L10nLibUnload(again), ORVOLOG_OK);
    // The counter records the call, null handle or not, so one load here stands against two
    // unloads. Loads and unloads balance only where no released node was taken up again.
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 2);
}

TEST_F(L10nLibTest, TheLockIsTakenWithTheCallersTagAroundEachCountChangeOnly) {
    L10nLibNode *node = nullptr;
    ASSERT_EQ(L10nLibLoad(&registry_, plugin("good").name(), &node), ORVOLOG_OK);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LOCK), 0) << "a first load sets its count unlocked";
    ASSERT_EQ(L10nLibLoad(&registry_, plugin("good").name(), &node), ORVOLOG_OK);
    ASSERT_EQ(L10nLibUnload(node), ORVOLOG_OK);
    ASSERT_EQ(L10nLibUnload(node), ORVOLOG_OK);

    // The second load raises the count once and the two give-backs lower it twice, 1 + 2 = 3
    // locks. The first load's lookup finds nothing and so takes no lock either.
    EXPECT_EQ(orvoLogTestLockCount(kRaiseTag), 1);
    EXPECT_EQ(orvoLogTestUnlockCount(kRaiseTag), 1);
    EXPECT_EQ(orvoLogTestLockCount(kLowerTag), 2);
    EXPECT_EQ(orvoLogTestUnlockCount(kLowerTag), 2);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LOCK), 3);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_UNLOCK), 3);
}

// A library lacking any one of the four entry points.
class MissingEntryPointTest : public LocalizerTest,
                              public ::testing::WithParamInterface<const char *> {};

TEST_P(MissingEntryPointTest, GivesL10nLibAndKeepsTheReleasedNode) {
    // Held as a std::string so that the comparisons with literals further down compare text, not
    // addresses.
    const std::string plugName = GetParam();
    const char *name = plugin(plugName).name();
    L10nLibNode *node = sentinel<L10nLibNode>();
    // The library itself loads and its node is listed; only then does an entry point turn out to
    // be missing. The fresh use is given back through L10nLibUnload, which explains the one lock
    // with the lowering tag.
    EXPECT_EQ(L10nLibLoad(&registry_, name, &node), ORVOLOG_E_L10N_LIB);
    EXPECT_EQ(node, sentinel<L10nLibNode>());
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), 1) << "unloaded at once";
    EXPECT_EQ(orvoLogTestLockCount(kLowerTag), 1);

    const std::vector<L10nLibNode *> listed = libraries();
    ASSERT_EQ(listed.size(), 1u);
    L10nLibNode *released = listed[0];
    EXPECT_STREQ(released->name, name);
    EXPECT_EQ(released->library, nullptr);
    EXPECT_EQ(released->useCount, 0u);
    // The slots keep what resolution found: only the missing one is empty.
    EXPECT_EQ(released->openCatalog == nullptr, plugName == "no_open");
    EXPECT_EQ(released->closeCatalog == nullptr, plugName == "no_close");
    EXPECT_EQ(released->formatMessage == nullptr, plugName == "no_format");
    EXPECT_EQ(released->freeFormatMessage == nullptr, plugName == "no_free");

    // Found again without loading, with a null handle and one use.
    ASSERT_EQ(L10nLibLoad(&registry_, name, &node), ORVOLOG_OK);
    // The lookup goes by name and ignores the null handle, so the same request that failed before
    // now succeeds. A caller must look at library before using a node, even after ORVOLOG_OK.
    EXPECT_EQ(node, released);
    EXPECT_EQ(node->library, nullptr);
    EXPECT_EQ(node->useCount, 1u);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 1);
    EXPECT_EQ(L10nLibUnload(node), ORVOLOG_OK);
}

INSTANTIATE_TEST_SUITE_P(EachEntryPoint, MissingEntryPointTest,
                         ::testing::Values("no_open", "no_close", "no_format", "no_free"));

TEST_F(L10nLibTest, ALibraryThatDoesNotLoadLeavesNoNodeAndIsTriedAgain) {
    const std::string missing = testPluginPath("absent");
    // The loop variable is also the expected load count: with no node listed after the first
    // failure, the second request goes to the disk again, giving 1, then 2. A library that loads
    // but lacks an entry point behaves differently, as its node stays.
    for (long attempt = 1; attempt <= 2; ++attempt) {
        L10nLibNode *node = sentinel<L10nLibNode>();
        EXPECT_EQ(L10nLibLoad(&registry_, missing.c_str(), &node), ORVOLOG_E_L10N_LIB);
        EXPECT_EQ(node, sentinel<L10nLibNode>());
        EXPECT_EQ(registry_.l10nLibs, nullptr);
        EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), attempt);
    }
}

TEST_F(L10nLibTest, NamesDifferingInLetterCaseAreDifferentLibraries) {
    TempDir dir;
#if defined(_WIN32)
    // Windows' file names ignore letter case: both names are one copy of the
    // plug-in, which the registry still keeps apart.
    const std::string lower = dir.file("plugin.dll");
    const std::string upper = dir.file("PLUGIN.DLL");
    std::filesystem::copy_file(plugin("good").path(), lower);
#else
    // Two names of one file that differ only in case, through links.
    const std::string lower = dir.file("plugin.so");
    const std::string upper = dir.file("PLUGIN.so");
    // Both links end at the same file, yet the registry compares the names as given and does not
    // resolve them.
    std::filesystem::create_symlink(plugin("good").path(), lower);
    std::filesystem::create_symlink(plugin("good").path(), upper);
#endif

    L10nLibNode *lowerNode = nullptr;
    ASSERT_EQ(L10nLibLoad(&registry_, lower.c_str(), &lowerNode), ORVOLOG_OK);
    L10nLibNode *found = sentinel<L10nLibNode>();
    // A lookup that misses sets the slot to null, whereas a failed L10nLibLoad leaves it as it
    // was.
    EXPECT_EQ(FindL10nLibNode(registry_.l10nLibs, upper.c_str(), &found), ORVOLOG_E_FAILED);
    EXPECT_EQ(found, nullptr);

    L10nLibNode *upperNode = nullptr;
    ASSERT_EQ(L10nLibLoad(&registry_, upper.c_str(), &upperNode), ORVOLOG_OK);
    EXPECT_NE(upperNode, lowerNode);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 2);
    EXPECT_EQ(libraries(), (std::vector<L10nLibNode *>{upperNode, lowerNode})) << "newest first";
    EXPECT_EQ(lowerNode->useCount, 1u);
    EXPECT_EQ(upperNode->useCount, 1u);
    EXPECT_EQ(L10nLibUnload(lowerNode), ORVOLOG_OK);
    EXPECT_EQ(L10nLibUnload(upperNode), ORVOLOG_OK);
}

TEST_F(L10nLibTest, AddPutsAFreshNodeWithOneUseAtTheHead) {
    L10nLibNode *first = nullptr;
    L10nLibNode *second = nullptr;
    // Adding directly skips the search by name, so the count of 1 comes from the new node itself
    // and needs no lock.
    ASSERT_EQ(AddL10nLibNode(&registry_, plugin("good").name(), &first), ORVOLOG_OK);
    ASSERT_EQ(AddL10nLibNode(&registry_, plugin("format_fails").name(), &second), ORVOLOG_OK);
    EXPECT_EQ(libraries(), (std::vector<L10nLibNode *>{second, first}));
    EXPECT_EQ(first->useCount, 1u);
    EXPECT_EQ(second->useCount, 1u);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LOCK), 0);

    L10nLibNode *found = nullptr;
    // Finding a node also takes a use, here from 1 to 2, so a successful lookup must be given back
    // just like a load.
    EXPECT_EQ(FindL10nLibNode(registry_.l10nLibs, plugin("good").name(), &found), ORVOLOG_OK);
    EXPECT_EQ(found, first);
    EXPECT_EQ(first->useCount, 2u);
    // The first node is listed twice because it holds two uses.
    for (L10nLibNode *node : {first, first, second}) EXPECT_EQ(L10nLibUnload(node), ORVOLOG_OK);
}

TEST_F(L10nLibTest, NullArgumentsGiveInvalidArgAndChangeNothing) {
    const char *name = plugin("good").name();
    // One slot serves all the refused calls, so a single check after them shows that none wrote to
    // it.
    L10nLibNode *node = sentinel<L10nLibNode>();
    EXPECT_EQ(L10nLibLoad(nullptr, name, &node), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(L10nLibLoad(&registry_, nullptr, &node), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(L10nLibLoad(&registry_, name, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(AddL10nLibNode(nullptr, name, &node), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(AddL10nLibNode(&registry_, nullptr, &node), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(AddL10nLibNode(&registry_, name, nullptr), ORVOLOG_E_INVALID_ARG);
    // A null list is merely an empty one; it is the null name here, and the null slot in the next
    // call, that make the arguments invalid.
    EXPECT_EQ(FindL10nLibNode(nullptr, nullptr, &node), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(FindL10nLibNode(nullptr, name, nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(L10nLibUnload(nullptr), ORVOLOG_E_INVALID_ARG);
    EXPECT_EQ(node, sentinel<L10nLibNode>());
    EXPECT_EQ(registry_.l10nLibs, nullptr);
    EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), 0);

    // An empty list finds nothing and leaves the slot null.
    EXPECT_EQ(FindL10nLibNode(nullptr, name, &node), ORVOLOG_E_FAILED);
    EXPECT_EQ(node, nullptr);
}

// A failed allocation after a successful load gives the library back and
// releases its registered name: nothing stays loaded or allocated, and the
// next request loads the library anew.
TEST_F(L10nLibTest, AllocationFailuresLeaveNothingLoadedOrAllocated) {
    L10nLibNode *node = nullptr;
    long loaded = 0;
    long unloaded = 0;
    // The sweep gets three steps: the request, the check of its status, and the clean-up. It
    // returns the number of runs in which an allocation failed.
    const int failedRuns = allocationSweep(
        [&] {
            // The counters run on from one run to the next, so each run notes where it started and
            // checks differences.
            node = sentinel<L10nLibNode>();
            loaded = orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD);
            unloaded = orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD);
            return L10nLibLoad(&registry_, plugin("good").name(), &node);
        },
        [&](int status, bool injected) {
            // This holds in failing runs too, since the library is loaded before the node's
            // allocations are made.
            EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD), loaded + 1);
            if (!injected) {
                EXPECT_EQ(status, ORVOLOG_OK);
                return;
            }
            EXPECT_EQ(status, ORVOLOG_E_L10N_LIB);
            EXPECT_EQ(node, sentinel<L10nLibNode>());
            EXPECT_EQ(registry_.l10nLibs, nullptr);
            EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD), unloaded + 1)
                << "the loaded library is given back";
        },
        [&] {
            if (node != sentinel<L10nLibNode>()) L10nLibUnload(node);
            // A node left in the list would be found by the next run, which would then neither
            // load nor allocate.
            RemoveAllLocalizers(&registry_);
        });
    EXPECT_EQ(failedRuns, 2) << "the registered name and the node";
}

// Threads asking for one library at once: one node, one library left loaded,
// one use per request.
TEST_F(L10nLibTest, ConcurrentLoadsOfOneNameShareOneNode) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // Each thread writes only its own element and the vectors keep their size, so the results
        // need no lock.
        std::vector<L10nLibNode *> nodes(kThreads, nullptr);
        std::vector<int> statuses(kThreads, -1);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while threads run; everything
        // captured by reference outlives them through the join.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                statuses[t] = L10nLibLoad(&registry_, plugin("good").name(), &nodes[t]);
            });
        for (std::thread &thread : threads) thread.join();

        ASSERT_EQ(libraries().size(), 1u) << "round " << round;
        L10nLibNode *shared = libraries()[0];
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(statuses[t], ORVOLOG_OK);
            EXPECT_EQ(nodes[t], shared);
        }
        EXPECT_EQ(shared->useCount, static_cast<uint32_t>(kThreads));
        // How many loads happen depends on timing: if three threads miss in the lookup together,
        // there are 3 loads and 2 unloads, and the difference is still 1.
        EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD) -
                      orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD),
                  1)
            << "the libraries of lost races are given back";
        for (L10nLibNode *node : nodes) L10nLibUnload(node);
        EXPECT_EQ(shared->library, nullptr);
        EXPECT_EQ(orvoLogTestCount(ORVOLOG_COUNT_LIB_LOAD),
                  orvoLogTestCount(ORVOLOG_COUNT_LIB_UNLOAD));
        // Without this the next round would find the released node with its null handle, load
        // nothing and see a difference of 0.
        ASSERT_EQ(RemoveAllLocalizers(&registry_), ORVOLOG_OK);
    }
}

}  // namespace
}  // namespace orvolog::test
