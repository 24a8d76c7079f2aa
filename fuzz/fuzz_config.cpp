// fuzz_config: the input as the core's TOML configuration file, loaded into
// a handle, read back for the sample pair and cleared again. The error text
// must end within its buffer, and once the configuration is cleared and the
// handle destroyed the core's live blocks must be back where they were.
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

using namespace orvolog;

std::string gPath;             // the input's file, one per process
char *gToolsResDir = nullptr;  // as the process started, restored after each input

void readBack(uint32_t product, uint32_t originator) {
    orvoLogCfgRecord record{};
    if (orvoLogReadCfg(product, originator, &record) != 0) return;
    char *text = nullptr;
    for (int (*get)(const orvoLogCfgRecord *, char **) :
         {orvoLogCfgGetL10nLib, orvoLogCfgGetL10nResource, orvoLogCfgGetL10nResourceDir}) {
        if (get(&record, &text) == 0) orvoLogFree(text);
        text = nullptr;
    }
    for (uint16_t item : {uint16_t{ORVOLOG_SHORT_NAME_PRODUCT}, uint16_t{ORVOLOG_SHORT_NAME_ORIGINATOR}}) {
        if (LogCfgGetShortNames(&record, item, &text) == 0) orvoLogFree(text);
        text = nullptr;
    }
    orvoLogFreeCfg(&record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
#if defined(_WIN32)
    char folder[MAX_PATH];
    char name[MAX_PATH];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "orv", 0, name) == 0)
        fuzz::fail("no temporary file");
#else
    char name[] = "/tmp/orvolog-fuzz-config-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) fuzz::fail("no temporary file");
    close(fd);
#endif
    gPath = name;
    std::atexit([] { std::remove(gPath.c_str()); });
    orvoLogCfgGetToolsResDir(&gToolsResDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::FILE *file = std::fopen(gPath.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        fuzz::fail("cannot write the input's file");

    fuzz::runInput([] {
        fuzz::ScopedHandle handle;
        char error[256];
        std::memset(error, 'x', sizeof error);
        const int status = orvoLogCfgLoadFile(gPath.c_str(), handle.get(), error, sizeof error);
        if (status != 0 && std::memchr(error, '\0', sizeof error) == nullptr)
            fuzz::fail("an error text that does not end within its buffer");
        readBack(fuzz::kSampleProduct, fuzz::kSampleOriginator);
        readBack(0, 0);
        orvoLogCfgClear();
    });
    // The next input starts from the process's own configuration.
    orvoLogCfgSetToolsResDir(gToolsResDir);
    fuzz::configureSamplePairs();
    return 0;
}
