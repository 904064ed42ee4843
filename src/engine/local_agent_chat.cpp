/*
 * Produces one chat answer from a local llama.cpp server. run_local_agent_chat finds the model
 * file, obtains a running slot, builds the ChatML prompt and registers a cancel flag, then hands
 * these to stream_agent_completion, which posts to /completion and turns stream lines into text.
 * Each piece goes two ways: onto the accumulated answer and out as a delta event. The response
 * check runs on the whole answer, after its pieces have gone out.
 */
#include "engine/local_agent_chat.h"

#include "agent/agent_tools.h"
#include "engine/engine_manager.h"
#include "engine/llama_slot.h"
#include "engine/loopback_get_http.h"
#include "models/model_catalogue.h"
#include "models/model_catalogue_ids.h"
#include "platform/elapsed.h"
#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/line_splitter.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"

#include <chrono>

namespace dovoz {

namespace {

constexpr std::chrono::seconds agent_request_timeout { 90 };
constexpr std::string_view data_prefix = "data:";

void emit_delta(EventSink* events, ChatStreamDeltaEvent const& event)
{
    if (events)
        emit(*events, chat_stream_event, event);
}

// The answer text a stream line carries, if any.
std::optional<std::string> delta_of_line(std::string const& raw_line)
{
    // line is a view into decoded, so decoded has to stay a named local for the rest of the
    // function.
    auto decoded = replace_invalid_utf8(raw_line);
    auto line = trim_unicode_white_space(decoded);
    if (line.size() < data_prefix.size() || !line.starts_with(data_prefix))
        return std::nullopt;
    // Repeated prefixes are stripped when they touch: "data:data:{...}" is reduced to "{...}".
    // With a space between them the loop stops after the first, and the remaining text then fails
    // to parse as JSON.
    while (line.starts_with(data_prefix))
        line.remove_prefix(data_prefix.size());
    auto payload = trim_unicode_white_space(line);
    if (payload == "[DONE]")
        return std::nullopt;
    // A payload that is not a JSON object is skipped without an error, so a bad line costs its own
    // piece and not the generation.
    auto value = parse_json_strict(payload);
    if (value.is_error() || !value.value().is_object())
        return std::nullopt;
    auto const& object = value.value();
    // Empty content counts as no delta, which keeps empty chunks out of the events sent before the
    // final one.
    auto content = object.find("content");
    if (content == object.end() || !content->is_string() || content->get_ref<std::string const&>().empty())
        return std::nullopt;
    return content->get<std::string>();
}

} // namespace

std::string build_agent_prompt(
    std::vector<AgentChatTurn> const& history, std::string_view trusted_runtime_context, bool include_tools)
{
    std::string prompt = "<|im_start|>system\n";
    prompt += AGENT_SYSTEM_PROMPT;
    // Context that is blank after trimming leaves out the whole block, markers included.
    auto context = trim_unicode_white_space(trusted_runtime_context);
    if (!context.empty()) {
        prompt += "\n\n[TRUSTED RUNTIME CONTEXT]\n";
        prompt += context;
        prompt += "\n[/TRUSTED RUNTIME CONTEXT]";
    }
    if (include_tools) {
        prompt += "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
                  "You are provided with function signatures within <tools></tools> XML tags:\n<tools>";
        // Each definition is written as compact JSON on a line of its own between the tools tags.
        for (auto const& definition : agent_tool_definitions()) {
            prompt += '\n';
            prompt += to_compact_json(definition);
        }
        prompt += "\n</tools>\n\nFor each function call, return a json object with function name and arguments "
                  "within <tool_call></tool_call> XML tags:\n<tool_call>\n"
                  "{\"name\": <function-name>, \"arguments\": <args-json-object>}\n</tool_call>";
    }
    prompt += "<|im_end|>\n";
    for (auto const& turn : history) {
        prompt += "<|im_start|>";
        // Any role other than "assistant" is written as "user", so a history turn with the role
        // "system" becomes a user turn.
        prompt += turn.role == "assistant" ? "assistant" : "user";
        prompt += '\n';
        prompt += turn.content;
        prompt += "<|im_end|>\n";
    }
    // The prompt ends inside an open assistant turn, after a think block that is already closed
    // and empty, so the model continues with the answer instead of reasoning text.
    prompt += "<|im_start|>assistant\n<think>\n\n</think>\n\n";
    return prompt;
}

Json agent_completion_body(std::string prompt)
{
    // Temperature 0 and a fixed seed aim at the same answer for the same prompt. The stop string
    // matches the marker that closes a ChatML turn, so generation ends with the turn
    // build_agent_prompt left open; n_predict caps it at 256 tokens otherwise.
    return Json {
        { "cache_prompt", true },
        { "n_predict", 256 },
        { "prompt", std::move(prompt) },
        { "seed", 42 },
        { "stop", Json::array({ "<|im_end|>" }) },
        { "stream", true },
        { "temperature", 0.0 },
    };
}

// The two callbacks record what happened in locals captured by reference, and the code after
// client.stream reads those to tell the endings apart: refused, cancelled, never accepted, broken
// off or complete.
Result<AgentStreamOutcome> stream_agent_completion(HttpClient& client, std::uint16_t port,
    std::string const& prompt, std::string const& request_id, std::atomic<bool> const& cancel, EventSink* events)
{
    auto request = HttpRequest::post(
        "http://127.0.0.1:" + std::to_string(port) + "/completion", HttpBody::json(agent_completion_body(prompt)));
    request.timeout = agent_request_timeout;
    request.redirects = RedirectPolicy::Never;
    request.max_body_bytes = max_agent_stream_body_bytes;
    // The client watches the flag also while the server sends nothing, so a
    // stalled server cannot keep a cancelled generation alive.
    request.cancel = &cancel;

    AgentStreamOutcome outcome;
    LineSplitter lines(max_agent_stream_line_bytes);
    std::optional<int> refused_status;
    bool accepted = false;
    std::optional<std::string> line_error;

    auto on_head = [&](HttpResponseHead const& head) {
        if (!head.is_success()) {
            // The status is kept before the callback stops the exchange, so that the caller gets
            // the HTTP code and not the client's text for an aborted stream.
            refused_status = head.status;
            return false;
        }
        accepted = true;
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        // Checked before the chunk is fed, so text that arrives after a cancel reaches neither the
        // answer nor the events.
        if (cancel.load()) {
            outcome.cancelled = true;
            return false;
        }
        // Chunks need not end at line breaks. A line cut as "data: {"con" and "tent":"a"}" comes
        // out of the splitter once, whole, when its line break arrives.
        auto complete = lines.feed(chunk);
        if (complete.is_error()) {
            line_error = complete.error_text();
            return false;
        }
        for (auto const& line : complete.value()) {
            auto delta = delta_of_line(line);
            if (!delta)
                continue;
            outcome.answer += *delta;
            emit_delta(events, { request_id, *delta, false, false });
        }
        return true;
    };

    auto response = client.stream(request, on_chunk, on_head);
    if (refused_status)
        return Error("llama-server returned HTTP " + std::to_string(*refused_status));
    // A cancel shows up either through on_chunk or as the client's own Cancelled error. Both count
    // as success with whatever text was received, possibly none, and this test precedes the
    // accepted one so that a cancel before the response head is not reported as a failed request.
    if (response.is_error() && (outcome.cancelled || response.error_kind() == HttpErrorKind::Cancelled)) {
        outcome.cancelled = true;
        return outcome;
    }
    if (!accepted)
        return Error("Built-in llama.cpp agent request failed: " + response.error_text());
    // A splitter error stops the stream from inside on_chunk, so its text names the cause better
    // than the client's error and takes precedence.
    if (response.is_error())
        outcome.interrupted = line_error.value_or(response.error_text());
    return outcome;
}

Result<LocalAgentChatResult> run_local_agent_chat(
    EventSink* events, EngineManager& engine, HttpClient& client, LocalAgentChatRequest const& request)
{
    auto const project_dir = configured_dovoz_project_dir();
    auto model_file = first_existing_file(discover_agent_1_7b_candidates(project_dir));
    if (!model_file)
        return Error("Vorsel Doror Agent 1.7B GGUF is not installed locally. Complete setup or download it cleanly.");

    auto slot = TRY(ensure_llama_slot(engine, make_http_loopback_get(client),
        LlamaSlotRequest {
            .configured_server_path = request.configured_server_path,
            .slot_id = std::string(agent_slot_id),
            .model_name = std::string(catalogue::agent_model_id),
            .model_path = *model_file,
            .ctx_size = request.ctx_size,
            .prefer_metal = request.prefer_metal,
            .project_dir = project_dir,
        }));

    auto const prompt = build_agent_prompt(request.history, request.trusted_runtime_context, request.include_tools);
    // The flag is registered under the request id for the streaming alone and cleared right after
    // it, before the result is examined, so failures clear it too.
    auto cancel = engine.register_cancellation(request.request_id);
    // Timing starts once the slot is ready: generation_ms leaves out server start and model
    // loading but includes the response check.
    auto const started = std::chrono::steady_clock::now();

    auto streamed = stream_agent_completion(client, slot.port, prompt, request.request_id, *cancel, events);
    engine.clear_cancellation(request.request_id);
    // The stream was not accepted here, so the error returns without a final event.
    if (streamed.is_error())
        return streamed.release_error();
    auto stream = streamed.release_value();

    // One final event ends every accepted stream, an interrupted one too, so
    // the interface never waits for a generation that is over.
    emit_delta(events, { request.request_id, "", true, stream.cancelled });
    if (stream.interrupted)
        return Error("Streaming interrupted: " + *stream.interrupted);

    LocalAgentChatResult result;
    // A cancelled stream gets this far as well, and its partial answer goes through the same
    // check.
    result.outcome = check_agent_response(stream.answer, request.trusted_context);
    result.backend = slot.backend;
    result.cancelled = stream.cancelled;
    result.generation_ms = elapsed_ms(started);
    return result;
}

} // namespace dovoz
