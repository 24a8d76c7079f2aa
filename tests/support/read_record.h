// A record read from its JSON line as the worker reads it, for the tests of
// the stages after the reader.
#ifndef ORVOLOG_TEST_READ_RECORD_H
#define ORVOLOG_TEST_READ_RECORD_H

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lines.h"
#include "records.h"

namespace orvolog::test {

// The record of one JSON line (read from a padded copy, as the reader
// needs); a line that cannot be read fails the test.
inline orvolog::tool::Record readRecord(const std::string &json) {
    std::vector<char> padded(json.size() + orvolog::tool::kLinePadding, '\0');
    json.copy(padded.data(), json.size());
    orvolog::tool::RecordReader reader;
    orvolog::tool::Record record;
    std::string error;
    EXPECT_TRUE(reader.read(std::string_view(padded.data(), json.size()), &record, &error)) << json << ": " << error;
    return record;
}

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_READ_RECORD_H
