/*
 * Checks the input of two settings commands before anything reaches the store. Each command
 * returns early with an error when its rule is broken, so a refused request saves nothing, and
 * otherwise hands a whole record to LocalStore::save_settings.
 */
#include "store/settings_rules.h"

#include "ollama/endpoint_assessment.h"
#include "platform/unicode_text.h"

#include <chrono>

namespace dovoz {

Result<AppSettings> save_settings_command(LocalStore& store, AppSettings settings)
{
    // Only the verdict matters here: the endpoint is stored exactly as sent.
    TRY(assess_ollama_endpoint(settings.ollama_endpoint));
    return store.save_settings(std::move(settings));
}

Result<AppSettings> select_security_model(
    LocalStore& store, std::string_view model_name, bool third_party_consent_accepted)
{
    // Trimming comes first, so a name of white space alone counts as empty and a padded default
    // name still matches.
    auto name = std::string(trim_unicode_white_space(model_name));
    if (name.empty())
        return Error("Security model name cannot be empty.");

    auto settings = store.get_settings();
    if (name == kDefaultSecurityModel) {
        settings.active_security_model = name;
        settings.third_party_consent.reset();
    } else if (third_party_consent_accepted) {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                       .count();
        settings.active_security_model = name;
        // The consent carries the same trimmed name as the active model.
        settings.third_party_consent = ThirdPartyConsent { name, now, true };
    } else {
        return Error("You must accept the Third-Party Security Model Warning before switching away from Vorsel "
                     "Doror 4B.");
    }
    return store.save_settings(std::move(settings));
}

} // namespace dovoz
