// What the fuzz targets share: the process they run in (resource folder,
// locale, time zone, the sample product's configuration), a handle that
// lives for one input, and the checks every returned line and every input
// must pass. A failed check aborts, which libFuzzer reports as a crash.
#ifndef ORVOLOG_FUZZ_SUPPORT_H
#define ORVOLOG_FUZZ_SUPPORT_H

#include <cstdint>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace orvolog::fuzz {

// The sample product: Storeman (42), its dock scanners (7) and its cold
// store monitor (9), rendered by the sample localization library from the
// example catalog "storeman".
inline constexpr uint32_t kSampleProduct = 42;
inline constexpr uint32_t kSampleOriginator = 7;
inline constexpr uint32_t kSecondOriginator = 9;
inline constexpr uint32_t kSampleContext = 5001;

// The sample localization library and the folder of its catalog, as built.
const char *sampleLibrary();
const char *sampleCatalogFolder();
inline constexpr char kSampleCatalog[] = "storeman";
// The examples' configuration file, as built: the sample pairs with their
// short names and the contexts' titles.
const char *sampleConfigFile();

// Once per process, before the first input: the build's resource folder as
// the logging bundle's folder, UTF-8 native text, UTC local time, the sample
// pairs' configuration, and the sample library kept loaded so that a
// registry emptied after every input does not load it anew each time.
void setUpProcess();

// The sample pairs' configuration: the sample library, catalog and folder
// for both, which share the library, and the short names "Storeman",
// "DockScan" and "ColdWatch".
void configureSamplePairs();

// Every input starts from the same state: the logging bundle, which keeps
// the locale of the request that opened it, is closed, so the input's own
// first request opens it.
void startInput();

// The core's live blocks must be back where they were when the input
// started, once everything it made is freed and the library has released
// what it keeps for the process (orvoLog_cleanup); anything else is a leak.
void checkNoLeak(long liveBlocksAtStart);

// One input's work, from the common starting state and checked for leaks.
template <typename Work>
void runInput(Work work) {
    startInput();
    const long liveBlocksAtStart = orvoLogTestLiveBlocks();
    work();
    checkNoLeak(liveBlocksAtStart);
}

// Aborts with what went wrong.
[[noreturn]] void fail(const char *what);

// A line handed back by the library: it must end within its block. With
// ORVOLOG_FUZZ_SHOW set in the environment it is shown on standard error.
void checkLine(const char *line);

// A handle for one input, with the sample pair's context titles; its
// registry is emptied and the handle destroyed at the end of the scope.
class ScopedHandle {
public:
    ScopedHandle();
    ~ScopedHandle();
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    LogHandle *get() const { return handle_; }

private:
    LogHandle *handle_;
};

}  // namespace orvolog::fuzz

#endif  // ORVOLOG_FUZZ_SUPPORT_H
