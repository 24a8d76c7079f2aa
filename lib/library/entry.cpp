// The library's entry routine. On Windows it turns off the per-thread attach
// and detach notifications at process attach and reports success; nothing
// else runs at load, everything is created on first use. ELF needs none.
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
