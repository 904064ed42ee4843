#pragma once
// The rules of the settings commands (app/settings_commands.h), on top of
// LocalStore::save_settings. Main thread (they are main commands), though
// nothing here needs it.

#include "platform/result.h"
#include "store/local_store.h"

#include <string_view>

namespace dovoz {

// save_settings: refuses an ollama_endpoint that is not an http(s) URL with
// a host (the endpoint is stored as sent otherwise), then saves.
[[nodiscard]] Result<AppSettings> save_settings_command(LocalStore& store, AppSettings settings);

// select_security_model: the default guard model clears the consent; any
// other (trimmed, non-empty) name needs the warning accepted and records a
// fresh consent for it.
[[nodiscard]] Result<AppSettings> select_security_model(
    LocalStore& store, std::string_view model_name, bool third_party_consent_accepted);

} // namespace dovoz
