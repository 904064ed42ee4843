/*
 * Holds the provider profiles and turns a provider id plus the user's address into a base URL. The
 * vendors' profiles take their address from the fixed table in provider_endpoints, while
 * validation asks vendor_base_url, which also honours test overrides. Ollama and custom addresses
 * go through their own checks, and an id that matches none of these is an error. Callers append
 * paths that begin with "/", which is why trailing slashes are stripped.
 */
#include "providers/provider_catalog.h"

#include "ollama/endpoint_assessment.h"
#include "platform/ascii.h"
#include "platform/loopback.h"
#include "platform/unicode_text.h"
#include "platform/url.h"
#include "providers/provider_endpoints.h"

namespace dovoz {

namespace {

std::string_view without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

ProviderProfile vendor(std::string id, std::string name, std::vector<std::string> models, std::string note)
{
    // Looked up before the return statement, which moves id away.
    auto base = fixed_vendor_base_url(id).value_or("");
    return { std::move(id), std::move(name), true, std::move(base), std::move(models), std::move(note), false };
}

Result<std::string> validate_custom_openai_base_url(std::string const& custom_base_url)
{
    // White space goes first; otherwise a blank after the final slash would hide that slash from
    // the second step.
    auto text = without_trailing_slashes(trim_unicode_white_space(custom_base_url));
    if (text.empty())
        return Error("Custom OpenAI-compatible endpoint requires a Base URL.");
    auto parsed = parse_url(text);
    if (parsed.is_error())
        return Error("Invalid custom endpoint URL.");
    auto const& url = parsed.value();
    auto host = ascii_lower(url.host);
    bool loopback = is_loopback_name(host);
    // The key and the prompts travel in this request; only this machine may
    // see them in the clear.
    if (!loopback && (url.scheme != "https" || url.host.empty()))
        return Error("Non-loopback custom endpoints must use https:// to protect credentials and prompts.");
    return std::string(without_trailing_slashes(url.serialize()));
}

} // namespace

std::vector<ProviderProfile> get_provider_catalog()
{
    // Built anew on each call, so a caller may change its copy freely. The order here is the order
    // callers receive.
    return {
        vendor("openai", "OpenAI", { "gpt-4o-mini", "gpt-4o", "o4-mini" },
            "External cloud API: approved prompts leave your device and incur charges on your OpenAI account."),
        vendor("anthropic", "Anthropic", { "claude-3-5-haiku-latest", "claude-sonnet-4-0" },
            "External cloud API: approved prompts leave your device and incur charges on your Anthropic account."),
        vendor("gemini", "Google Gemini", { "gemini-2.5-flash", "gemini-2.5-pro" },
            "External cloud API: approved prompts leave your device and incur charges on your Google AI / Gemini API "
            "key."),
        vendor("deepseek", "DeepSeek", { "deepseek-chat", "deepseek-reasoner" },
            "External cloud API: approved prompts leave your device and incur charges on your DeepSeek account."),
        vendor("openrouter", "OpenRouter", { "openai/gpt-4o-mini", "anthropic/claude-3.5-sonnet" },
            "External router API: approved prompts route to third-party inference providers and incur charges on "
            "your OpenRouter key."),
        { "ollama", "Ollama (Local)", false, "http://127.0.0.1:11434", { "qwen3:4b", "gemma4:e4b" },
            "Local inference on your configured Ollama endpoint; no external API fees when pointed to localhost.",
            true },
        { "custom_openai", "Custom OpenAI-Compatible", false, "", {},
            "Custom endpoint: approved prompts are sent directly to your configured OpenAI-compatible server.", true },
    };
}

// Having a fixed vendor address is what makes a key mandatory, so a vendor added to that table
// needs a key without a change here. Test overrides do not affect the answer.
bool provider_requires_key(std::string_view provider_id) { return fixed_vendor_base_url(provider_id).has_value(); }

Result<std::string> validate_provider_base_url(std::string const& provider_id, std::string const& custom_base_url)
{
    // Vendors are settled before custom_base_url is looked at, so a leftover custom address cannot
    // redirect a vendor's request.
    if (auto base = vendor_base_url(provider_id))
        return *base;
    if (provider_id == "ollama") {
        auto text = trim_unicode_white_space(custom_base_url);
        // A blank address means the local default on port 11434, which passes through the same
        // assessment as a typed one. TRY hands a refusal straight to the caller.
        auto assessment = TRY(assess_ollama_endpoint(text.empty() ? std::string_view("http://127.0.0.1:11434") : text));
        return assessment.endpoint;
    }
    if (provider_id == "custom_openai")
        return validate_custom_openai_base_url(custom_base_url);
    return Error("Unsupported provider: " + provider_id);
}

} // namespace dovoz
