#pragma once
// How each provider is spoken to: its wire dialect, the paths below its base
// URL, how the key travels, the headers it also wants, and where its model
// list names the models. One table serves the completion client and the
// connection test. Also the one holder of a call's key, which clears every
// copy when the call ends. Any thread.

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovoz {

class SecretVault;
struct HttpRequest;

enum class ProviderWire {
    Ollama,
    Anthropic,
    Gemini,
    // OpenAI chat completions.
    OpenAiChat,
};

enum class ProviderAuth {
    None,
    // "Authorization: Bearer <key>", when a key is stored.
    Bearer,
    // The key alone in key_header.
    KeyHeader,
};

using ProviderHeader = std::pair<std::string_view, std::string_view>;

// The defaults are OpenAI's chat completions; each provider names what differs.
struct ProviderDialect {
    ProviderWire wire = ProviderWire::OpenAiChat;
    // Below the base URL; "{model}" stands for the model as one encoded path segment.
    std::string_view completion_path = "/chat/completions";
    std::string_view model_list_path = "/models";
    ProviderAuth auth = ProviderAuth::Bearer;
    std::string_view key_header = {};
    // Sent with every request.
    std::optional<ProviderHeader> request_header = std::nullopt;
    // Sent with completions only.
    std::optional<ProviderHeader> completion_header = std::nullopt;
    // The model list: the array member, each element's id field, and a
    // prefix the ids carry that is not part of the model name.
    std::string_view model_list_member = "data";
    std::string_view model_id_field = "id";
    std::string_view model_id_prefix = {};
};

// The dialect of a provider id; ids outside the catalogue get OpenAI chat
// completions (they never pass the base URL check).
[[nodiscard]] ProviderDialect const& provider_dialect(std::string_view provider_id);

// completion_path with the model put in.
[[nodiscard]] std::string provider_completion_path(ProviderDialect const& dialect, std::string_view model);

// A provider call's key and every copy made of it. Declare the request it
// authorises before it, so the request's copies are cleared while the
// request still exists.
class ProviderKey {
public:
    ProviderKey() = default;
    ~ProviderKey();
    ProviderKey(ProviderKey const&) = delete;
    ProviderKey& operator=(ProviderKey const&) = delete;

    // Reads the provider's key from the vault; an empty key counts as none.
    // Fails with the vault's text.
    [[nodiscard]] Result<void> load(SecretVault& vault, std::string const& provider_id);

    [[nodiscard]] std::optional<std::string> const& key() const { return m_key; }
    // The texts that must never reach an error message.
    [[nodiscard]] std::vector<std::string> const& secrets() const { return m_secrets; }

    // Adds the dialect's key header (when there is a key) and its per-request
    // header; the request's sensitive values are cleared with the key.
    void authorize(HttpRequest& request, ProviderDialect const& dialect);

private:
    std::optional<std::string> m_key;
    std::vector<std::string> m_secrets;
    HttpRequest* m_request = nullptr;
};

} // namespace dovoz
