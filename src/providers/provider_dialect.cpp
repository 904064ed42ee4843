/*
 * Keeps the per-provider differences as constant data and applies them to a request.
 * provider_dialect picks a table entry, provider_completion_path puts the model into its path, and
 * ProviderKey adds the headers it asks for. A ProviderKey is used in the order load, then
 * authorize, and its destructor wipes the key, the secrets list and the sensitive headers of the
 * request it was given. That request must therefore stay alive, at the same address, until the
 * ProviderKey is gone.
 */
#include "providers/provider_dialect.h"

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "vault/secret_vault.h"

#include <array>

namespace dovoz {

namespace {

// Shared by openai, deepseek and custom_openai and used as the fallback, so changing a default in
// ProviderDialect changes all of them.
constexpr ProviderDialect openai_chat {};

constexpr ProviderDialect anthropic {
    .wire = ProviderWire::Anthropic,
    .completion_path = "/messages",
    .auth = ProviderAuth::KeyHeader,
    .key_header = "x-api-key",
    .request_header = ProviderHeader { "anthropic-version", "2023-06-01" },
};

// The model and the choice to stream are part of the URL here, not of the body; alt=sse asks for
// server-sent events, whose "data:" lines parse_stream_line unwraps.
constexpr ProviderDialect gemini {
    .wire = ProviderWire::Gemini,
    .completion_path = "/models/{model}:streamGenerateContent?alt=sse",
    .auth = ProviderAuth::KeyHeader,
    .key_header = "x-goog-api-key",
    .model_list_member = "models",
    .model_id_field = "name",
    .model_id_prefix = "models/",
};

constexpr ProviderDialect openrouter {
    .completion_header = ProviderHeader { "X-Title", "Vorsel Doror Desktop" },
};

// With auth None, authorize leaves a stored key off the request.
constexpr ProviderDialect ollama {
    .wire = ProviderWire::Ollama,
    .completion_path = "/api/chat",
    .model_list_path = "/api/tags",
    .auth = ProviderAuth::None,
    .model_list_member = "models",
    .model_id_field = "name",
};

constexpr std::array<std::pair<std::string_view, ProviderDialect const*>, 7> dialects { {
    { "openai", &openai_chat },
    { "anthropic", &anthropic },
    { "gemini", &gemini },
    { "deepseek", &openai_chat },
    { "openrouter", &openrouter },
    { "ollama", &ollama },
    { "custom_openai", &openai_chat },
} };

// The model goes into a path as one segment: characters that would end the
// segment, start a query or fragment, or form an escape are percent-encoded,
// so a model name cannot point the keyed request at another path.
std::string encode_path_segment(std::string_view text)
{
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, because a plain char above 0x7F may be negative and would then index hex out
        // of range.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || kept.find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            // High half first: "/" is 0x2F, so it becomes "%2F". Text outside ASCII is encoded
            // byte by byte.
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

} // namespace

ProviderDialect const& provider_dialect(std::string_view provider_id)
{
    // The entries point at constants with static lifetime, so the returned reference stays valid
    // for the whole run.
    for (auto const& [id, dialect] : dialects) {
        if (id == provider_id)
            return *dialect;
    }
    return openai_chat;
}

std::string provider_completion_path(ProviderDialect const& dialect, std::string_view model)
{
    std::string path(dialect.completion_path);
    static constexpr std::string_view placeholder = "{model}";
    // For Gemini, "gemini-2.5-pro" gives "/models/gemini-2.5-pro:streamGenerateContent?alt=sse". A
    // path without the placeholder is returned as it is, and the model then travels in the body.
    if (auto at = path.find(placeholder); at != std::string::npos)
        path.replace(at, placeholder.size(), encode_path_segment(model));
    return path;
}

ProviderKey::~ProviderKey()
{
    if (m_key)
        secure_clear(*m_key);
    for (auto& secret : m_secrets)
        secure_clear(secret);
    // Null when authorize was not reached, for example after a failed load.
    if (m_request) {
        for (auto& header : m_request->headers) {
            if (header.sensitive)
                secure_clear(header.value);
        }
    }
}

Result<void> ProviderKey::load(SecretVault& vault, std::string const& provider_id)
{
    m_key = TRY(vault.get_secret(provider_id));
    // Turning an empty key into none lets callers test key() alone, and keeps an empty text out of
    // the secrets to redact.
    if (m_key && m_key->empty())
        m_key.reset();
    if (m_key)
        m_secrets.push_back(*m_key);
    return {};
}

void ProviderKey::authorize(HttpRequest& request, ProviderDialect const& dialect)
{
    // Only the request passed last is remembered, so one ProviderKey should serve one request.
    m_request = &request;
    if (m_key) {
        if (dialect.auth == ProviderAuth::Bearer)
            request.bearer_token(*m_key);
        else if (dialect.auth == ProviderAuth::KeyHeader)
            request.sensitive_header(std::string(dialect.key_header), *m_key);
    }
    // Sent with or without a key, as it belongs to the protocol and not to the authorisation.
    if (dialect.request_header)
        request.header(std::string(dialect.request_header->first), std::string(dialect.request_header->second));
}

} // namespace dovoz
