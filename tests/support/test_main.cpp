// The test programs' main: keeps the machine's own installation and
// program-files folder out of the resource-folder search.
#include <cstdlib>

#include <gtest/gtest.h>

#include "orvoLogHost.h"
#include "test_support.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvoLogCfgSetToolsResDir(nullptr);
    orvolog::test::setEnvironment("ProgramFiles", std::nullopt);
    return RUN_ALL_TESTS();
}
