#include "pipeline/decision_activity.h"

#include "store/local_store.h"

namespace dovoz {

PiiScanFindings scan_for_decision(std::string_view text)
{
    auto scan = scan_pii_and_secrets(text);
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
    for (auto const& span : report.pii_spans)
        values.detected_pii_categories.push_back(span.category);
    return values;
}

void append_decision_activity(LocalStore& store, std::string stage, SecurityPipelineReport const& report,
    std::optional<std::string> external_provider, std::optional<std::string> external_model,
    std::string final_action, bool fail_closed, std::string_view text_to_digest, std::string_view summary)
{
    auto values = decision_log_values(report);
    (void)store.append_activity(std::move(stage), report.security_model, std::move(external_provider),
        std::move(external_model), std::move(values.recommendation), std::move(final_action), fail_closed,
        std::move(values.categories), std::move(values.detected_pii_categories), report.dovoz_latency_ms,
        text_to_digest, summary);
}

} // namespace dovoz
