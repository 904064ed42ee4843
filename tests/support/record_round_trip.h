#pragma once
// Checks a declared record against its own declaration: written as the
// interface gets it, then read back as a command argument (strictly), it must
// equal what was written. Give every field a value other than its default, so
// a key bound to the wrong member shows.

#include "platform/json.h"
#include "platform/record.h"

#include <gtest/gtest.h>

#include <string>

namespace dovoz::testing {

template<typename T> void expect_round_trip(T const& record)
{
    auto text = to_compact_json(write_value(record));
    auto read = read_value<T>(Json::parse(text), ReadRule::Strict);
    ASSERT_TRUE(read.is_ok()) << read.error_text() << " in " << text;
    EXPECT_EQ(read.value(), record) << text;
}

} // namespace dovoz::testing
