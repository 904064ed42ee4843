#pragma once
// One guarded turn of the chat screen: the newest user message of the
// history is classified by the local guard runtime, decided, logged, and only
// then answered, by the built-in agent model (streamed as "chat-stream"
// events, cancellable, its answer checked) or by a provider (its answer
// inspected again or redacted). No state is kept between turns. Blocking;
// runs in a command task.

#include "agent/agent_response_check.h"
#include "engine/local_agent_chat.h"
#include "pipeline/security_decision.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

class ApprovalRegistry;
class EngineManager;
class EventSink;
class HttpClient;
class LocalStore;
class SecretVault;

struct AgentChatResult {
    std::string request_id;
    std::string dovoz_backend;
    std::string generation_backend;
    SecurityPipelineReport pipeline;
    bool provider_dispatched { false };
    std::string provider_id;
    std::string provider_model;
    bool raw_response_suppressed { true };
    std::optional<std::string> assistant_response;
    std::optional<AgentPolicyOutcome> policy_outcome;
    std::optional<SecurityPipelineReport> response_inspection;
    std::uint64_t latency_ms { 0 };
    bool cancelled { false };

    bool operator==(AgentChatResult const&) const = default;
};

DOVOZ_RECORD(AgentChatResult,
    field("request_id", &S::request_id),
    field("dovoz_backend", &S::dovoz_backend),
    field("generation_backend", &S::generation_backend),
    field("pipeline", &S::pipeline),
    field("provider_dispatched", &S::provider_dispatched),
    field("provider_id", &S::provider_id),
    field("provider_model", &S::provider_model),
    field("raw_response_suppressed", &S::raw_response_suppressed),
    field("assistant_response", &S::assistant_response),
    field("policy_outcome", &S::policy_outcome),
    field("response_inspection", &S::response_inspection),
    field("latency_ms", &S::latency_ms),
    field("cancelled", &S::cancelled));

struct AgentTurnRequest {
    std::string request_id;
    std::vector<AgentChatTurn> history;
    std::string provider_id;
    std::string provider_model;
    bool include_tools { false };
    std::optional<std::string> approval_challenge_id;
};

// What a turn works with; each outlives the call.
struct AgentTurnServices {
    LocalStore& store;
    EngineManager& engine;
    HttpClient& client;
    ApprovalRegistry& approvals;
    SecretVault& vault;
};

// events: where a local generation's "chat-stream" goes; none sends nothing.
[[nodiscard]] Result<AgentChatResult> execute_protected_agent_turn(
    EventSink* events, AgentTurnServices const& services, AgentTurnRequest const& request);

} // namespace dovoz
