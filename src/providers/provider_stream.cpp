/*
 * Sends one prompt to a provider and collects the streamed answer. The request body follows the
 * dialect's wire format, and ProviderKey adds the key. Response chunks pass through a
 * LineSplitter, each finished line goes through parse_stream_line, and the text found is added to
 * the answer and handed to on_delta. The callbacks cannot return an error themselves, so they
 * record it in shared locals and stop the stream; the code after the stream call turns those into
 * the result.
 */
#include "providers/provider_stream.h"

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/line_splitter.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"
#include "providers/provider_catalog.h"
#include "providers/provider_dialect.h"
#include "providers/provider_endpoints.h"
#include "providers/provider_text.h"
#include "vault/secret_vault.h"

namespace dovoz {

namespace {

constexpr std::size_t shown_error_characters = 240;

Json user_message(std::string const& text)
{
    // The conversation is this one user message; no earlier turns are sent.
    return Json::array({ Json { { "role", "user" }, { "content", text } } });
}

// The body in the provider's dialect; the key and headers come from ProviderKey.
HttpRequest build_request(ProviderDialect const& dialect, std::string const& base, std::string const& model,
    std::string const& text)
{
    auto url = base + provider_completion_path(dialect, model);
    switch (dialect.wire) {
    case ProviderWire::Ollama:
        return HttpRequest::post(url,
            HttpBody::json(Json { { "model", model }, { "stream", true }, { "messages", user_message(text) } }));
    case ProviderWire::Anthropic:
        // Anthropic's Messages API requires max_tokens, so an answer from it ends at 1024 tokens
        // at the latest.
        return HttpRequest::post(url,
            HttpBody::json(Json {
                { "model", model }, { "max_tokens", 1024 }, { "stream", true }, { "messages", user_message(text) } }));
    case ProviderWire::Gemini: {
        // The body names neither model nor streaming, because both are already in Gemini's path.
        Json part { { "text", text } };
        Json body { { "contents", Json::array({ Json { { "role", "user" }, { "parts", Json::array({ part }) } } }) } };
        return HttpRequest::post(url, HttpBody::json(body));
    }
    case ProviderWire::OpenAiChat:
        // Leaves the switch for the return below, which doubles as the function's final return.
        break;
    }
    return HttpRequest::post(
        url, HttpBody::json(Json { { "model", model }, { "stream", true }, { "messages", user_message(text) } }));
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
    // Points into the given object, so it is valid only while the parsed document lives.
    // parse_stream_line copies the string out before its document is destroyed.
    return &*it;
}

Json const* first_object_in(Json const& object, std::string const& key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    // Emptiness is tested before front(), which must not be called on an empty array.
    if (it == object.end() || !it->is_array() || it->empty() || !it->front().is_object())
        return nullptr;
    return &it->front();
}

} // namespace

std::optional<std::string> parse_stream_line(std::string_view provider_id, std::string_view line)
{
    // Returns nothing for a line that carries no answer text, and an empty string when the text
    // member is present but empty. The caller treats the two differently on the last line.
    auto const wire = provider_dialect(provider_id).wire;
    if (wire == ProviderWire::Ollama) {
        // Ollama sends one bare JSON object per line, so the "data:" handling below does not apply
        // to it.
        auto parsed = parse_json_strict(line);
        if (parsed.is_error())
            return std::nullopt;
        auto const* message = object_member(parsed.value(), "message");
        return message ? string_member(*message, "content") : std::nullopt;
    }

    auto payload = line;
    // "data: {...}" leaves "{...}", and a bare "data:" leaves an empty payload. Other event-stream
    // lines, such as "event: ping", stay whole and are dropped below because they are not JSON.
    if (line.size() > 4 && line.starts_with("data:"))
        payload = trim_unicode_white_space(line.substr(5));
    if (payload.empty() || payload == "[DONE]")
        return std::nullopt;
    auto parsed = parse_json_strict(payload);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    auto const& event = parsed.value();

    if (wire == ProviderWire::Anthropic) {
        // A missing type compares unequal as well, so events that only open, close or keep alive
        // the message are dropped here.
        if (string_member(event, "type") != "content_block_delta")
            return std::nullopt;
        auto const* delta = object_member(event, "delta");
        return delta ? string_member(*delta, "text") : std::nullopt;
    }
    if (wire == ProviderWire::Gemini) {
        // Walks candidates[0].content.parts[0].text; a step that is missing or of the wrong type
        // makes the rest null, and the line counts as having no text.
        auto const* candidate = first_object_in(event, "candidates");
        auto const* content = candidate ? object_member(*candidate, "content") : nullptr;
        auto const* part = content ? first_object_in(*content, "parts") : nullptr;
        return part ? string_member(*part, "text") : std::nullopt;
    }
    // The OpenAI form, choices[0].delta.content. A chunk that carries only a role, or a null
    // content, gives nothing.
    auto const* choice = first_object_in(event, "choices");
    auto const* delta = choice ? object_member(*choice, "delta") : nullptr;
    return delta ? string_member(*delta, "content") : std::nullopt;
}

Result<std::string> stream_provider_completion(HttpClient& client, SecretVault& vault, std::string const& provider_id,
    std::string const& custom_base_url, std::string const& model, std::string const& text,
    ProviderDeltaCallback const& on_delta)
{
    // The address is settled before the vault is read, so a refused endpoint costs no key access.
    auto base = TRY(validate_provider_base_url(provider_id, custom_base_url));

    // Declared before the key, so its copies are cleared while it still exists.
    HttpRequest request;
    ProviderKey key;
    TRY(key.load(vault, provider_id));
    if (provider_requires_key(provider_id) && !key.key())
        return Error("Missing OS Keychain API key for " + provider_id + ".");

    auto trimmed_model = std::string(trim_unicode_white_space(model));
    // Checked after trimming, so a model of blanks is refused too. The trimmed name is used in
    // both the path and the body.
    if (trimmed_model.empty())
        return Error("Model identifier must not be empty.");
    auto const& secrets = key.secrets();

    auto const& dialect = provider_dialect(provider_id);
    // Must precede authorize and the completion header, because the assignment replaces the
    // request with its headers.
    request = build_request(dialect, base, trimmed_model, text);
    key.authorize(request, dialect);
    if (dialect.completion_header)
        request.header(std::string(dialect.completion_header->first), std::string(dialect.completion_header->second));
    request.timeout = provider_timeouts().completion;
    // A prompt never follows a redirect: the next hop may be another host,
    // past the endpoint checks and the local-only rule, and may get the key.
    request.redirects = RedirectPolicy::Never;

    // Stays empty until a response head arrives, which later separates a network failure from an
    // HTTP error.
    std::optional<int> status;
    std::string error_body;
    bool error_body_capped = false;
    // Lives outside the callback because a line may be split over several chunks.
    LineSplitter splitter(max_stream_line_bytes);
    std::string answer;
    std::optional<std::string> stopped_because;

    // Returns false only after setting stopped_because; the last error return of this function
    // relies on that.
    auto accept_line = [&](std::string_view raw_line, bool last) {
        auto line = replace_invalid_utf8_subparts(raw_line);
        auto trimmed = trim_unicode_white_space(line);
        if (trimmed.empty() && !last)
            return true;
        auto delta = parse_stream_line(provider_id, trimmed);
        // A last line without a line feed reaches the callback even when empty.
        if (!delta || (delta->empty() && !last))
            return true;
        // Tested before the delta is added, so the answer stays within the limit and on_delta is
        // not given text that was refused.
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
            // Takes what still fits: with 10 bytes of room, a 50-byte chunk adds 10 and ends the
            // read. Reaching the limit exactly ends it too.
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
        // One chunk may complete several lines or none; their order is kept.
        for (auto const& line : lines.value()) {
            if (!accept_line(line, false))
                return false;
        }
        return true;
    };

    auto outcome = client.stream(request, on_chunk, on_head);
    if (!status)
        return Error("Provider network error: " + redact_secrets_from_text(outcome.error_text(), secrets));

    // Decided before the stream checks, because an error body never went through the splitter and
    // its own message tells more.
    if (*status < 200 || *status > 299) {
        // A body that could not be read to its end counts as empty.
        std::string_view body = (outcome.is_ok() || error_body_capped) ? std::string_view(error_body) : std::string_view();
        auto shown = provider_text::shown_error_body(body, secrets, shown_error_characters);
        return Error("Provider HTTP " + http_status_text(*status) + ": " + shown);
    }
    // Comes before the transport outcome so that the reason recorded by the callback is the one
    // reported.
    if (stopped_because)
        return Error("Stream interrupted: " + redact_secrets_from_text(*stopped_because, secrets));
    // A broken transfer fails the whole call, even though on_delta may already have received part
    // of the answer.
    if (outcome.is_error())
        return Error("Stream interrupted: " + redact_secrets_from_text(outcome.error_text(), secrets));

    // Fetches a final line that had no line feed. It waits until the stream has ended well, so a
    // line cut by a failure is not parsed.
    auto last = splitter.finish();
    if (last.is_error())
        return Error("Stream interrupted: " + last.error_text());
    if (last.value() && !accept_line(*last.value(), true))
        return Error("Stream interrupted: " + *stopped_because);
    // An endpoint may echo the key it was sent; the answer is shown and stored.
    auto shown = redact_secrets_from_text(answer, secrets);
    // Wiped once the redacted copy exists, since the raw text may hold the key. Redacting the
    // joined answer also finds a key that arrived split over several deltas.
    secure_clear(answer);
    return shown;
}

} // namespace dovoz
