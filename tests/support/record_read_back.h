#pragma once
// A declared record written as the page receives it, then read back from that
// text as a command argument is read: strictly. For round-trip tests.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

namespace dovoz::testing {

template<DeclaredRecord T> [[nodiscard]] Result<T> read_back(T const& record)
{
    auto parsed = TRY(parse_json_strict(to_compact_json(write_record(record))));
    return read_record<T>(parsed, ReadRule::Strict);
}

} // namespace dovoz::testing
