// Shared helpers of the test programs: hermetic environment changes,
// temporary folders, sentinels for out places and the allocation-failure
// sweep over the core's injection hook.
#ifndef ORVOLOG_TEST_SUPPORT_H
#define ORVOLOG_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvoLogHost.h"
#include "orvoLogTestHooks.h"

namespace orvolog::test {

// A value that no call ever stores: out places are pre-filled with it so a
// test can see that a failing call left them untouched.
template <typename T>
T *sentinel() { return reinterpret_cast<T *>(static_cast<uintptr_t>(0x5e57)); }

// A UTF-8 text as the platform's native text. Where native text is UTF-8 (the
// tests' locale on Linux) that is the text itself. On Windows native text is
// the ANSI code page (windows-1252 under Wine): a character the code page
// has becomes its byte, one it lacks becomes what the code page makes of it
// (ICU's substitute, ^Z).
std::string native(const std::string &utf8);

// A UTF-8 text in the code page of ICU's default converter, whatever it is
// (a program whose native text is not UTF-8 on Linux too), converted as
// native() describes.
std::string inDefaultCodePage(const std::string &utf8);

// A native text literal, given in both forms: its UTF-8 bytes where native
// text is UTF-8, its windows-1252 bytes on Windows.
#if defined(_WIN32)
#  define ORVOLOG_TEST_NATIVE(utf8, cp1252) cp1252
#else
#  define ORVOLOG_TEST_NATIVE(utf8, cp1252) utf8
#endif

// A pipe: ends[0] to read, ends[1] to write (binary on Windows). 0 on
// success, as pipe(2).
int openPipe(int ends[2]);

// Sets (or, with nullopt, unsets) an environment variable.
void setEnvironment(const char *name, const std::optional<std::string> &value);

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Changes the current folder for the scope.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string &dir);
    ~ScopedCurrentDir();
private:
    std::string saved_;
};

// A new empty folder below the system's temporary folder, removed with all
// it holds at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + separator + relative
    std::string file(const std::string &relative) const;
    // Creates relative (and its parent folders) holding content.
    std::string write(const std::string &relative, const std::string &content = "") const;
    std::string mkdir(const std::string &relative) const;
private:
    std::string path_;
};

// Copies a compiled bundle folder (a folder holding <name>_root.res and
// <name>/) into dest.
void copyTree(const std::string &from, const std::string &to);

// Runs call once with the Nth allocation failing (with persistent, the Nth
// and every one after it), for N = 1, 2, ... until a run sees no injected
// failure. After each run check(status, injected)
// judges the outcome (injected: an allocation of this run failed), then
// cleanup releases what the call handed out, and the core's live-block count
// must be back where it was. Returns the number of runs with an injected
// failure.
int allocationSweep(const std::function<int()> &call,
                    const std::function<void(int status, bool injected)> &check,
                    const std::function<void()> &cleanup = {}, bool persistent = false);

// TZ for the scope, with the C library told of each change.
class ScopedTz {
public:
    explicit ScopedTz(const std::string &zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTz() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS" in UTC, plus ms.
inline int64_t utcMs(const char *text, int ms = 0) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_EQ(std::sscanf(text, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6) << text;
#if defined(_WIN32)
    // Windows' C library reads no time before 1970 nor after 3000: the days
    // of the proleptic Gregorian calendar are counted here, by 400-year eras.
    const int64_t y = month <= 2 ? year - 1 : year, era = (y >= 0 ? y : y - 399) / 400, yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t days = era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
#else
    struct tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<int64_t>(timegm(&fields)) * 1000 + ms;
#endif
}

// Record times at the ends of the 64-bit range and at the edges of years 1
// and 9999, with the ISO form of each in UTC: outside those years the
// library's, "@" and the seconds since the epoch rounded down.
struct CalendarEnd {
    int64_t ms;
    const char *isoUtc;
};
inline constexpr int64_t kYear10000Ms = 253402300800000;  // 10000-01-01T00:00:00.000Z
inline constexpr int64_t kYear1Ms = -62135596800000;      // 0001-01-01T00:00:00.000Z
inline constexpr CalendarEnd kCalendarEnds[] = {
    {INT64_MAX, "@9223372036854775"},
    {INT64_MIN, "@-9223372036854776"},
    {kYear10000Ms, "@253402300800"},
    {kYear10000Ms - 1, "9999-12-31T23:59:59.999Z"},
    {kYear1Ms, "0001-01-01T00:00:00.000Z"},
    {kYear1Ms - 1, "@-62135596801"},
};

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_SUPPORT_H
