// The DLL's entry routine: loading the library runs it, it reports success,
// and threads that start and end after the load (each one a thread
// notification the routine asked to be spared) use the library as usual.
#include <windows.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvoLogFormatMsg.h"
#include "orvoLogHost.h"

namespace {

HMODULE libraryModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&orvoLogGetErrorMessage), &module);
    return module;
}

TEST(EntryRoutine, LoadsAndServesThreadsStartedAfterTheLoad) {
    // The program links the DLL, so it only started because the routine
    // returned TRUE; the function's address lies in that DLL, not here.
    const HMODULE module = libraryModule();
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module, GetModuleHandleW(nullptr));

    std::vector<std::thread> threads;
    std::vector<int> statuses(8, -1);
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&statuses, i] {
            char *text = nullptr;
            statuses[i] = orvoLogGetErrorMessage(ORVOLOG_E_FAILED, &text);
            if (text != nullptr && text[0] == '\0') statuses[i] = -2;
            orvoLogFree(text);
        });
    for (std::thread &thread : threads) thread.join();
    for (const int status : statuses) EXPECT_EQ(status, ORVOLOG_OK);
}

// A DLL built with MinGW-w64 carries its C runtime's TLS directory, and the
// loader refuses to spare such a DLL thread notifications: the routine's
// request has no effect, and the notifications stay on (as docs/windows.md
// says). Should the build ever lose that directory, this fails and that
// page's note is to be revised.
TEST(EntryRoutine, ThreadNotificationsStayOnForADllWithTls) {
    const HMODULE module = libraryModule();
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(DisableThreadLibraryCalls(module));
}

}  // namespace
