#pragma once
// A command's answer as the page reads it: the result's compact JSON, or the
// error text. For tests that compare answers with texts.

#include "app/commands.h"

#include <string>

namespace dovoz::testing {

inline std::string answer_text(CommandAnswer const& answer)
{
    return answer.ok ? to_compact_json(answer.value) : answer.error;
}

} // namespace dovoz::testing
