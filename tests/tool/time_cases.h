// Helpers of the tests of the tool's time handling: zones by name (the
// scoped TZ and instants written as UTC calendar times are in test_support.h).
#ifndef ORVOLOG_TEST_TIME_CASES_H
#define ORVOLOG_TEST_TIME_CASES_H

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zone.h"

namespace orvolog::test {

// The zone of a name the test knows to be good.
inline tool::Zone zoneNamed(const std::string &name) {
    std::string error;
    const std::optional<tool::Zone> zone = tool::Zone::named(name, &error);
    EXPECT_TRUE(zone) << name << ": " << error;
    return zone.value_or(tool::Zone::local());
}

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_TIME_CASES_H
