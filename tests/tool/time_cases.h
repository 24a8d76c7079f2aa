// Helpers of the tests of the tool's time handling: the C library's local
// zone for a scope, instants written as UTC calendar times and read by the C
// library (so that expectations do not lean on the code under test), and
// zones by name.
#ifndef ORVOLOG_TEST_TIME_CASES_H
#define ORVOLOG_TEST_TIME_CASES_H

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
    struct tm fields{};
    EXPECT_NE(strptime(text, "%Y-%m-%dT%H:%M:%S", &fields), nullptr) << text;
    return static_cast<int64_t>(timegm(&fields)) * 1000 + ms;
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
