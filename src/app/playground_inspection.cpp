/*
 * Decides on one input under the stored settings, logs the outcome as an activity and returns the
 * same report to the caller.
 */
#include "app/playground_inspection.h"

#include "app/app_state.h"
#include "pipeline/decision_activity.h"
#include "store/local_store.h"

namespace dovoz {

SecurityPipelineReport inspect_security_payload(AppState const& state, DovozClassifyInput const& input)
{
    // One copy of the settings serves the whole decision, so the active model and the other
    // settings belong together.
    auto settings = state.store->get_settings();
    auto report = decide_with_dovoz_runtime(*state.engine, *state.http_client, settings, input,
        settings.active_security_model, state.approvals.get())
                      .report;

    // The first text present wins: a report with both an outbound text and an error reason is
    // logged with the outbound text.
    std::string summary = report.outbound_text ? *report.outbound_text
        : report.error_reason                  ? *report.error_reason
                                               : std::string("Blocked");
    append_decision_activity(*state.store, "playground_inspect", report, std::nullopt, std::nullopt,
        report.final_action, report.fail_closed, input.text, summary);
    return report;
}

Result<SecurityPipelineReport> handle_inspect_security_payload(CommandInvocation& call)
{
    return inspect_security_payload(*call.state, call.args.take_record<DovozClassifyInput>("input"));
}

} // namespace dovoz
