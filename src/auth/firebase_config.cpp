/*
 * Builds the effective Firebase configuration and tells whether it is complete enough for each
 * kind of sign-in. Build-time macros supply the defaults, and from_env_or lays the process
 * environment over a stored record, field by field. The checks work on whatever record they are
 * called on, so callers that want the overrides counted must call from_env_or first.
 */
#include "auth/firebase_config.h"

#include "platform/utf8_text.h"
#include "platform/unicode_text.h"

#include <cstdlib>

namespace dovoz {

namespace {

// The deployment's identity-service project comes from the build's
// configuration (the DOVOZ_FIREBASE_* cache entries); a build given none has
// empty defaults. A saved firebase_config or the VORSEL_FIREBASE_* variables
// take precedence over them.
#ifndef DOVOZ_FIREBASE_PROJECT_ID
#    define DOVOZ_FIREBASE_PROJECT_ID ""
#endif
#ifndef DOVOZ_FIREBASE_API_KEY
#    define DOVOZ_FIREBASE_API_KEY ""
#endif
#ifndef DOVOZ_FIREBASE_AUTH_DOMAIN
#    define DOVOZ_FIREBASE_AUTH_DOMAIN ""
#endif
#ifndef DOVOZ_FIREBASE_APP_ID
#    define DOVOZ_FIREBASE_APP_ID ""
#endif
constexpr char const* kDefaultProjectId = DOVOZ_FIREBASE_PROJECT_ID;
constexpr char const* kDefaultWebApiKey = DOVOZ_FIREBASE_API_KEY;
constexpr char const* kDefaultAuthDomain = DOVOZ_FIREBASE_AUTH_DOMAIN;
constexpr char const* kDefaultAppId = DOVOZ_FIREBASE_APP_ID;

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// A variable that is unset, blank or not well-formed UTF-8 falls through to the stored value. With
// " abc " in the variable the result is "abc"; with only spaces it is the trimmed stored text, so
// a blank variable cannot erase a setting.
std::string effective_field(char const* variable, std::string const& stored)
{
    if (char const* raw = std::getenv(variable)) {
        std::string_view value = raw;
        if (is_well_formed_utf8(value)) {
            auto trimmed = trim_unicode_white_space(value);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    return std::string(trim_unicode_white_space(stored));
}

} // namespace

// Leaves both Google client fields empty, as the build has no defaults for them.
FirebaseConfig FirebaseConfig::vorsel_public_defaults()
{
    FirebaseConfig config;
    config.project_id = kDefaultProjectId;
    config.api_key = kDefaultWebApiKey;
    config.auth_domain = kDefaultAuthDomain;
    config.app_id = kDefaultAppId;
    return config;
}

FirebaseConfig FirebaseConfig::from_env_or(FirebaseConfig const& stored)
{
    FirebaseConfig config;
    config.project_id = effective_field("VORSEL_FIREBASE_PROJECT_ID", stored.project_id);
    config.api_key = effective_field("VORSEL_FIREBASE_API_KEY", stored.api_key);
    config.auth_domain = effective_field("VORSEL_FIREBASE_AUTH_DOMAIN", stored.auth_domain);
    config.app_id = effective_field("VORSEL_FIREBASE_APP_ID", stored.app_id);
    config.google_client_id = effective_field("VORSEL_GOOGLE_CLIENT_ID", stored.google_client_id);
    config.google_client_secret = effective_field("VORSEL_GOOGLE_CLIENT_SECRET", stored.google_client_secret);
    return config;
}

// Tests with is_blank rather than empty(), so a record that never went through from_env_or and
// holds only spaces still counts as missing.
std::vector<std::string> FirebaseConfig::missing_email_fields() const
{
    std::vector<std::string> missing;
    if (is_blank(project_id))
        missing.emplace_back("Firebase Project ID");
    if (is_blank(api_key))
        missing.emplace_back("Firebase Web API Key");
    return missing;
}

// Derived from the label list, so the check and the labels shown to the user cannot disagree.
bool FirebaseConfig::is_email_auth_configured() const { return missing_email_fields().empty(); }

// Either of the two Google-related values is enough, for example a client id with a blank auth
// domain. A missing app id or client secret does not change the answer.
bool FirebaseConfig::is_google_oauth_configured() const
{
    return is_email_auth_configured() && (!is_blank(auth_domain) || !is_blank(google_client_id));
}

} // namespace dovoz
