// The configured product short names, for the completions.
#include "product_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "select.h"
#include "block_work.h"
#include "sink.h"

namespace orvolog::tool {

namespace {
// Settles which one configuration file counts, reads the names from it and prints them without
// repeats. Having no configuration is a success with no output, while one that cannot be read
// gives a fault and the usage status. Each later source is taken only while config is still unset.
constexpr int kExitOk = 0;
}  // namespace

int printProductNames(const Options &options) {
    // The configuration the run would read: the option's, the variable's,
    // else the first of the usual places that holds one (none with
    // --no-config).
    std::optional<std::string> config;
    bool noConfig = false;
    for (const auto &[name, value] : options.session) {
        if (name == "config") config = value;
        if (name == "no-config") noConfig = true;
    }
    // This wins over a config option too, wherever the two stand in the list.
    if (noConfig) return kExitOk;
    if (const char *named = std::getenv(kConfigVariable); !config && named != nullptr && *named != '\0')
        config = named;
    // With an error code, a place that cannot be examined is passed over instead of throwing.
    std::error_code ignored;
    for (const std::string &place : usualConfigurations())
        if (!config && std::filesystem::is_regular_file(place, ignored)) config = place;
    if (!config) return kExitOk;
    std::vector<ConfiguredNames> names;
    std::string fault;
    if (!readConfiguredNames(*config, &names, &fault)) {
        Reports().fault(fault);
        return kExitUsage;
    }
    std::vector<std::string> shown;
    // The pairs (A, X) and (A, Y) print A once, then A:X and A:Y, as the second loop starts after
    // all the products.
    const auto show = [&shown](const std::string &name) {
        if (std::find(shown.begin(), shown.end(), name) != shown.end()) return;
        shown.push_back(name);
        std::printf("%s\n", name.c_str());
    };
    for (const ConfiguredNames &pair : names)
        if (!pair.productName.empty()) show(pair.productName);
    for (const ConfiguredNames &pair : names)
        if (!pair.productName.empty() && !pair.originatorName.empty())
            show(pair.productName + ":" + pair.originatorName);
    return kExitOk;
}

}  // namespace orvolog::tool
