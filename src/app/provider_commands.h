#pragma once
// The provider connection test as the commands run it: with the
// application's client, keychain vault and stored addresses. Blocking; call
// it from a command task.

#include "providers/connection_test.h"

#include <optional>
#include <string>

namespace dovoz {

struct AppState;

[[nodiscard]] ConnectionTestResult test_provider_connection(
    AppState const& state, std::string const& provider_id, std::optional<std::string> const& custom_url);

} // namespace dovoz
