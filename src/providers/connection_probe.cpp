/*
 * Asks a provider for its model list and turns the response into a ConnectionTestResult. The
 * address is validated first, then the key is loaded and put on the request, and two callbacks
 * gather the response into locals that the code after the stream call reads. That code decides in
 * a fixed order: no response head, an error status, an oversized list, then success. Text from the
 * transport or the provider goes through helpers that are given the key's secrets before it enters
 * the result.
 */
#include "providers/connection_probe.h"

#include "platform/crypto.h"
#include "platform/elapsed.h"
#include "platform/http_client.h"
#include "providers/provider_catalog.h"
#include "providers/provider_dialect.h"
#include "providers/provider_endpoints.h"
#include "providers/provider_stream.h"
#include "providers/provider_text.h"
#include "vault/secret_vault.h"

#include <algorithm>
#include <chrono>

namespace dovoz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t shown_error_characters = 180;
// Applied after sorting and removing duplicates, so a longer list keeps its first 60 ids in byte
// order.
constexpr std::size_t max_discovered_models = 60;

// The endpoint's model ids, each with the key removed should it list the key it was sent.
std::vector<std::string> model_ids(
    ProviderDialect const& dialect, Json const& list, std::vector<std::string> const& secrets)
{
    std::vector<std::string> ids;
    auto member = list.is_object() ? list.find(dialect.model_list_member) : list.end();
    // A null list, which the caller passes when the body gave no JSON, ends here. The object test
    // is repeated in front so that member is compared and read only when find produced it.
    if (!list.is_object() || member == list.end() || !member->is_array())
        return ids;
    for (auto const& element : *member) {
        if (!element.is_object())
            continue;
        auto field = element.find(dialect.model_id_field);
        if (field == element.end() || !field->is_string())
            continue;
        auto id = field->get<std::string>();
        // With Gemini's prefix "models/", the id "models/gemini-2.5-flash" loses 7 characters and
        // becomes "gemini-2.5-flash", which is the form its completion path takes.
        if (!dialect.model_id_prefix.empty() && id.starts_with(dialect.model_id_prefix))
            id.erase(0, dialect.model_id_prefix.size());
        ids.push_back(redact_secrets_from_text(id, secrets));
        secure_clear(id);
    }
    std::sort(ids.begin(), ids.end());
    // std::unique drops only neighbouring equals, so it depends on the sort above. Ids that became
    // equal through redaction merge here too.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > max_discovered_models)
        ids.resize(max_discovered_models);
    return ids;
}

} // namespace

ConnectionTestResult test_provider_connection(HttpClient& client, SecretVault& vault, ProviderAddresses const& stored,
    std::string const& provider_id, std::optional<std::string> const& custom_url)
{
    ConnectionTestResult result;
    result.provider_id = provider_id;
    auto const& address = custom_url ? *custom_url : stored.for_provider(provider_id);

    // Started before validation and the vault read, so their time is part of latency_ms.
    auto const started = Clock::now();
    auto fail = [&](std::string message, Clock::time_point at) {
        result.ok = false;
        result.discovered_models.clear();
        result.latency_ms = elapsed_ms(started, at);
        result.message = std::move(message);
        return result;
    };

    // Checked before the vault is opened: an unusable address ends the test without the key being
    // read.
    auto base = validate_provider_base_url(provider_id, address);
    if (base.is_error())
        return fail(base.error_text(), Clock::now());

    // Declared before the key, so its copies are cleared while it still exists.
    HttpRequest request;
    ProviderKey key;
    if (auto loaded = key.load(vault, provider_id); loaded.is_error())
        return fail(loaded.error_text(), Clock::now());
    // For ollama and custom_openai a missing key is no failure, and the request goes out without
    // one.
    if (provider_requires_key(provider_id) && !key.key())
        return fail("No API key saved in OS Keychain for " + provider_id + ".", Clock::now());
    auto const& secrets = key.secrets();

    auto const& dialect = provider_dialect(provider_id);
    // The whole request is replaced here, so authorize must follow; headers added earlier would be
    // lost.
    request = HttpRequest::get(base.value() + std::string(dialect.model_list_path));
    key.authorize(request, dialect);
    request.timeout = provider_timeouts().connection_test;
    // A key never follows a redirect: the next hop may be another host. The
    // 3xx then reads as a failed test.
    for (auto const& header : request.headers) {
        // Looks at the headers rather than at key.key(), because a stored key is not sent when the
        // dialect's auth is None.
        if (header.sensitive)
            request.redirects = RedirectPolicy::Never;
    }

    std::optional<HttpResponseHead> head;
    std::string body;
    bool body_capped = false;
    bool too_large = false;
    auto on_head = [&](HttpResponseHead const& response_head) {
        head = response_head;
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        bool success = head->is_success();
        auto limit = success ? max_model_list_bytes : max_error_body_bytes;
        // A model list is useless when cut, so going over the limit fails the test: with
        // 16,777,000 bytes held, a 300-byte chunk passes 16,777,216 and is refused whole. An error
        // body is still readable when cut, so it is filled up to its limit.
        if (body.size() + chunk.size() > limit) {
            if (success) {
                too_large = true;
                return false;
            }
            body.append(chunk.substr(0, limit - body.size()));
            body_capped = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto outcome = client.stream(request, on_chunk, on_head);

    if (!head)
        return fail("Network error: " + redact_secrets_from_text(outcome.error_text(), secrets), Clock::now());

    if (!head->is_success()) {
        // body_capped tells a stop made by on_chunk from a broken transfer; a body that broke off
        // is treated as empty.
        std::string_view read = (outcome.is_ok() || body_capped) ? std::string_view(body) : std::string_view();
        auto shown = provider_text::shown_error_body(read, secrets, shown_error_characters);
        return fail("Provider returned HTTP " + http_status_text(head->status) + ": " + shown, Clock::now());
    }
    if (too_large)
        return fail("Network error: model list exceeds " + std::to_string(max_model_list_bytes) + " bytes",
            Clock::now());

    // A body that cannot be read or is not JSON lists no models.
    Json list = nullptr;
    if (outcome.is_ok()) {
        auto parsed = parse_json_strict(body);
        if (parsed.is_ok())
            list = parsed.release_value();
    }
    result.ok = true;
    result.discovered_models = model_ids(provider_dialect(provider_id), list, secrets);
    // Measured to the arrival of the head, so reading and parsing a long list does not count as
    // latency.
    result.latency_ms = elapsed_ms(started, head->received_at);
    result.message = "Connected successfully and verified model discovery.";
    return result;
}

} // namespace dovoz
