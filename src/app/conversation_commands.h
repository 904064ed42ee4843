#pragma once
// Saving a conversation from the page: every saved key is removed from it by
// value before the store sees it, whatever format the key has, since a
// provider may have echoed the key it was sent or the user may have typed it.
// Main thread (the command is a main one); reads the credential store.

#include "app/command_invocation.h"
#include "platform/result.h"
#include "store/conversation.h"

#include <string>
#include <vector>

namespace dovoz {

struct AppState;

// Replaces each secret in the title, every message's content and every text
// inside proposals and inspection_summary (object keys aside) by the
// redaction marker. The walk keeps its own stack.
void redact_secret_values(ChatConversation& conversation, std::vector<std::string> const& secrets);

// Redacts the saved keys, then stores the conversation; returns its stored form.
[[nodiscard]] Result<ChatConversation> save_conversation_command(AppState const& state, ChatConversation conversation);

// The table's handlers: list, save (as above) and delete.
[[nodiscard]] Result<std::vector<ChatConversation>> handle_list_conversations(CommandInvocation& call);
[[nodiscard]] Result<ChatConversation> handle_save_conversation(CommandInvocation& call);
[[nodiscard]] Result<void> handle_delete_conversation(CommandInvocation& call);

} // namespace dovoz
