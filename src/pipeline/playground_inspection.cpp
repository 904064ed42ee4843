/*
 * Puts one input through the guard call, the scanner and the decision, logs the result and returns
 * the report without dispatching the text to a provider.
 */
#include "pipeline/playground_inspection.h"

#include "app/app_state.h"
#include "engine/dovoz_runtime.h"
#include "pipeline/decision_activity.h"
#include "store/local_store.h"

namespace dovoz {

SecurityPipelineReport inspect_security_payload(AppState const& state, DovozClassifyInput const& input)
{
    auto settings = state.store->get_settings();
    auto classified = classify_with_dovoz_runtime(*state.engine, *state.http_client, settings, input);

    // A placeholder, since a Result must hold something; both branches below replace it.
    Result<DovozVerdict> outcome { Error("") };
    std::optional<std::string> excerpt;
    std::uint64_t latency_ms = 0;
    if (classified) {
        auto runtime_result = classified.release_value();
        outcome = std::move(runtime_result.verdict);
        excerpt = std::move(runtime_result.raw_excerpt);
        latency_ms = runtime_result.latency_ms;
    } else {
        outcome = classified.error();
    }

    // The approval registry is passed along, so a hold decided here can register a challenge.
    auto report = compose_security_decision(input.text, scan_for_decision(input.text),
        settings.active_security_model, outcome, std::move(excerpt), latency_ms, state.approvals.get());

    // Outbound text comes first, then the error reason. A block recommended by the guard has
    // neither and is logged as "Blocked".
    std::string summary = report.outbound_text ? *report.outbound_text
        : report.error_reason                  ? *report.error_reason
                                               : std::string("Blocked");
    append_decision_activity(*state.store, "playground_inspect", report, std::nullopt, std::nullopt,
        report.final_action, report.fail_closed, input.text, summary);
    return report;
}

} // namespace dovoz
