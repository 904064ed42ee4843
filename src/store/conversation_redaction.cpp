#include "store/conversation_redaction.h"

namespace dovoz {

static void redact_in_place(std::string& text)
{
    // FIXME: Run the scanner here once it is part of the build.
    (void)text;
}

void redact_conversation(ChatConversation& conversation)
{
    redact_in_place(conversation.title);
    for (auto& message : conversation.messages)
        redact_in_place(message.content);
}

} // namespace dovoz
