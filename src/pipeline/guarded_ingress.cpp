/*
 * Builds the guard input for one prompt, lets the caller's decider judge it and turns the final
 * action into an outcome. Blocked and held turns return early without outbound text; the rest meet
 * at the end, where that text must exist. A challenge id is looked at only after the decider has
 * asked for approval, so sending one does not skip classification.
 */
#include "pipeline/guarded_ingress.h"

#include "pipeline/approval_registry.h"
#include "pipeline/decision_activity.h"
#include "schema/dovoz_input.h"

namespace dovoz {

Result<GuardedIngress> run_guarded_ingress(LocalStore& store, ApprovalRegistry& approvals,
    IngressRequest const& request, std::string_view destination_trust, IngressDecider const& decide)
{
    DovozClassifyInput input {
        "prompt_injection_detection",
        "chat",
        "user",
        request.prompt,
        std::string(destination_trust),
        request.provider_id + ":" + request.provider_model,
        std::nullopt,
        std::nullopt,
    };
    GuardedIngress ingress;
    ingress.report = decide(input);
    auto& report = ingress.report;
    std::optional<std::string> const provider = request.provider_id;
    std::optional<std::string> const model = request.provider_model;

    if (report.final_action == FINAL_ACTION_BLOCK) {
        // A block recommended by the guard carries no error_reason, hence the generic summary.
        auto summary = report.error_reason.value_or("Blocked input");
        append_decision_activity(store, "ingress", report, provider, model, std::string(FINAL_ACTION_BLOCK),
            report.fail_closed, request.prompt, summary);
        ingress.outcome = IngressOutcome::Blocked;
        return ingress;
    }
    if (report.final_action == FINAL_ACTION_REQUIRE_APPROVAL) {
        if (!request.approval_challenge_id) {
            append_decision_activity(store, "ingress", report, provider, model,
                std::string(FINAL_ACTION_REQUIRE_APPROVAL), false, request.prompt, "Held for explicit user approval");
            ingress.outcome = IngressOutcome::Held;
            return ingress;
        }
        // A failed check returns before the report is changed. After a successful one, the text
        // sent is still this decision's outbound_text, redactions included.
        TRY(approvals.consume_if_approved(*request.approval_challenge_id, request.prompt));
        report.final_action = std::string(FINAL_ACTION_ALLOW_AFTER_APPROVAL);
        report.pending_challenge_id.reset();
    }

    if (!report.outbound_text)
        return Error("Internal policy error: empty outbound payload");
    ingress.outbound = *report.outbound_text;
    append_decision_activity(store, "ingress", report, provider, model, report.final_action, false, request.prompt,
        ingress.outbound);
    ingress.outcome = IngressOutcome::Allowed;
    return ingress;
}

} // namespace dovoz
