// orvolog-format's format stage: the only stage that calls the formatting
// library. It sets up what the library reads (the handle, the core's
// configuration, the framework's bundle in the user's language) and makes
// each record's line.
#ifndef ORVOLOG_TOOL_FORMAT_H
#define ORVOLOG_TOOL_FORMAT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvoLogHost.h"
#include "records.h"

namespace orvolog::tool {

// What the library is asked for.
struct FormatOptions {
    uint32_t fields = 0;
    std::optional<std::string> locale, timeZone, l10nDir;
    std::optional<std::string> config;  // the core's configuration file
    bool configFromEnvironment = false;  // config is the one ORVOLOG_CONFIG names
    bool noHandle = false;
};

// The environment variable that names a configuration, and the one that
// names the framework's resource folder.
extern const char kConfigVariable[];
extern const char kResPathVariable[];

struct LibraryTextDeleter {
    void operator()(char *text) const { orvoLogFree(text); }
};
using LibraryText = std::unique_ptr<char, LibraryTextDeleter>;

// The outcome of one record: its line, or none when the library refused it;
// fault says why there is none, or what is wrong with the line given.
// warning, when not null, is a warning of the run that this record gives
// cause for; the run says each warning once, at the first such record.
struct Formatted {
    LibraryText line;
    std::string fault;
    const char *warning = nullptr;
};

class Formatter {
public:
    // warn receives each warning of preparing the run, once.
    explicit Formatter(std::function<void(const std::string &)> warn);
    ~Formatter();
    Formatter(const Formatter &) = delete;
    Formatter &operator=(const Formatter &) = delete;

    // Prepares the library for the options; false with what is wrong when
    // the run cannot start.
    bool open(const FormatOptions &options, std::string *error);
    // The record's line; safe to call from several threads at once.
    Formatted format(const Record &record) const;

private:
    void openBundle();
    FormatOptions options_;
    std::function<void(const std::string &)> warn_;
    LogHandle *handle_ = nullptr;
    bool opened_ = false;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FORMAT_H
