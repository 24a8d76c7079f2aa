// Helpers of the tests of the tool's time handling: the C library's local
// zone for a scope, instants written as UTC calendar times and read by the C
// library (so that expectations do not lean on the code under test), and
// zones by name.
#ifndef ORVOLOG_TEST_TIME_CASES_H
#define ORVOLOG_TEST_TIME_CASES_H

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zone.h"

namespace orvolog::test {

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

// The zone of a name the test knows to be good.
inline tool::Zone zoneNamed(const std::string &name) {
    std::string error;
    const std::optional<tool::Zone> zone = tool::Zone::named(name, &error);
    EXPECT_TRUE(zone) << name << ": " << error;
    return zone.value_or(tool::Zone::local());
}

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_TIME_CASES_H
