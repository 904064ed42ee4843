/*
 * Decides where a prompt may go and asks a guard model on an Ollama daemon to judge it. The guard
 * call works in a fixed order: the model name, the endpoint address, then the privacy and
 * transport rules, and only after those is a request built and sent. The reply is unwrapped from
 * Ollama's JSON envelope, and the message text inside it goes to the verdict parser. The
 * destination rules need only their arguments, so a dispatch can be checked without contacting the
 * daemon.
 */
#include "pipeline/dovoz_classification.h"

#include "ollama/endpoint_assessment.h"
#include "platform/ascii.h"
#include "platform/elapsed.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/loopback.h"
#include "platform/unicode_text.h"
#include "platform/url.h"

#include <algorithm>
#include <chrono>

namespace dovoz {

namespace {

using Clock = std::chrono::steady_clock;

// For refusals made before sending: only the verdict is replaced, so latency_ms stays 0 and
// raw_output stays absent.
DovozCallResult refused(std::string text)
{
    DovozCallResult result;
    result.verdict = Error(std::move(text));
    return result;
}

Json chat_request_body(std::string const& model, DovozClassifyInput const& input)
{
    Json body = Json::object();
    body["messages"] = Json::array({
        Json { { "content", std::string(DOVOZ_SYSTEM_PROMPT) }, { "role", "system" } },
        Json { { "content", render_user_message(input) }, { "role", "user" } },
    });
    body["model"] = model;
    // Temperature 0 keeps the verdict as repeatable as the model allows. The answer ends at 256
    // tokens or at one of the stop markers, whichever comes first.
    body["options"] = Json {
        { "num_predict", 256 },
        { "stop", Json::array({ "<|im_end|>", "<|endoftext|>" }) },
        { "temperature", 0 },
    };
    // With streaming on, Ollama answers with a series of JSON objects, which would not parse as
    // the single envelope expected below.
    body["stream"] = false;
    body["think"] = false;
    return body;
}

// An envelope of the wrong shape gives an empty string, not an error of its own; the verdict
// parser then judges that string. For example, a numeric "content" yields the same result as a
// missing "message".
std::string message_content(Json const& answer)
{
    if (!answer.is_object())
        return {};
    auto message = answer.find("message");
    if (message == answer.end() || !message->is_object())
        return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return {};
    return content->get<std::string>();
}

} // namespace

Result<std::string> validate_active_security_model(AppSettings const& settings)
{
    std::string model(trim_unicode_white_space(settings.active_security_model));
    if (model.empty())
        return Error("No active security model configured.");
    if (model == kDefaultSecurityModel)
        return model;
    // Consent is tied to the model name, so switching to another model makes an earlier
    // acknowledgement stop counting.
    auto const& consent = settings.third_party_consent;
    if (consent && consent->warning_acknowledged && consent->model_name == model)
        return model;
    return Error("Third-party security model blocked: explicit risk warning acknowledgement is required.");
}

bool is_cloud_destination(std::string_view provider_id, std::string_view custom_endpoint)
{
    // Ollama is answered by id alone, even if its address is remote. Callers that care must check
    // the endpoint as well, as check_local_only_destination does.
    if (provider_id == "ollama" || provider_id == "built_in")
        return false;
    if (provider_id == "custom_openai") {
        auto url = parse_url(trim_unicode_white_space(custom_endpoint));
        // An address that cannot be parsed or has no host counts as cloud, so a mistyped one is
        // held to the stricter rule. Unknown provider ids end the same way below.
        if (!url || url.value().host.empty())
            return true;
        return !is_loopback_name(url.value().host);
    }
    return true;
}

bool ollama_endpoint_is_loopback(std::string_view endpoint)
{
    auto assessment = assess_ollama_endpoint(endpoint);
    return assessment && assessment.value().is_loopback;
}

Result<void> check_local_only_destination(AppSettings const& settings, std::string_view provider_id)
{
    if (!settings.local_only_privacy_mode)
        return {};
    if (is_cloud_destination(provider_id, settings.custom_openai_base_url))
        return Error(std::string(LOCAL_ONLY_REFUSAL));
    // Needed besides the cloud check, which returns false for "ollama" whatever its address. An
    // endpoint that fails assessment is refused here too.
    if (provider_id == "ollama" && !ollama_endpoint_is_loopback(settings.ollama_endpoint))
        return Error(std::string(LOCAL_ONLY_REFUSAL));
    return {};
}

std::uint64_t clamp_dovoz_timeout_ms(std::uint64_t timeout_ms)
{
    // 0 becomes 500, 45000 becomes 30000, and 8000 is kept.
    return std::clamp<std::uint64_t>(timeout_ms, 500, 30000);
}

DovozCallResult classify_with_dovoz_model(
    HttpClient& client, AppSettings const& settings, DovozClassifyInput const& input)
{
    auto const start = Clock::now();

    auto model = validate_active_security_model(settings);
    if (!model)
        return refused(model.error().message);

    auto assessment = assess_ollama_endpoint(settings.ollama_endpoint);
    if (!assessment)
        return refused(assessment.error().message);
    auto const& endpoint = assessment.value();
    // Local-only means the prompt stays on this machine, guard call included.
    if (settings.local_only_privacy_mode && !endpoint.is_loopback)
        return refused(std::string(LOCAL_ONLY_REFUSAL));
    // Plain HTTP is accepted for a loopback address; a remote one needs HTTPS or the explicit
    // setting.
    if (!endpoint.is_loopback && !endpoint.is_https && !settings.allow_insecure_remote_ollama)
        return refused("Plaintext remote Ollama endpoint blocked by security policy.");

    auto request = HttpRequest::post(endpoint.endpoint + "/api/chat", HttpBody::json(chat_request_body(model.value(), input)));
    request.timeout = std::chrono::milliseconds(clamp_dovoz_timeout_ms(settings.dovoz_timeout_ms));
    request.max_body_bytes = max_dovoz_answer_bytes;
    // The endpoint rules above hold for the address checked, not for wherever
    // a redirect would send the prompt next.
    request.redirects = RedirectPolicy::Never;

    auto sent = client.send(request);
    DovozCallResult result;
    if (!sent) {
        result.latency_ms = elapsed_ms(start, Clock::now());
        result.verdict = Error("Security model request failed (fail-closed): " + sent.error_text());
        return result;
    }
    auto const& response = sent.value();
    result.latency_ms = elapsed_ms(start, response.received_at);

    if (!response.is_success()) {
        auto body = response.text();
        // The body is searched as well as the status, in lower case, so a 500 whose text says "Not
        // Found" is also reported as a missing model.
        if (response.status == 404 || ascii_lower(body).find("not found") != std::string::npos) {
            result.verdict = Error("Security model '" + settings.active_security_model
                + "' is not installed in Ollama. Install/import Vorsel Doror 4B or consent to another model; base "
                  "models are never silently substituted.");
        } else {
            result.verdict = Error("Ollama returned HTTP " + http_status_text(response.status) + ": " + body);
        }
        // Moved last because the error message above still reads the body.
        result.raw_output = std::move(body);
        return result;
    }

    auto answer = parse_json_strict(response.body);
    if (!answer) {
        result.verdict = Error("Invalid Ollama JSON envelope: " + answer.error().message);
        return result;
    }
    auto content = message_content(answer.value());
    // Parsed before content is moved into raw_output; the other order would hand the parser an
    // emptied string.
    auto verdict = parse_dovoz_output(content);
    if (verdict)
        result.verdict = verdict.release_value();
    else
        result.verdict = Error("Malformed security verdict (fail-closed): " + verdict.error().message);
    result.raw_output = std::move(content);
    return result;
}

} // namespace dovoz
