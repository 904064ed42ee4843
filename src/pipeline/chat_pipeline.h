#pragma once
// Protected chat for one prompt: guard, scan, decide, log, and only then ask
// the provider; its answer is inspected by the guard again or redacted by the
// scanner before the user sees it. Blocking; runs in a command task.
#include "pipeline/security_decision.h"
#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"
#include "providers/provider_stream.h"
#include <cstdint>
#include <optional>
#include <string>

namespace dovoz {

class ApprovalRegistry;
class HttpClient;
class LocalStore;
class SecretVault;

struct ChatPipelineResult {
    SecurityPipelineReport pipeline;
    bool provider_dispatched { false };
    std::string provider_id;
    std::string provider_model;
    bool raw_response_suppressed { true };
    std::optional<std::string> assistant_response;
    std::optional<SecurityPipelineReport> response_inspection;

    bool operator==(ChatPipelineResult const&) const = default;
};

DOVOZ_RECORD(ChatPipelineResult,
    field("pipeline", &S::pipeline),
    field("provider_dispatched", &S::provider_dispatched),
    field("provider_id", &S::provider_id),
    field("provider_model", &S::provider_model),
    field("raw_response_suppressed", &S::raw_response_suppressed),
    field("assistant_response", &S::assistant_response),
    field("response_inspection", &S::response_inspection));

struct StreamProgressPayload {
    // Bytes of answer text so far in this call.
    std::uint64_t chars_received { 0 };
    bool done { false };
};
DOVOZ_RECORD(StreamProgressPayload,
    field("chars_received", &S::chars_received),
    field("done", &S::done));

inline constexpr Event<StreamProgressPayload> chat_stream_progress_event { event_names::chat_stream_progress };

struct ChatPipelineRequest {
    std::string prompt;
    std::string provider_id;
    std::string provider_model;
    std::optional<std::string> approval_challenge_id;
};

// The pipeline itself; on_delta sees each accepted piece of the answer.
[[nodiscard]] Result<ChatPipelineResult> execute_protected_chat(HttpClient& client, LocalStore& store,
    ApprovalRegistry& approvals, SecretVault& vault, ChatPipelineRequest const& request,
    ProviderDeltaCallback const& on_delta);

} // namespace dovoz
