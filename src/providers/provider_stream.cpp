#include "providers/provider_stream.h"

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/line_splitter.h"
#include "providers/provider_catalog.h"
#include "providers/provider_endpoints.h"
#include "providers/provider_text.h"
#include "platform/unicode_text.h"
#include "vault/secret_vault.h"

namespace dovoz {

namespace {

constexpr std::size_t shown_error_characters = 240;

// Clears the key and every copy of it once the call is over, whichever way
// it ends.
struct KeyCopies {
    std::optional<std::string> key;
    std::vector<std::string> secrets;
    HttpRequest* request = nullptr;

    ~KeyCopies()
    {
        if (key)
            secure_clear(*key);
        for (auto& secret : secrets)
            secure_clear(secret);
        if (request) {
            for (auto& header : request->headers) {
                if (header.sensitive)
                    secure_clear(header.value);
            }
        }
    }
};

// The model goes into the Gemini path as one segment: characters that would
// end the segment, start a query or fragment, or form an escape are
// percent-encoded, so a model name cannot point the keyed request at another
// path.
std::string encode_path_segment(std::string_view text)
{
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || kept.find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

Json user_message(std::string const& text)
{
    return Json::array({ Json { { "role", "user" }, { "content", text } } });
}

HttpRequest build_request(std::string const& provider_id, std::string const& base, std::string const& model,
    std::string const& text, std::optional<std::string> const& key)
{
    if (provider_id == "ollama") {
        Json body { { "model", model }, { "stream", true }, { "messages", user_message(text) } };
        return HttpRequest::post(base + "/api/chat", HttpBody::json(body));
    }
    if (provider_id == "anthropic") {
        Json body { { "model", model }, { "max_tokens", 1024 }, { "stream", true }, { "messages", user_message(text) } };
        auto request = HttpRequest::post(base + "/messages", HttpBody::json(body));
        request.sensitive_header("x-api-key", key.value_or(""));
        request.header("anthropic-version", "2023-06-01");
        return request;
    }
    if (provider_id == "gemini") {
        Json part { { "text", text } };
        Json body { { "contents", Json::array({ Json { { "role", "user" }, { "parts", Json::array({ part }) } } }) } };
        auto request = HttpRequest::post(
            base + "/models/" + encode_path_segment(model) + ":streamGenerateContent?alt=sse", HttpBody::json(body));
        request.sensitive_header("x-goog-api-key", key.value_or(""));
        return request;
    }
    Json body { { "model", model }, { "stream", true }, { "messages", user_message(text) } };
    auto request = HttpRequest::post(base + "/chat/completions", HttpBody::json(body));
    if (key)
        request.bearer_token(*key);
    if (provider_id == "openrouter")
        request.header("X-Title", "Vorsel Doror Desktop");
    return request;
}

// Follows one path of object members; the last one must be a string.
std::optional<std::string> string_member(Json const& object, std::string const& key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Json const* object_member(Json const& object, std::string const& key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return nullptr;
    return &*it;
}

Json const* first_object_in(Json const& object, std::string const& key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->empty() || !it->front().is_object())
        return nullptr;
    return &it->front();
}

} // namespace

std::optional<std::string> parse_stream_line(std::string_view provider_id, std::string_view line)
{
    if (provider_id == "ollama") {
        auto parsed = parse_json_strict(line);
        if (parsed.is_error())
            return std::nullopt;
        auto const* message = object_member(parsed.value(), "message");
        return message ? string_member(*message, "content") : std::nullopt;
    }

    auto payload = line;
    if (line.size() > 4 && line.starts_with("data:"))
        payload = trim_unicode_white_space(line.substr(5));
    if (payload.empty() || payload == "[DONE]")
        return std::nullopt;
    auto parsed = parse_json_strict(payload);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    auto const& event = parsed.value();

    if (provider_id == "anthropic") {
        if (string_member(event, "type") != "content_block_delta")
            return std::nullopt;
        auto const* delta = object_member(event, "delta");
        return delta ? string_member(*delta, "text") : std::nullopt;
    }
    if (provider_id == "gemini") {
        auto const* candidate = first_object_in(event, "candidates");
        auto const* content = candidate ? object_member(*candidate, "content") : nullptr;
        auto const* part = content ? first_object_in(*content, "parts") : nullptr;
        return part ? string_member(*part, "text") : std::nullopt;
    }
    auto const* choice = first_object_in(event, "choices");
    auto const* delta = choice ? object_member(*choice, "delta") : nullptr;
    return delta ? string_member(*delta, "content") : std::nullopt;
}

Result<std::string> stream_provider_completion(HttpClient& client, SecretVault& vault, std::string const& provider_id,
    std::string const& custom_base_url, std::string const& model, std::string const& text,
    ProviderDeltaCallback const& on_delta)
{
    auto base = TRY(validate_provider_base_url(provider_id, custom_base_url));

    // Declared before the copies, so they are cleared while it still exists.
    HttpRequest request;
    KeyCopies copies;
    copies.request = &request;
    copies.key = TRY(vault.get_secret(provider_id));
    if (copies.key && copies.key->empty())
        copies.key.reset();
    if (provider_requires_key(provider_id) && !copies.key)
        return Error("Missing OS Keychain API key for " + provider_id + ".");

    auto trimmed_model = std::string(trim_unicode_white_space(model));
    if (trimmed_model.empty())
        return Error("Model identifier must not be empty.");

    if (copies.key)
        copies.secrets.push_back(*copies.key);
    auto const& secrets = copies.secrets;

    request = build_request(provider_id, base, trimmed_model, text, copies.key);
    request.timeout = provider_timeouts().completion;
    // A prompt never follows a redirect: the next hop may be another host,
    // past the endpoint checks and the local-only rule, and may get the key.
    request.redirects = RedirectPolicy::Never;

    std::optional<int> status;
    std::string error_body;
    bool error_body_capped = false;
    LineSplitter splitter(max_stream_line_bytes);
    std::string answer;
    std::optional<std::string> stopped_because;

    auto accept_line = [&](std::string_view raw_line, bool last) {
        auto line = provider_text::decode_lossy(raw_line);
        auto trimmed = trim_unicode_white_space(line);
        if (trimmed.empty() && !last)
            return true;
        auto delta = parse_stream_line(provider_id, trimmed);
        // A last line without a line feed reaches the callback even when empty.
        if (!delta || (delta->empty() && !last))
            return true;
        if (answer.size() + delta->size() > max_answer_bytes) {
            stopped_because = "answer exceeds " + std::to_string(max_answer_bytes) + " bytes";
            return false;
        }
        answer += *delta;
        if (on_delta)
            on_delta(*delta);
        return true;
    };

    auto on_head = [&](HttpResponseHead const& head) {
        status = head.status;
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        if (!(*status >= 200 && *status <= 299)) {
            auto room = max_error_body_bytes - error_body.size();
            error_body.append(chunk.substr(0, room));
            if (error_body.size() >= max_error_body_bytes) {
                error_body_capped = true;
                return false;
            }
            return true;
        }
        auto lines = splitter.feed(chunk);
        if (lines.is_error()) {
            stopped_because = lines.error_text();
            return false;
        }
        for (auto const& line : lines.value()) {
            if (!accept_line(line, false))
                return false;
        }
        return true;
    };

    auto outcome = client.stream(request, on_chunk, on_head);
    if (!status)
        return Error("Provider network error: " + redact_secrets_from_text(outcome.error_text(), secrets));

    if (*status < 200 || *status > 299) {
        // A body that could not be read to its end counts as empty.
        std::string_view body = (outcome.is_ok() || error_body_capped) ? std::string_view(error_body) : std::string_view();
        auto shown = provider_text::first_characters(
            redact_secrets_from_text(provider_text::decode_lossy(body), secrets), shown_error_characters);
        return Error("Provider HTTP " + http_status_text(*status) + ": " + shown);
    }
    if (stopped_because)
        return Error("Stream interrupted: " + redact_secrets_from_text(*stopped_because, secrets));
    if (outcome.is_error())
        return Error("Stream interrupted: " + redact_secrets_from_text(outcome.error_text(), secrets));

    auto last = splitter.finish();
    if (last.is_error())
        return Error("Stream interrupted: " + last.error_text());
    if (last.value() && !accept_line(*last.value(), true))
        return Error("Stream interrupted: " + *stopped_because);
    return answer;
}

} // namespace dovoz
