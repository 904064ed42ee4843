#pragma once
// Pieces every guarded turn shares: scanning a text into decision findings,
// and writing a decision's activity entry. Any thread.
#include "pipeline/security_decision.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class EngineManager;
class HttpClient;
class LocalStore;
struct AppSettings;
struct DovozClassifyInput;

// The scan of text as the decision takes it; an unfinished scan stays
// incomplete, so the decision blocks on it.
[[nodiscard]] PiiScanFindings scan_for_decision(std::string_view text);

// An answer with every scanner finding replaced, for a turn that does not
// inspect answers with the guard. Nothing when the scan did not finish: an
// answer that may still hold a finding is withheld, never shown in the clear.
[[nodiscard]] std::optional<std::string> redact_answer(std::string_view answer);

// A decision on text classified by the local guard runtime. A runtime
// failure is the guard's error text, so the decision blocks fail-closed.
struct RuntimeDecision {
    SecurityPipelineReport report;
    // The runtime's backend label, or "unavailable" when the call failed.
    std::string dovoz_backend;
    // The guard's latency; 0 when the call failed.
    std::uint64_t latency_ms { 0 };
};
[[nodiscard]] RuntimeDecision decide_with_dovoz_runtime(EngineManager& engine, HttpClient& client,
    AppSettings const& settings, DovozClassifyInput const& input, std::string const& security_model,
    ApprovalRegistry* approvals);

// What a log entry records of a decision: the guard's recommendation and
// categories, or the fail-closed stand-ins when there is no verdict, and the
// category of every span in order, repeats kept.
struct DecisionLogValues {
    std::string recommendation;
    std::vector<std::string> categories;
    std::vector<std::string> detected_pii_categories;
};
[[nodiscard]] DecisionLogValues decision_log_values(SecurityPipelineReport const& report);

// Appends one entry for a decision; a failure to write is ignored, the turn
// goes on as if the entry had been written.
void append_decision_activity(LocalStore& store, std::string stage, SecurityPipelineReport const& report,
    std::optional<std::string> external_provider, std::optional<std::string> external_model,
    std::string final_action, bool fail_closed, std::string_view text_to_digest, std::string_view summary);

} // namespace dovoz
