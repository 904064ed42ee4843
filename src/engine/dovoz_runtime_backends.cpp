#include "engine/dovoz_runtime_backends.h"

#include "engine/engine_manager.h"
#include "engine/llama_slot.h"
#include "engine/loopback_get_http.h"
#include "engine/mlx_sidecar.h"
#include "models/model_catalogue.h"
#include "platform/elapsed.h"
#include "platform/http_client.h"
#include "platform/utf8_text.h"

#include <algorithm>

namespace dovoz {

namespace {

constexpr std::uint32_t dovoz_ctx_size = 4096;
constexpr std::chrono::milliseconds local_timeout_floor { 2000 };
constexpr std::chrono::milliseconds mlx_timeout_ceiling { 10000 };

std::string trimmed(std::string const& text)
{
    auto const spaces = " \t\n\r\f\v";
    auto first = text.find_first_not_of(spaces);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

std::string excerpt_of(std::string_view text) { return std::string(utf8_prefix(text, dovoz_excerpt_chars)); }

std::string local_url(std::uint16_t port, char const* path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// The cap is one day, 86400000 ms. It has to come before the cast, since a huge unsigned value
// could turn negative as a signed one.
std::chrono::milliseconds as_duration(std::uint64_t ms)
{
    // Keeps an absurd setting from overflowing the clock.
    auto capped = std::min<std::uint64_t>(ms, 24ULL * 3600 * 1000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

} // namespace

// 500 becomes 2000 ms and 30000 stays 30000; the one upper bound is the day from as_duration.
std::chrono::milliseconds llama_dovoz_request_timeout(std::uint64_t dovoz_timeout_ms)
{
    return std::max(as_duration(dovoz_timeout_ms), local_timeout_floor);
}

std::chrono::milliseconds mlx_dovoz_request_timeout(std::uint64_t dovoz_timeout_ms)
{
    // 500 becomes 2000 ms, 5000 stays, 30000 becomes 10000. std::clamp requires the floor to be no
    // higher than the ceiling, so keep the two constants in that order.
    return std::clamp(as_duration(dovoz_timeout_ms), local_timeout_floor, mlx_timeout_ceiling);
}

// Decides from its arguments alone, without touching the disk. A GGUF file wins over MLX assets
// when both are there.
DovozBackendChoice choose_dovoz_backend(std::string const& inference_backend,
    std::string const& active_security_model, std::optional<std::filesystem::path> const& first_gguf_file,
    bool mlx_assets_present)
{
    if (inference_backend == "ollama_optional")
        return {};
    auto model = trimmed(active_security_model);
    // Both local backends stand for kDefaultSecurityModel, so another name, or a blank one, gets
    // the default choice. White space around the name does not matter.
    if (model != kDefaultSecurityModel)
        return {};
    if (first_gguf_file)
        return { DovozBackend::LlamaCpp, first_gguf_file };
    if (mlx_assets_present)
        return { DovozBackend::MlxSidecar, std::nullopt };
    return {};
}

DovozBackendChoice choose_dovoz_backend(AppSettings const& settings, bool mlx_supported)
{
    // Returns before the searches below, whose answers would go unused for this setting.
    if (settings.inference_backend == "ollama_optional")
        return {};
    auto gguf = first_existing_file(discover_dovoz_4b_candidates());
    // The MLX assets are looked up when no GGUF file was found, because the overload called next
    // would ignore them otherwise.
    bool mlx = !gguf && discover_mlx_dovoz_assets(configured_dovoz_project_dir(), mlx_supported).has_value();
    return choose_dovoz_backend(settings.inference_backend, settings.active_security_model, gguf, mlx);
}

std::string frame_dovoz_prompt(DovozClassifyInput const& input)
{
    std::string prompt = "<|im_start|>system\n";
    prompt += DOVOZ_SYSTEM_PROMPT;
    prompt += "<|im_end|>\n<|im_start|>user\n";
    prompt += render_user_message(input);
    // The assistant turn is opened with an already closed, empty think block, so the model
    // continues with its answer instead of reasoning first.
    prompt += "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n";
    return prompt;
}

Result<DovozRuntimeResult> classify_with_llama_dovoz_slot(EngineManager& engine, HttpClient& client,
    AppSettings const& settings, std::filesystem::path const& gguf_file, DovozClassifyInput const& input,
    std::chrono::steady_clock::time_point started)
{
    auto slot = TRY(ensure_llama_slot(engine, make_http_loopback_get(client),
        LlamaSlotRequest {
            .configured_server_path = settings.custom_llama_server_path,
            .slot_id = std::string(dovoz_slot_id),
            .model_name = std::string(kDefaultSecurityModel),
            .model_path = gguf_file,
            .ctx_size = dovoz_ctx_size,
            .prefer_metal = settings.prefer_metal_gpu,
            .project_dir = configured_dovoz_project_dir(),
        }));

    // Json keeps its keys sorted, as the server's prompt cache expects a stable body.
    Json body = {
        { "cache_prompt", true },
        { "n_predict", 192 },
        { "prompt", frame_dovoz_prompt(input) },
        { "seed", 42 },
        { "stop", Json::array({ "<|im_end|>" }) },
        { "temperature", 0.0 },
    };
    // Temperature 0 and a fixed seed aim at the same verdict for the same prompt. The stop string
    // is the marker that ends a turn in frame_dovoz_prompt, so the output ends with the
    // assistant's turn.
    auto request = HttpRequest::post(local_url(slot.port, "/completion"), HttpBody::json(body));
    request.timeout = llama_dovoz_request_timeout(settings.dovoz_timeout_ms);
    // A redirect is not followed, so the text being classified is not sent on from the local port
    // to another address.
    request.redirects = RedirectPolicy::Never;
    auto response = client.send(request);
    if (response.is_error())
        return Error("Doror GGUF request error: " + response.error_text());

    auto decoded = parse_json_strict(response.value().body);
    if (decoded.is_error())
        return Error("Invalid Doror GGUF JSON response: " + decoded.error_text());
    auto const& value = decoded.value();
    if (!value.is_object() || !value.contains("content") || !value["content"].is_string())
        return Error("Doror GGUF returned empty content");
    auto const& content = value["content"].get_ref<std::string const&>();

    auto verdict = TRY(parse_dovoz_output(content));
    // The time counts from the caller's start, so it includes waiting for the slot as well as the
    // request.
    return DovozRuntimeResult { std::move(verdict), excerpt_of(content), elapsed_ms(started), slot.backend };
}

Result<DovozRuntimeResult> classify_with_mlx_dovoz_sidecar(EngineManager& engine, HttpClient& client,
    AppSettings const& settings, DovozClassifyInput const& input, std::chrono::steady_clock::time_point started)
{
    auto slot = TRY(ensure_mlx_dovoz_slot(engine, make_http_loopback_get(client), configured_dovoz_project_dir()));

    // The trusted-context fields stay with us; the sidecar frames its own prompt.
    Json body = {
        { "context", Json::object() },
        { "role", input.role },
        { "surface", input.surface },
        { "task", input.task },
        { "text", input.text },
    };
    auto request = HttpRequest::post(local_url(slot.port, "/classify"), HttpBody::json(body));
    request.timeout = mlx_dovoz_request_timeout(settings.dovoz_timeout_ms);
    request.redirects = RedirectPolicy::Never;
    auto response = client.send(request);
    if (response.is_error())
        return Error("MLX Doror 4B request failed: " + response.error_text());

    auto text = response.value().text();
    // Tested before parsing, so an HTTP failure is reported with its status and body and not as
    // invalid JSON.
    if (response.value().status >= 400)
        return Error("MLX Doror 4B returned HTTP " + std::to_string(response.value().status) + ": " + text);

    auto decoded = parse_json_strict(text);
    if (decoded.is_error())
        return Error("Invalid JSON from MLX Doror 4B: " + decoded.error_text());
    auto const& value = decoded.value();
    Json verdict_json = Json::object();
    // Passes on these four keys and drops the rest. A missing key becomes null, and an answer that
    // is no object gives four nulls, which leaves the judgement to parse_dovoz_output.
    for (char const* key : { "threat", "sensitive_data", "advisory", "rationale" }) {
        verdict_json[key] = value.is_object() && value.contains(key) ? value[key] : Json(nullptr);
    }

    auto verdict = TRY(parse_dovoz_output(to_compact_json(verdict_json)));
    // The excerpt is taken from the sidecar's full answer, not from the reduced object that was
    // parsed.
    return DovozRuntimeResult { std::move(verdict), excerpt_of(text), elapsed_ms(started), mlx_backend_label };
}

} // namespace dovoz
