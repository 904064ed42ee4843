/*
 * Carries one chat turn from settings to answer. The guard model setting, the prompt and the
 * local-only rule are checked first, then the prompt passes the shared ingress step, with
 * decide_with_dovoz_runtime as its decider. Blocked and held turns return without generating
 * anything. Allowed ones go either to the local agent or to a provider, and in both cases the
 * ingress outbound text takes the place of the prompt as typed. One settings snapshot serves the
 * whole turn, so its steps cannot disagree about the mode.
 */
#include "pipeline/protected_agent_turn.h"

#include "models/model_catalogue_ids.h"
#include "pipeline/approval_registry.h"
#include "pipeline/decision_activity.h"
#include "pipeline/dovoz_classification.h"
#include "pipeline/guarded_ingress.h"
#include "providers/provider_stream.h"
#include "store/local_store.h"

namespace dovoz {

namespace {

constexpr std::string_view built_in_provider_id = "built_in";

// The common start of every result. The defaults it leaves, no answer and raw_response_suppressed
// true, are already right for a withheld or held turn; the answering paths overwrite them.
AgentChatResult unanswered(AgentTurnRequest const& request, RuntimeDecision decision, std::string generation_backend)
{
    AgentChatResult result;
    result.request_id = request.request_id;
    result.dovoz_backend = std::move(decision.dovoz_backend);
    result.generation_backend = std::move(generation_backend);
    result.pipeline = std::move(decision.report);
    result.provider_id = request.provider_id;
    result.provider_model = request.provider_model;
    result.latency_ms = decision.latency_ms;
    return result;
}

// The user message that is the prompt: the newest one.
std::optional<std::size_t> prompt_index(std::vector<AgentChatTurn> const& history)
{
    // Counts down with index - 1 because the unsigned index could never fall below zero. For user,
    // assistant, user, assistant it tests positions 3 and 2 and returns 2; an empty history skips
    // the loop.
    for (auto index = history.size(); index > 0; --index) {
        if (history[index - 1].role == "user")
            return index - 1;
    }
    return std::nullopt;
}

std::string trusted_runtime_context(
    std::string const& security_model, std::string const& dovoz_backend, bool local_only_privacy_mode)
{
    return "active_security_model=" + security_model + ", dovoz_backend=" + dovoz_backend
        + ", local_only_privacy=" + (local_only_privacy_mode ? "true" : "false")
        + ", autonomous_tool_execution=false";
}

} // namespace

Result<AgentChatResult> execute_protected_agent_turn(
    EventSink* events, AgentTurnServices const& services, AgentTurnRequest const& request)
{
    auto& store = services.store;
    auto const settings = store.get_settings();
    // Later steps use this trimmed, validated name instead of the raw setting.
    auto const security_model = TRY(validate_active_security_model(settings));

    auto const prompt_at = prompt_index(request.history);
    if (!prompt_at)
        return Error("Conversation prompt cannot be empty.");
    auto const prompt = request.history[*prompt_at].content;

    // A non-loopback Ollama leaves the device too, so the gate refuses it
    // like a cloud provider.
    TRY(check_local_only_destination(settings, request.provider_id));

    bool const cloud = is_cloud_destination(request.provider_id, settings.custom_openai_base_url);
    // Filled from inside the decider, which can return only the report; the backend name and
    // latency would otherwise be lost.
    RuntimeDecision decision;
    auto ingress = TRY(run_guarded_ingress(store, services.approvals,
        { prompt, request.provider_id, request.provider_model, request.approval_challenge_id },
        cloud ? "external" : "local", [&](DovozClassifyInput const& input) {
            decision = decide_with_dovoz_runtime(
                services.engine, services.client, settings, input, security_model, &services.approvals);
            return std::move(decision.report);
        }));
    // The lambda moved the report out, so it has to be put back. The ingress copy is the one to
    // use, since it records a consumed approval.
    decision.report = std::move(ingress.report);
    if (ingress.outcome == IngressOutcome::Blocked)
        return unanswered(request, std::move(decision), "withheld");
    if (ingress.outcome == IngressOutcome::Held)
        return unanswered(request, std::move(decision), "held");
    auto const& report = decision.report;
    auto const& outbound = ingress.outbound;
    auto const tool_name = request.provider_id + ":" + request.provider_model;

    // The decision is copied here, not moved as in the early returns, because its report and
    // backend name are read again below.
    AgentChatResult result = unanswered(request, decision, request.provider_id);
    result.provider_dispatched = true;

    // The agent's model id alone selects the local path, whatever provider was named, so
    // provider_id and provider_model are rewritten afterwards to show what really answered.
    if (request.provider_id == built_in_provider_id || request.provider_model == catalogue::agent_model_id) {
        LocalAgentChatRequest local;
        local.configured_server_path = settings.custom_llama_server_path;
        local.request_id = request.request_id;
        local.history = request.history;
        // The position found before ingress still fits because the history is copied unchanged.
        local.history[*prompt_at].content = outbound;
        local.trusted_runtime_context
            = trusted_runtime_context(security_model, decision.dovoz_backend, settings.local_only_privacy_mode);
        // Turns that were redacted or approved are passed on as ALLOW too; the agent gets no
        // approval token and no tool result.
        local.trusted_context = AgentTrustedContext {
            .download_allowlist = { std::string(catalogue::agent_model_id), std::string(catalogue::guard_model_id) },
            .ingress_policy_decision = std::string(FINAL_ACTION_ALLOW),
            .trusted_tool_result = std::nullopt,
            .approval_token = std::nullopt,
            .dovoz_available = !report.fail_closed,
            .local_only = settings.local_only_privacy_mode,
            .local_runtime = true,
        };
        local.ctx_size = settings.context_length;
        local.prefer_metal = settings.prefer_metal_gpu;
        local.include_tools = request.include_tools;

        auto generated = TRY(run_local_agent_chat(events, services.engine, services.client, local));
        result.generation_backend = std::move(generated.backend);
        result.provider_id = std::string(built_in_provider_id);
        result.provider_model = std::string(catalogue::agent_model_id);
        // The outcome is moved two lines further down, so its flag and text must be read first.
        result.raw_response_suppressed = generated.outcome.withheld;
        result.assistant_response = generated.outcome.text;
        result.policy_outcome = std::move(generated.outcome);
        result.latency_ms += generated.generation_ms;
        result.cancelled = generated.cancelled;
        return result;
    }

    auto const& base_url = request.provider_id == "ollama" ? settings.ollama_endpoint : settings.custom_openai_base_url;
    // The chunk callback does nothing: partial text would be shown before the redaction or
    // inspection below has seen it.
    auto answer = TRY(stream_provider_completion(services.client, services.vault, request.provider_id,
        base_url, request.provider_model, outbound, [](std::string const&) { }));

    if (!settings.inspect_responses) {
        // An answer whose scan did not finish is withheld, never shown unredacted.
        result.assistant_response = redact_answer(answer);
        result.raw_response_suppressed = !result.assistant_response;
        return result;
    }

    // The answer is now the text being judged, and the outbound prompt goes with it.
    DovozClassifyInput inspection_input {
        "mcp_tool_risk",
        "tool_output",
        "tool_output",
        answer,
        is_cloud_destination(request.provider_id, base_url) ? "external" : "local",
        tool_name,
        outbound,
        std::nullopt,
    };
    auto inspection
        = decide_with_dovoz_runtime(services.engine, services.client, settings, inspection_input, security_model, nullptr);
    // No registry was passed, so there is no challenge a user could approve. An answer that needs
    // approval is therefore suppressed like a blocked one.
    bool const suppressed = inspection.report.final_action == FINAL_ACTION_BLOCK
        || inspection.report.final_action == FINAL_ACTION_REQUIRE_APPROVAL;
    result.raw_response_suppressed = suppressed;
    // This is the inspected text, so a REDACT decision shows the redacted answer.
    if (!suppressed)
        result.assistant_response = inspection.report.outbound_text;
    // Adds the second guard run to the first: 120 ms and 80 ms give 200. The provider's streaming
    // time is not added.
    result.latency_ms += inspection.latency_ms;
    result.response_inspection = std::move(inspection.report);
    return result;
}

} // namespace dovoz
