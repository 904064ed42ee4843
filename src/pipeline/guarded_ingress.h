#pragma once
// The ingress step every guarded turn shares: the prompt is classified and
// decided, and the decision ends the turn (a block, or a hold awaiting the
// user's approval) or lets the outbound text go on, an approval consumed on
// the way; each branch writes its "ingress" activity entry. Blocking while
// the decision is made; call it from a command task.

#include "pipeline/security_decision.h"
#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

class ApprovalRegistry;
class LocalStore;
struct DovozClassifyInput;

struct IngressRequest {
    std::string prompt;
    std::string provider_id;
    std::string provider_model;
    std::optional<std::string> approval_challenge_id;
};

enum class IngressOutcome {
    Blocked,
    Held,
    Allowed,
};

struct GuardedIngress {
    IngressOutcome outcome { IngressOutcome::Blocked };
    // The decision, with a consumed approval recorded in it.
    SecurityPipelineReport report;
    // Allowed only: the text that may leave.
    std::string outbound;
};

// Classifies and decides on one prompt; the turn's own guard path.
using IngressDecider = std::function<SecurityPipelineReport(DovozClassifyInput const& input)>;

// destination_trust is the classification's "local" or "external". Fails
// when a sent challenge is not approved for this prompt, or when an allowed
// decision carries no outbound text.
[[nodiscard]] Result<GuardedIngress> run_guarded_ingress(LocalStore& store, ApprovalRegistry& approvals,
    IngressRequest const& request, std::string_view destination_trust, IngressDecider const& decide);

} // namespace dovoz
