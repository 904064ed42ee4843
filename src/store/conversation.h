#pragma once
// Saved chats: the conversation and message records and their JSON forms.
// Plain values; any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

struct StoredChatMessage {
    std::string id;
    std::string role;
    std::string content;
    std::int64_t timestamp_ms { 0 };
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> final_action;
    std::optional<std::string> dovoz_model;
    std::optional<std::uint64_t> latency_ms;
    bool withheld { false };
    // Generic values kept unchanged; never looked into.
    std::vector<Json> proposals;
    // Null when none.
    Json inspection_summary;

    bool operator==(StoredChatMessage const&) const = default;
};

struct ChatConversation {
    std::string id;
    std::string title;
    std::int64_t created_at_ms { 0 };
    std::int64_t updated_at_ms { 0 };
    std::vector<StoredChatMessage> messages;

    bool operator==(ChatConversation const&) const = default;
};

// Every key, in declared order; absent optionals as null; objects inside
// proposals and inspection_summary with their keys in ascending order.
DOVOZ_RECORD(StoredChatMessage,
    field("id", &S::id),
    field("role", &S::role),
    field("content", &S::content),
    field("timestamp_ms", &S::timestamp_ms),
    field("model", &S::model).optional(),
    field("provider", &S::provider).optional(),
    field("final_action", &S::final_action).optional(),
    field("dovoz_model", &S::dovoz_model).optional(),
    field("latency_ms", &S::latency_ms).optional(),
    field("withheld", &S::withheld),
    field("proposals", &S::proposals),
    field("inspection_summary", &S::inspection_summary).optional());
DOVOZ_RECORD(ChatConversation,
    field("id", &S::id),
    field("title", &S::title),
    field("created_at_ms", &S::created_at_ms),
    field("updated_at_ms", &S::updated_at_ms),
    field("messages", &S::messages));

// conversations.json: one array of conversations.
[[nodiscard]] Result<std::vector<ChatConversation>> conversations_from_text(std::string_view text);

} // namespace dovoz
