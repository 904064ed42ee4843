/*
 * Turns a guard outcome and the scanner's spans into one report. The two fail-closed exits come
 * first, so a recommendation is acted on only with a finished scan behind it. Spans can then
 * tighten the result: ALLOW becomes REDACT when something was found, and REDACT becomes a hold
 * when nothing was.
 */
#include "pipeline/security_decision.h"

#include "models/model_catalogue_ids.h"

namespace dovoz {

namespace {

constexpr std::string_view no_span_suffix
    = " (No automatic offset span matched; manual review required before sending)";

// Sets the flag and reason that a block recommended by the guard leaves unset, which lets callers
// tell the two apart. outbound_text stays absent.
void block_fail_closed(SecurityPipelineReport& report, std::string reason)
{
    report.final_action = FINAL_ACTION_BLOCK;
    report.fail_closed = true;
    report.error_reason = std::move(reason);
}

} // namespace

SecurityPipelineReport compose_security_decision(std::string const& text, PiiScanFindings findings,
    std::string const& security_model, Result<DovozVerdict> const& guard_outcome,
    std::optional<std::string> raw_model_output_excerpt, std::uint64_t dovoz_latency_ms,
    ApprovalRegistry* approvals)
{
    SecurityPipelineReport report;
    report.security_model = security_model;
    report.is_default_dovoz = security_model == catalogue::guard_model_id;
    // The spans are moved out of findings here, so the code below reads them from the report.
    report.pii_spans = std::move(findings.spans);
    report.dovoz_latency_ms = dovoz_latency_ms;
    report.raw_model_output_excerpt = std::move(raw_model_output_excerpt);

    if (guard_outcome.is_error()) {
        block_fail_closed(report, guard_outcome.error_text());
        return report;
    }
    auto const& verdict = guard_outcome.value();
    report.dovoz_verdict = verdict;
    if (!findings.complete) {
        block_fail_closed(report, std::string(INCOMPLETE_SCAN_REASON));
        return report;
    }

    auto const& recommendation = verdict.advisory.recommendation;
    bool found = !report.pii_spans.empty();
    // The report takes its copy of outbound before the challenge moves it away. Without a registry
    // the action is still REQUIRE_APPROVAL, but there is no challenge id to approve.
    auto hold_for_approval = [&](std::string outbound, std::vector<PiiSpan> spans, std::string rationale) {
        report.final_action = FINAL_ACTION_REQUIRE_APPROVAL;
        report.outbound_text = outbound;
        if (approvals) {
            auto challenge = approvals->register_challenge(text, std::move(outbound), std::move(spans),
                verdict.threat.categories, std::move(rationale));
            report.pending_challenge_id = challenge.challenge_id;
        }
    };

    if (recommendation == FINAL_ACTION_REQUIRE_APPROVAL) {
        hold_for_approval(redact_text(text, report.pii_spans), report.pii_spans, verdict.rationale);
    } else if (recommendation == FINAL_ACTION_REDACT && !found) {
        // Redaction was asked for but nothing could be located to redact, so a
        // person has to look at the text before it goes anywhere.
        hold_for_approval(text, {}, verdict.rationale + std::string(no_span_suffix));
    } else if (recommendation == FINAL_ACTION_REDACT || (recommendation == FINAL_ACTION_ALLOW && found)) {
        // Reached by REDACT with spans, or by ALLOW with spans: one finding is enough to override
        // the guard's ALLOW.
        report.final_action = FINAL_ACTION_REDACT;
        report.outbound_text = redact_text(text, report.pii_spans);
    } else if (recommendation == FINAL_ACTION_ALLOW) {
        report.final_action = FINAL_ACTION_ALLOW;
        report.outbound_text = text;
    } else {
        // BLOCK, and anything the parser would never let through.
        report.final_action = FINAL_ACTION_BLOCK;
    }
    return report;
}

} // namespace dovoz
