#pragma once
// The authorization decision. The guard model only advises; this joins its
// verdict (or the reason there is none) with the scanner's findings into the
// final action and the text that may be sent on. Anything short of a verdict
// and a finished scan blocks. Any thread.

#include "pii/scanner.h"
#include "pipeline/approval_registry.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"
#include "schema/dovoz_verdict.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// The pipeline's vocabulary.
inline constexpr std::string_view FINAL_ACTION_ALLOW = "ALLOW";
inline constexpr std::string_view FINAL_ACTION_REDACT = "REDACT";
inline constexpr std::string_view FINAL_ACTION_REQUIRE_APPROVAL = "REQUIRE_APPROVAL";
inline constexpr std::string_view FINAL_ACTION_BLOCK = "BLOCK";
// What the protected turns log for a dispatch that consumed an approval.
inline constexpr std::string_view FINAL_ACTION_ALLOW_AFTER_APPROVAL = "ALLOW_AFTER_APPROVAL";
// What log entries of a decision without a verdict record in its place.
inline constexpr std::string_view RECOMMENDATION_UNAVAILABLE_FAIL_CLOSED = "UNAVAILABLE_FAIL_CLOSED";
inline constexpr std::string_view CATEGORY_FAIL_CLOSED = "policy.fail_closed";

// Why a text whose scan did not finish is blocked although the guard answered.
inline constexpr std::string_view INCOMPLETE_SCAN_REASON
    = "Personal-data and secret scan did not complete; blocked fail-closed.";

struct SecurityPipelineReport {
    std::string security_model;
    bool is_default_dovoz { false };
    std::string final_action;
    bool fail_closed { false };
    std::optional<DovozVerdict> dovoz_verdict;
    std::optional<std::string> error_reason;
    std::vector<PiiSpan> pii_spans;
    std::optional<std::string> outbound_text; // Absent for BLOCK.
    std::optional<std::string> pending_challenge_id;
    std::uint64_t dovoz_latency_ms { 0 };
    std::optional<std::string> raw_model_output_excerpt;

    bool operator==(SecurityPipelineReport const&) const = default;
};

DOVOZ_RECORD(SecurityPipelineReport,
    field("security_model", &S::security_model),
    field("is_default_dovoz", &S::is_default_dovoz),
    field("final_action", &S::final_action),
    field("fail_closed", &S::fail_closed),
    field("dovoz_verdict", &S::dovoz_verdict),
    field("error_reason", &S::error_reason),
    field("pii_spans", &S::pii_spans),
    field("outbound_text", &S::outbound_text),
    field("pending_challenge_id", &S::pending_challenge_id),
    field("dovoz_latency_ms", &S::dovoz_latency_ms),
    field("raw_model_output_excerpt", &S::raw_model_output_excerpt));

// What the scanner found in the text: its spans, and whether it finished. A
// scan that stopped early may have missed findings, so it never counts as
// clean; a caller that does not say the scan finished gets a block.
struct PiiScanFindings {
    std::vector<PiiSpan> spans;
    bool complete { false };
};

// Decides on text. guard_outcome is the parsed verdict or the guard's error
// text. A challenge is registered only when approvals is given (the response
// inspections pass none). Never fails: a guard error or an unfinished scan is a
// BLOCK with fail_closed set and the reason in error_reason.
[[nodiscard]] SecurityPipelineReport compose_security_decision(std::string const& text,
    PiiScanFindings findings, std::string const& security_model, Result<DovozVerdict> const& guard_outcome,
    std::optional<std::string> raw_model_output_excerpt, std::uint64_t dovoz_latency_ms,
    ApprovalRegistry* approvals);

} // namespace dovoz
