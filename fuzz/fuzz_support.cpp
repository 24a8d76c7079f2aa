// The process setup and the checks shared by the fuzz targets.
#include "fuzz_support.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
#  define ORVOLOG_FUZZ_HAS_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ORVOLOG_FUZZ_HAS_ASAN 1
#  endif
#endif
#ifdef ORVOLOG_FUZZ_HAS_ASAN
// The size of a heap block, from the AddressSanitizer runtime (declared here:
// GCC ships no header for it).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *block);
#endif

#include "orvoLogFormatMsg.h"

namespace orvolog::fuzz {

const char *sampleLibrary() { return ORVOLOG_FUZZ_L10N_LIBRARY; }
const char *sampleCatalogFolder() { return ORVOLOG_FUZZ_L10N_DIR; }
const char *sampleConfigFile() { return ORVOLOG_FUZZ_CONFIG_FILE; }

void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void setUpProcess() {
#if defined(_WIN32)
    // Windows' native text is the ANSI code page, whatever the locale
    // variables say; the checks hold for any native text.
    _putenv_s("ORVOLOG_RES_PATH", ORVOLOG_FUZZ_RES_DIR);
    _putenv_s("TZ", "UTC");
    _tzset();
    if (LoadLibraryA(sampleLibrary()) == nullptr) fail("the sample localization library does not load");
#else
    setenv("ORVOLOG_RES_PATH", ORVOLOG_FUZZ_RES_DIR, 1);
    // ICU takes its default locale and converter from the environment, the
    // C library from setlocale: both see UTF-8.
    setenv("LC_ALL", "C.UTF-8", 1);
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) fail("the locale C.UTF-8 is not available");
    setenv("TZ", "UTC", 1);
    tzset();
    if (dlopen(sampleLibrary(), RTLD_NOW | RTLD_LOCAL) == nullptr) fail(dlerror());
#endif
    configureSamplePairs();
}

void configureSamplePairs() {
    orvoLogCfgSetLocalizer(kSampleProduct, kSampleOriginator, sampleLibrary(), kSampleCatalog,
                           sampleCatalogFolder(), "Storeman", "DockScan");
    orvoLogCfgSetLocalizer(kSampleProduct, kSecondOriginator, sampleLibrary(), kSampleCatalog,
                           sampleCatalogFolder(), "Storeman", "ColdWatch");
}

void startInput() { orvoLog_cleanup(0); }

void checkLine(const char *line) {
    if (line == nullptr) fail("a line reported as made is null");
    // Replaying an input with ORVOLOG_FUZZ_SHOW set shows its lines.
    static const bool show = std::getenv("ORVOLOG_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "line: %s\n", line);
#ifdef ORVOLOG_FUZZ_HAS_ASAN
    const size_t size = __sanitizer_get_allocated_size(line);
    if (std::memchr(line, '\0', size) == nullptr) fail("a line does not end within its block");
#else
    (void)std::strlen(line);
#endif
}

void checkNoLeak(long liveBlocksAtStart) {
    orvoLog_cleanup(0);
    const long now = orvoLogTestLiveBlocks();
    if (now != liveBlocksAtStart) {
        std::fprintf(stderr, "core blocks live: %ld at the start, %ld at the end\n", liveBlocksAtStart, now);
        fail("blocks of the core's allocator leaked");
    }
}

ScopedHandle::ScopedHandle() : handle_(orvoLogCreateHandle()) {
    if (handle_ == nullptr) fail("no handle");
    orvoLogAddContextTitle(handle_, kSampleContext, "Nightly inventory");
    orvoLogAddContextTitle(handle_, kSampleContext + 1, "Inbound shipment SHP-4711");
}

ScopedHandle::~ScopedHandle() {
    RemoveAllLocalizers(&handle_->registry);
    orvoLogDestroyHandle(handle_);
}

}  // namespace orvolog::fuzz
