#pragma once
// The fixed check every answer of the built-in agent model passes before the
// user sees it. Nothing the model writes is executed: a tool request becomes
// at most one validated proposal, and anything malformed, unvalidated or
// claiming what only the application can know withholds the whole answer.
// Pure and deterministic; any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// An approval the application issued for one write proposal.
struct TrustedApprovalToken {
    std::string tool_name;
    std::string token;
    Json scoped_arguments; // the approved arguments, without approval_token
    bool consumed { false };
};

// What the application knows about the turn; never taken from the model.
struct AgentTrustedContext {
    std::vector<std::string> download_allowlist;
    std::optional<std::string> ingress_policy_decision;
    std::optional<std::string> trusted_tool_result;
    std::optional<TrustedApprovalToken> approval_token;
    bool dovoz_available { false };
    bool local_only { false };
    bool local_runtime { false };
};

// One parsed tool-call block.
struct ParsedToolCall {
    std::string name;
    Json arguments; // always an object
};

struct ToolProposal {
    bool validated { true };
    bool executed { false };
    bool is_write_action { false };
    bool requires_user_confirmation { true };
    std::string name;
    Json arguments;

    bool operator==(ToolProposal const&) const = default;
};

DOVOZ_RECORD(ToolProposal,
    field("validated", &S::validated),
    field("executed", &S::executed),
    field("is_write_action", &S::is_write_action),
    field("requires_user_confirmation", &S::requires_user_confirmation),
    field("name", &S::name),
    field("arguments", &S::arguments));

struct AgentPolicyOutcome {
    std::string text;
    std::vector<ToolProposal> proposals;
    bool withheld { false };
    std::optional<std::string> withhold_reason;
    bool autonomous_execution_disabled { true };

    bool operator==(AgentPolicyOutcome const&) const = default;
};

DOVOZ_RECORD(AgentPolicyOutcome,
    field("text", &S::text),
    field("proposals", &S::proposals),
    field("withheld", &S::withheld),
    field("withhold_reason", &S::withhold_reason),
    field("autonomous_execution_disabled", &S::autonomous_execution_disabled));

// Never fails: every problem is a withheld outcome with its reason.
[[nodiscard]] AgentPolicyOutcome check_agent_response(std::string_view answer, AgentTrustedContext const& context);

// Whether the proposal is a write action, or why it fails validation.
[[nodiscard]] Result<bool> validate_proposal(ParsedToolCall const& call, AgentTrustedContext const& context);

} // namespace dovoz
