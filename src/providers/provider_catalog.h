#pragma once
// The fixed provider vocabulary: the catalogue the interface shows and the
// one rule that turns a provider id and the user's address into the base URL
// every provider request is built on. No other code builds a provider
// address. Pure; any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

struct ProviderProfile {
    std::string id;
    std::string name;
    bool requires_key { false };
    // Empty when there is no default.
    std::string default_base_url;
    std::vector<std::string> default_models;
    std::string privacy_note;
    bool supports_custom_base_url { false };

    bool operator==(ProviderProfile const&) const = default;
};

DOVOZ_RECORD(ProviderProfile,
    field("id", &S::id),
    field("name", &S::name),
    field("requires_key", &S::requires_key),
    field("default_base_url", &S::default_base_url),
    field("default_models", &S::default_models),
    field("privacy_note", &S::privacy_note),
    field("supports_custom_base_url", &S::supports_custom_base_url));

// The seven profiles, always in the same order.
[[nodiscard]] std::vector<ProviderProfile> get_provider_catalog();

// The addresses the user configured, as the settings hold them.
struct ProviderAddresses {
    std::string ollama_endpoint;
    std::string custom_openai_base_url;

    // The user's address for a provider: ollama_endpoint for "ollama",
    // custom_openai_base_url for every other id.
    [[nodiscard]] std::string const& for_provider(std::string_view provider_id) const
    {
        return provider_id == "ollama" ? ollama_endpoint : custom_openai_base_url;
    }
};

// True for the five cloud vendors, whose requests need a stored key. Ids are
// compared exactly.
[[nodiscard]] bool provider_requires_key(std::string_view provider_id);

// The base URL, never ending in "/", or the ready-to-show reason it cannot
// be used. custom_base_url is the user's address for that provider
// (ollama_endpoint for "ollama", custom_openai_base_url otherwise); the
// vendors ignore it.
[[nodiscard]] Result<std::string> validate_provider_base_url(
    std::string const& provider_id, std::string const& custom_base_url);

} // namespace dovoz
