#include "store/conversation.h"

namespace dovoz {

namespace {

Error in_item(std::string_view key, std::size_t index, Error const& inner)
{
    return Error("field `" + std::string(key) + "`: item " + std::to_string(index) + ": " + inner.message);
}

} // namespace

OrderedJson to_json(StoredChatMessage const& message)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = message.id;
    out["role"] = message.role;
    out["content"] = message.content;
    out["timestamp_ms"] = message.timestamp_ms;
    out["model"] = to_json_or_null(message.model);
    out["provider"] = to_json_or_null(message.provider);
    out["final_action"] = to_json_or_null(message.final_action);
    out["dovoz_model"] = to_json_or_null(message.dovoz_model);
    out["latency_ms"] = to_json_or_null(message.latency_ms);
    out["withheld"] = message.withheld;
    auto proposals = OrderedJson::array();
    for (auto const& proposal : message.proposals)
        proposals.push_back(to_ordered(proposal));
    out["proposals"] = std::move(proposals);
    out["inspection_summary"] = to_ordered(message.inspection_summary);
    return out;
}

OrderedJson to_json(ChatConversation const& conversation)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = conversation.id;
    out["title"] = conversation.title;
    out["created_at_ms"] = conversation.created_at_ms;
    out["updated_at_ms"] = conversation.updated_at_ms;
    auto messages = OrderedJson::array();
    for (auto const& message : conversation.messages)
        messages.push_back(to_json(message));
    out["messages"] = std::move(messages);
    return out;
}

Result<StoredChatMessage> stored_chat_message_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    StoredChatMessage message;
    message.id = TRY(reader.required_string("id"));
    message.role = TRY(reader.required_string("role"));
    message.content = TRY(reader.required_string("content"));
    message.timestamp_ms = TRY(reader.required_integer<std::int64_t>("timestamp_ms"));
    message.model = TRY(reader.optional_string("model"));
    message.provider = TRY(reader.optional_string("provider"));
    message.final_action = TRY(reader.optional_string("final_action"));
    message.dovoz_model = TRY(reader.optional_string("dovoz_model"));
    message.latency_ms = TRY(reader.optional_integer<std::uint64_t>("latency_ms"));
    message.withheld = TRY(reader.required_bool("withheld"));
    auto proposals = TRY(reader.required_value("proposals"));
    if (!proposals.is_array())
        return Error("field `proposals`: " + describe_type_mismatch(proposals, "a sequence"));
    message.proposals.assign(proposals.begin(), proposals.end());
    if (auto const* summary = reader.find("inspection_summary"))
        message.inspection_summary = *summary;
    return message;
}

Result<ChatConversation> chat_conversation_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    ChatConversation conversation;
    conversation.id = TRY(reader.required_string("id"));
    conversation.title = TRY(reader.required_string("title"));
    conversation.created_at_ms = TRY(reader.required_integer<std::int64_t>("created_at_ms"));
    conversation.updated_at_ms = TRY(reader.required_integer<std::int64_t>("updated_at_ms"));
    auto messages = TRY(reader.required_value("messages"));
    if (!messages.is_array())
        return Error("field `messages`: " + describe_type_mismatch(messages, "a sequence"));
    conversation.messages.reserve(messages.size());
    for (std::size_t index = 0; index < messages.size(); ++index) {
        auto message = stored_chat_message_from_json(messages[index]);
        if (message.is_error())
            return in_item("messages", index, message.error());
        conversation.messages.push_back(message.release_value());
    }
    return conversation;
}

Result<std::vector<ChatConversation>> conversations_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    if (!value.is_array())
        return Error(describe_type_mismatch(value, "a sequence"));
    std::vector<ChatConversation> conversations;
    conversations.reserve(value.size());
    for (auto const& item : value)
        conversations.push_back(TRY(chat_conversation_from_json(item)));
    return conversations;
}

} // namespace dovoz
