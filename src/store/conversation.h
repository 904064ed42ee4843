#pragma once
// Saved chats: the conversation and message records and their JSON forms.
// Plain values; any thread.

#include "platform/json.h"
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
[[nodiscard]] OrderedJson to_json(StoredChatMessage const& message);
[[nodiscard]] OrderedJson to_json(ChatConversation const& conversation);

// model, provider, final_action, dovoz_model, latency_ms and
// inspection_summary may be absent or null; every other key is required.
[[nodiscard]] Result<StoredChatMessage> stored_chat_message_from_json(Json const& value);
[[nodiscard]] Result<ChatConversation> chat_conversation_from_json(Json const& value);
// conversations.json: one array of conversations.
[[nodiscard]] Result<std::vector<ChatConversation>> conversations_from_text(std::string_view text);

} // namespace dovoz
