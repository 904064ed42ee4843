#pragma once
// The identity-service configuration kept in the settings, its built-in
// defaults and the environment overrides that form the effective
// configuration. Plain values; any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <string>
#include <vector>

namespace dovoz {

struct FirebaseConfig {
    std::string project_id;
    std::string api_key;
    std::string auth_domain;
    std::string app_id;
    std::string google_client_id;
    std::string google_client_secret;

    // The deployment's own project, as the build was configured; empty
    // fields when it was given none. The web API key is a public client
    // identifier, not a credential; it is only a default: the settings carry
    // the record, so the user can replace it, and VORSEL_FIREBASE_API_KEY
    // overrides it at run time.
    [[nodiscard]] static FirebaseConfig vorsel_public_defaults();

    // Each field from its VORSEL_ variable when that holds more than white
    // space, else the stored value; every field comes out trimmed. Reads the
    // process environment on every call.
    [[nodiscard]] static FirebaseConfig from_env_or(FirebaseConfig const& stored);

    // The display labels of what e-mail sign-in still needs, in field order:
    // "Firebase Project ID", "Firebase Web API Key" (each when blank).
    [[nodiscard]] std::vector<std::string> missing_email_fields() const;
    // Project id and web API key are both set.
    [[nodiscard]] bool is_email_auth_configured() const;
    // E-mail sign-in is configured and an auth domain or a Google client id is set.
    [[nodiscard]] bool is_google_oauth_configured() const;

    bool operator==(FirebaseConfig const&) const = default;
};

// The first five keys are required, `google_client_secret` is empty when
// absent. Type errors never quote a value, since two of the fields are keys.
DOVOZ_CONCEALED_RECORD(FirebaseConfig,
    field("project_id", &S::project_id),
    field("api_key", &S::api_key),
    field("auth_domain", &S::auth_domain),
    field("app_id", &S::app_id),
    field("google_client_id", &S::google_client_id),
    field("google_client_secret", &S::google_client_secret).optional());

} // namespace dovoz
