/*
 * Turns scanner and guard results, including their failures, into the values that decisions and
 * the activity log work with. A failure is carried along as data instead of ending the turn: a
 * failed scan becomes incomplete findings, and a failed guard call becomes an error passed to
 * compose_security_decision. The log values come from the finished report, so they are built after
 * the decision.
 */
#include "pipeline/decision_activity.h"

#include "pipeline/dovoz_runtime.h"
#include "store/local_store.h"

namespace dovoz {

PiiScanFindings scan_for_decision(std::string_view text)
{
    auto scan = scan_pii_and_secrets(text);
    // The false flag sets a failed scan apart from a finished one that found nothing; both have an
    // empty list.
    if (!scan)
        return { {}, false };
    return { scan.release_value(), true };
}

std::optional<std::string> redact_answer(std::string_view answer)
{
    auto scan = scan_pii_and_secrets(answer);
    if (!scan)
        return std::nullopt;
    return redact_text(answer, scan.value());
}

RuntimeDecision decide_with_dovoz_runtime(EngineManager& engine, HttpClient& client, AppSettings const& settings,
    DovozClassifyInput const& input, std::string const& security_model, ApprovalRegistry* approvals)
{
    auto classified = classify_with_dovoz_runtime(engine, client, settings, input);
    // A placeholder that both branches below overwrite.
    Result<DovozVerdict> outcome { Error("") };
    std::optional<std::string> excerpt;
    RuntimeDecision decision;
    // Set up front for the failure path, which replaces just outcome and so keeps this label, a
    // latency of 0 and no excerpt.
    decision.dovoz_backend = "unavailable";
    if (classified) {
        auto runtime_result = classified.release_value();
        outcome = std::move(runtime_result.verdict);
        excerpt = std::move(runtime_result.raw_excerpt);
        decision.latency_ms = runtime_result.latency_ms;
        decision.dovoz_backend = std::move(runtime_result.backend);
    } else {
        outcome = classified.error();
    }
    // Reached on both paths, so a failed guard call still yields a full report that includes the
    // scanner's findings.
    decision.report = compose_security_decision(input.text, scan_for_decision(input.text), security_model, outcome,
        std::move(excerpt), decision.latency_ms, approvals);
    return decision;
}

DecisionLogValues decision_log_values(SecurityPipelineReport const& report)
{
    DecisionLogValues values;
    if (report.dovoz_verdict) {
        values.recommendation = report.dovoz_verdict->advisory.recommendation;
        values.categories = report.dovoz_verdict->threat.categories;
    } else {
        values.recommendation = std::string(RECOMMENDATION_UNAVAILABLE_FAIL_CLOSED);
        values.categories = { std::string(CATEGORY_FAIL_CLOSED) };
    }
    // Outside the branch above, so scanner categories are logged even without a verdict. Two phone
    // spans and one card span give three entries.
    for (auto const& span : report.pii_spans)
        values.detected_pii_categories.push_back(span.category);
    return values;
}

void append_decision_activity(LocalStore& store, std::string stage, SecurityPipelineReport const& report,
    std::optional<std::string> external_provider, std::optional<std::string> external_model,
    std::string final_action, bool fail_closed, std::string_view text_to_digest, std::string_view summary)
{
    // The action and fail_closed come from the parameters, not from report, so callers must pass
    // values that agree with it.
    auto values = decision_log_values(report);
    (void)store.append_activity(std::move(stage), report.security_model, std::move(external_provider),
        std::move(external_model), std::move(values.recommendation), std::move(final_action), fail_closed,
        std::move(values.categories), std::move(values.detected_pii_categories), report.dovoz_latency_ms,
        text_to_digest, summary);
}

} // namespace dovoz
