/*
 * Runs a chat turn in a fixed order: settings checks, guarded ingress, provider call, then a check
 * of the answer. A failed step inside TRY ends the turn with an error, whereas a prompt that is
 * not allowed gives a normal result carrying the report and no answer. The provider receives the
 * outbound text from ingress, not request.prompt. Prompt and answer inspection share the same
 * decide helper.
 */
#include "pipeline/chat_pipeline.h"

#include "pipeline/approval_registry.h"
#include "pipeline/decision_activity.h"
#include "pipeline/dovoz_classification.h"
#include "pipeline/guarded_ingress.h"
#include "store/local_store.h"

namespace dovoz {

namespace {

// Joins the guard's verdict with a fresh scanner pass over the same text. approvals may be null,
// as it is when an answer is inspected.
SecurityPipelineReport decide(HttpClient& client, AppSettings const& settings, DovozClassifyInput const& input,
    std::string const& security_model, ApprovalRegistry* approvals)
{
    auto call = classify_with_dovoz_model(client, settings, input);
    return compose_security_decision(input.text, scan_for_decision(input.text), security_model, call.verdict,
        std::move(call.raw_output), call.latency_ms, approvals);
}

ChatPipelineResult undispatched(ChatPipelineRequest const& request, SecurityPipelineReport report)
{
    // The defaults do the rest: not dispatched, raw response suppressed, no answer. The dispatched
    // path starts from this same result and overrides what changed.
    ChatPipelineResult result;
    result.pipeline = std::move(report);
    result.provider_id = request.provider_id;
    result.provider_model = request.provider_model;
    return result;
}

} // namespace

Result<ChatPipelineResult> execute_protected_chat(HttpClient& client, LocalStore& store,
    ApprovalRegistry& approvals, SecretVault& vault, ChatPipelineRequest const& request,
    ProviderDeltaCallback const& on_delta)
{
    // One copy of the settings serves the whole turn, so a change made while the provider is
    // answering does not affect the inspection.
    auto const settings = store.get_settings();
    auto const security_model = TRY(validate_active_security_model(settings));
    TRY(check_local_only_destination(settings, request.provider_id));

    auto ingress = TRY(run_guarded_ingress(store, approvals,
        { request.prompt, request.provider_id, request.provider_model, request.approval_challenge_id },
        request.provider_id == "ollama" ? "local" : "external", [&](DovozClassifyInput const& input) {
            return decide(client, settings, input, security_model, &approvals);
        }));
    // Returned as a value rather than an error, so the caller still gets the report that explains
    // the refusal.
    if (ingress.outcome != IngressOutcome::Allowed)
        return undispatched(request, std::move(ingress.report));
    auto const& outbound = ingress.outbound;
    auto const tool_name = request.provider_id + ":" + request.provider_model;
    std::optional<std::string> const provider = request.provider_id;
    std::optional<std::string> const model = request.provider_model;

    auto const& base_url = request.provider_id == "ollama" ? settings.ollama_endpoint : settings.custom_openai_base_url;
    auto answer = TRY(stream_provider_completion(
        client, vault, request.provider_id, base_url, request.provider_model, outbound, on_delta));

    // Only the report is moved out of ingress; outbound refers to another member and stays valid
    // for the inspection below.
    ChatPipelineResult result = undispatched(request, std::move(ingress.report));
    result.provider_dispatched = true;

    if (settings.inspect_responses) {
        DovozClassifyInput inspection_input {
            "mcp_tool_risk",
            "tool_output",
            "tool_output",
            answer,
            "external",
            tool_name,
            outbound,
            std::nullopt,
        };
        auto inspection = decide(client, settings, inspection_input, security_model, nullptr);
        auto summary = inspection.outbound_text.value_or("Blocked response");
        // Logged before the answer is withheld or released, so both outcomes leave an entry. The
        // digest argument is the provider's answer, the summary the outbound text.
        append_decision_activity(store, "response_inspection", inspection, provider, model, inspection.final_action,
            inspection.fail_closed, answer, summary);
        // An answer has nobody to approve it here, so a request for approval withholds it just as
        // a block does. The last test covers a decision that carries no outbound text.
        bool const withheld = inspection.final_action == FINAL_ACTION_REQUIRE_APPROVAL
            || inspection.final_action == FINAL_ACTION_BLOCK || !inspection.outbound_text;
        result.raw_response_suppressed = withheld;
        if (!withheld)
            result.assistant_response = inspection.outbound_text;
        // Moved last, because the lines above still read inspection.
        result.response_inspection = std::move(inspection);
        return result;
    }

    result.assistant_response = redact_answer(answer);
    // redact_answer gives nothing when its scan fails, and the answer is then reported as
    // suppressed instead of being shown unredacted.
    result.raw_response_suppressed = !result.assistant_response;
    return result;
}

} // namespace dovoz
