/*
 * Lists, saves and deletes conversations in the local store, and strips saved keys from a
 * conversation on its way in. The save handler takes the record out of the call and passes it by
 * value to the save command, which redacts its own copy before the store gets it. List and delete
 * go straight to the store.
 */
#include "app/conversation_commands.h"

#include "app/app_state.h"
#include "store/local_store.h"
#include "vault/credential_commands.h"
#include "vault/secret_vault.h"

namespace dovoz {

namespace {

void redact_in_place(std::string& text, std::vector<std::string> const& secrets)
{
    text = redact_secrets_from_text(text, secrets);
}

// The stack holds pointers into value itself, so texts change in place. That works because the
// walk rewrites only string contents: adding or removing elements here could leave pending
// pointers dangling.
void redact_texts_inside(Json& value, std::vector<std::string> const& secrets)
{
    std::vector<Json*> pending { &value };
    while (!pending.empty()) {
        auto* item = pending.back();
        pending.pop_back();
        if (item->is_string())
            redact_in_place(item->get_ref<std::string&>(), secrets);
        else if (item->is_structured())
            for (auto& child : *item)
                pending.push_back(&child);
    }
}

} // namespace

void redact_secret_values(ChatConversation& conversation, std::vector<std::string> const& secrets)
{
    if (secrets.empty())
        return;
    redact_in_place(conversation.title, secrets);
    for (auto& message : conversation.messages) {
        redact_in_place(message.content, secrets);
        for (auto& proposal : message.proposals)
            redact_texts_inside(proposal, secrets);
        redact_texts_inside(message.inspection_summary, secrets);
    }
}

Result<ChatConversation> save_conversation_command(AppState const& state, ChatConversation conversation)
{
    if (!state.store)
        return Error("The local store is not open.");
    if (state.keychain_vault) {
        SavedSecretValues saved(*state.keychain_vault);
        redact_secret_values(conversation, saved.values());
    }
    return state.store->save_conversation(std::move(conversation));
}

Result<std::vector<ChatConversation>> handle_list_conversations(CommandInvocation& call)
{
    return TRY(call.store())->list_conversations();
}

Result<ChatConversation> handle_save_conversation(CommandInvocation& call)
{
    // Stops before the record is taken, and also proves call.state is not null, which the
    // dereference below relies on.
    TRY(call.store());
    return save_conversation_command(*call.state, call.args.take_record<ChatConversation>("conversation"));
}

Result<void> handle_delete_conversation(CommandInvocation& call)
{
    return TRY(call.store())->delete_conversation(call.args.text("conversationId"));
}

} // namespace dovoz
